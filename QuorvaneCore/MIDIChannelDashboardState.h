// MIDIChannelDashboardState: an observable model of what is happening right now
// on the 16 channels of a monitored stream, with the last system-exclusive
// burst, the transport state and the tempo of an incoming MIDI clock. An expiry
// timer clears values older than timeoutDelay so a view shows recent activity only.
//
// Main thread only. Made through create() because the timer refers back weakly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "QuorvaneCore/ChannelSnapshot.h"
#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class VoiceMessage;
class SystemExclusiveMessage;
class SystemRealTimeMessage;

class MIDIChannelDashboardState : public std::enable_shared_from_this<MIDIChannelDashboardState> {
    struct Token {};

public:
    static constexpr std::size_t maxSysExBytes = 32;
    static constexpr std::size_t maxClockIntervals = 24;
    static constexpr double expirationInterval = 0.2;

    enum class TransportState { stopped, playing, paused };
    // "Stopped", "Playing", "Paused".
    static std::string_view rawValue(TransportState state);
    // Exactly the three raw values; none for anything else.
    static std::optional<TransportState> transportStateFromRaw(std::string_view raw);

    enum class Property {
        lastSysExBytes,
        sysExCount,
        sysExTimestamp,
        transportState,
        transportTimestamp,
        clockBPM,
        clockTimestamp,
        timeoutDelay,
        lastClockTime,
        clockIntervals,
        expirationTimer,
    };

    static std::shared_ptr<MIDIChannelDashboardState> create();
    explicit MIDIChannelDashboardState(Token);
    // Cancels the expiry timer, so no tick outlives the model.
    ~MIDIChannelDashboardState();
    MIDIChannelDashboardState(const MIDIChannelDashboardState&) = delete;
    MIDIChannelDashboardState& operator=(const MIDIChannelDashboardState&) = delete;

    [[nodiscard]] Subscription observe(std::function<void(Property)> observer);

    // Folds each message in, in order, stamped with one wall-clock reading.
    void processBatch(const std::vector<MessagePtr>& messages);
    // Every channel and stream-wide value back to its initial value; the timer
    // and timeoutDelay stay.
    void reset();
    void startExpirationTimer();
    void stopExpirationTimer();
    bool isExpirationTimerRunning() const { return expirationTimer_.has_value(); }

    const std::array<std::shared_ptr<ChannelSnapshot>, 16>& channels() const { return channels_; }
    const std::optional<Bytes>& lastSysExBytes() const { return lastSysExBytes_; }
    void setLastSysExBytes(std::optional<Bytes> bytes);
    std::int64_t sysExCount() const { return sysExCount_; }
    void setSysExCount(std::int64_t count);
    const std::optional<WallClockTime>& sysExTimestamp() const { return sysExTimestamp_; }
    void setSysExTimestamp(std::optional<WallClockTime> t);
    TransportState transportState() const { return transportState_; }
    void setTransportState(TransportState state);
    const std::optional<WallClockTime>& transportTimestamp() const { return transportTimestamp_; }
    void setTransportTimestamp(std::optional<WallClockTime> t);
    const std::optional<double>& clockBPM() const { return clockBPM_; }
    void setClockBPM(std::optional<double> bpm);
    const std::optional<WallClockTime>& clockTimestamp() const { return clockTimestamp_; }
    void setClockTimestamp(std::optional<WallClockTime> t);
    double timeoutDelay() const { return timeoutDelay_; }
    // 0 or less (or NaN) turns expiry off.
    void setTimeoutDelay(double seconds);
    // The per-interval tempi, oldest first (read-only, for inspection).
    const std::vector<double>& clockIntervals() const { return clockIntervals_; }

private:
    template <typename T>
    void assign(T& field, T value, Property property);
    void notify(Property p) { changes_.set(p); }
    void processVoiceMessage(const VoiceMessage& message, WallClockTime now);
    void processSysEx(const SystemExclusiveMessage& message, WallClockTime now);
    void processRealTime(const SystemRealTimeMessage& message, WallClockTime now);
    void processClock(clock::HostTime timeStamp);
    void expireStaleState();
    void clearClock();

    std::array<std::shared_ptr<ChannelSnapshot>, 16> channels_;
    std::optional<Bytes> lastSysExBytes_;
    std::int64_t sysExCount_ = 0;
    std::optional<WallClockTime> sysExTimestamp_;
    TransportState transportState_ = TransportState::stopped;
    std::optional<WallClockTime> transportTimestamp_;
    std::optional<double> clockBPM_;
    std::optional<WallClockTime> clockTimestamp_;
    double timeoutDelay_ = 2.0;
    clock::HostTime lastClockTime_ = 0;
    std::vector<double> clockIntervals_;
    std::optional<runtime::TimerId> expirationTimer_;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::main();
    BasicObservable<Property, true> changes_;
};

}  // namespace qv
