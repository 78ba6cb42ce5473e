// ChannelActivityTracker: the decaying per-channel activity of one activity
// tab (levels, held notes, SysEx and clock activity, message rate) and the
// MPE zones its traffic reveals, from a configuration message or, without
// one, from which channels carry notes with expression.
//
// Main thread only: ingest comes from the tab's pipeline, the 0.05 s decay
// timer runs on the main run loop. Detection records go to the diagnostic
// log from the log's own queue. Made through create() because the timer
// refers back weakly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "QuorvaneCore/RPNDetector.h"
#include "platform/base/Observable.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class DiagnosticLog;

class ChannelActivityTracker : public std::enable_shared_from_this<ChannelActivityTracker> {
    struct Token {};

public:
    static constexpr double kDecayInterval = 0.05;
    static constexpr double kRateWindowSeconds = 1.0;
    static constexpr std::int64_t kZoneBendRange = 48;
    static constexpr std::uint8_t kProgramChangeLevel = 80;

    // Detection methods of the records written to the diagnostic log.
    enum class DetectionMethod : std::uint8_t { configurationMessage = 0, heuristic = 1, heuristicExtension = 3 };

    enum class Property {
        channelLevels,
        activeNoteCounts,
        noteStates,
        channelActive,
        sysexLevel,
        sysexActive,
        clockTransportLevel,
        clockTransportActive,
        messagesPerSecond,
        totalMessageCount,
        detectedLowerZone,
        detectedUpperZone,
        rpnDetectors,
        seenNotes,
        seenExpression,
        heuristicHighestMember,
        mpeDetectedByHeuristic,
        heuristicRejectionLogged,
        decayTimer,
        messageTimestamps,
        hasActivity,
    };

    // Records detections in the shared diagnostic log.
    static std::shared_ptr<ChannelActivityTracker> create();
    // Records detections in log, which must outlive the tracker.
    static std::shared_ptr<ChannelActivityTracker> create(DiagnosticLog& log);
    ChannelActivityTracker(Token, DiagnosticLog& log) : log_(log) {}
    // Cancels the decay timer, so no tick outlives the tracker.
    ~ChannelActivityTracker();
    ChannelActivityTracker(const ChannelActivityTracker&) = delete;
    ChannelActivityTracker& operator=(const ChannelActivityTracker&) = delete;

    // Called with each property after a write that notifies. Whole-value
    // writes notify on change; ingest and the decay tick notify every property
    // whose elements they wrote, once per batch or tick.
    [[nodiscard]] Subscription observe(std::function<void(Property)> observer) {
        return changes_.subscribe(std::move(observer));
    }

    // Replaces any running timer with a repeating 0.05 s one on the main run
    // loop (common modes).
    void startDecayTimer();
    // Cancels the timer and forgets it; the state stays.
    void stopDecayTimer();
    // Folds an ordered batch in.
    void ingest(std::span<const MessagePtr> messages);
    // Everything back to its initial value but the timer and hasActivity.
    void reset();
    // The timer's body; nothing while the main window is occluded or nothing is active.
    void decayTick();

    const std::array<std::uint8_t, 16>& channelLevels() const { return channelLevels_; }
    const std::array<std::int64_t, 16>& activeNoteCounts() const { return activeNoteCounts_; }
    const std::array<std::array<std::uint8_t, 128>, 16>& noteStates() const { return noteStates_; }
    const std::array<bool, 16>& channelActive() const { return channelActive_; }
    std::uint8_t sysexLevel() const { return sysexLevel_; }
    bool sysexActive() const { return sysexActive_; }
    std::uint8_t clockTransportLevel() const { return clockTransportLevel_; }
    bool clockTransportActive() const { return clockTransportActive_; }
    double messagesPerSecond() const { return messagesPerSecond_; }
    std::int64_t totalMessageCount() const { return totalMessageCount_; }
    const std::optional<MPEZone>& detectedLowerZone() const { return detectedLowerZone_; }
    const std::optional<MPEZone>& detectedUpperZone() const { return detectedUpperZone_; }
    const std::array<RPNDetector, 16>& rpnDetectors() const { return rpnDetectors_; }
    const std::array<bool, 16>& seenNotes() const { return seenNotes_; }
    const std::array<bool, 16>& seenExpression() const { return seenExpression_; }
    std::int64_t heuristicHighestMember() const { return heuristicHighestMember_; }
    bool mpeDetectedByHeuristic() const { return mpeDetectedByHeuristic_; }
    bool heuristicRejectionLogged() const { return heuristicRejectionLogged_; }
    const std::optional<runtime::TimerId>& decayTimer() const { return decayTimer_; }
    const std::vector<double>& messageTimestamps() const { return messageTimestamps_; }
    bool hasActivity() const { return hasActivity_; }

private:
    void ingestVoice(const Message& message, std::uint32_t& touched);
    void parkDecayTimer();
    void noteOff(int ch, std::uint8_t note, std::uint32_t& touched);
    void detectFromHeuristic();
    void extendHeuristic();
    void recordDetection(DetectionMethod method, std::uint16_t valueA, std::uint16_t valueB, std::uint8_t zone);
    // The both-mask and the expression-mask over indexes 1 to 14.
    std::pair<std::uint16_t, std::uint16_t> heuristicMasks() const;
    template <typename T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { changes_.set(property); }
    void notifyTouched(std::uint32_t touched);

    DiagnosticLog& log_;
    std::array<std::uint8_t, 16> channelLevels_{};
    std::array<std::int64_t, 16> activeNoteCounts_{};
    std::array<std::array<std::uint8_t, 128>, 16> noteStates_{};
    std::array<bool, 16> channelActive_{};
    std::uint8_t sysexLevel_ = 0;
    bool sysexActive_ = false;
    std::uint8_t clockTransportLevel_ = 0;
    bool clockTransportActive_ = false;
    double messagesPerSecond_ = 0;
    std::int64_t totalMessageCount_ = 0;
    std::optional<MPEZone> detectedLowerZone_;
    std::optional<MPEZone> detectedUpperZone_;
    std::array<RPNDetector, 16> rpnDetectors_{};
    std::array<bool, 16> seenNotes_{};
    std::array<bool, 16> seenExpression_{};
    std::int64_t heuristicHighestMember_ = 0;
    bool mpeDetectedByHeuristic_ = false;
    bool heuristicRejectionLogged_ = false;
    std::optional<runtime::TimerId> decayTimer_;
    bool decayTimerParked_ = false;  // set but asleep until the next ingest
    std::weak_ptr<runtime::RunLoop> timerLoop_;
    std::vector<double> messageTimestamps_;
    bool hasActivity_ = false;
    BasicObservable<Property, true> changes_{Property::hasActivity};
};

}  // namespace qv
