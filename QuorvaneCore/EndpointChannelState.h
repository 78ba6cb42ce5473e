// EndpointChannelState: the live musical picture of one channel of one endpoint,
// as the live dashboards draw it: held pitch classes and octaves, per-note MPE
// expression, chord and scale estimates, channel controllers, up to eight
// recently used controllers and short histories for the charts.
//
// Main thread only. The dashboards read the public fields directly while drawing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "QuorvaneCore/DashboardKey.h"
#include "platform/clock/HostClock.h"

namespace qv {

class EndpointChannelState {
public:
    static constexpr int maxCCSlots = 8;
    static constexpr int ccColorCount = 7;
    static constexpr double chartWindowSeconds = 5.0;
    static constexpr std::size_t maxSamples = 256;
    static constexpr std::size_t maxRecentNotes = 24;
    static constexpr double stuckNoteSeconds = 15.0;
    static constexpr double chordRefreshSeconds = 0.1;
    static constexpr double scaleRefreshSeconds = 0.25;

    // Per-note MPE expression; pitchBend is centred (-8192..8191).
    struct NoteExpression {
        std::int16_t pitchBend = 0;
        std::uint8_t pressure = 0;
        std::uint8_t slide = 0;
        bool operator==(const NoteExpression&) const = default;
    };

    struct PitchClassState {
        std::set<int> heldOctaves;                              // octaves (note / 12) held now
        std::vector<int> releaseOctaves;                        // ascending: held just before it fell silent
        std::uint8_t maxVelocity = 0;                           // highest velocity since last silent
        clock::HostTime lastNoteOnTime = 0;                     // 0 = never
        clock::HostTime releaseTime = 0;                        // 0 = never
        std::uint8_t releaseVelocity = 0;                       // data2 of the silencing note-off
        std::map<std::uint8_t, NoteExpression> noteExpression;  // by note number, held notes only

        bool isActive() const { return !heldOctaves.empty(); }
        std::uint8_t maxPressure() const;
        std::uint8_t maxSlide() const;
        // Mean bend of the held notes, truncated toward zero; 0 when none.
        std::int16_t avgBend() const;
        bool operator==(const PitchClassState&) const = default;
    };

    struct CCSlot {
        int ccNumber = -1;  // -1: slot empty
        std::uint8_t value = 0;
        clock::HostTime lastActivity = 0;
        int colorIndex = 0;  // 0..6
        bool isEmpty() const { return ccNumber < 0; }
        bool operator==(const CCSlot&) const = default;
    };

    struct TimedSample {
        clock::HostTime time = 0;
        double value = 0.0;
        bool operator==(const TimedSample&) const = default;
    };
    using History = std::vector<TimedSample>;

    // One row of the scale table, with the sums the correlation needs.
    struct ScaleTemplate {
        std::string name;
        std::array<double, 12> weights{};
        int tones = 0;        // weights above 1.0
        double sum = 0.0;     // P
        double spread = 0.0;  // 12 * sum of squares - P^2
    };
    // The seventeen scales in table order, prepared once.
    static const std::vector<ScaleTemplate>& scaleTemplates();

    // How the scale table fits a run of recent notes (oldest first): their
    // weighted histogram and the best correlation, with its template and root.
    struct ScaleFit {
        std::array<double, 12> histogram{};
        int distinct = 0;        // distinct pitch classes among the notes
        double best = -1.0;      // the best correlation with its tone-count bonus
        int templateIndex = -1;  // into scaleTemplates(); -1 when none scored above -1
        int root = 0;
        bool operator==(const ScaleFit&) const = default;
    };
    // Depends on the notes alone; needs at least two.
    static ScaleFit fitScale(std::span<const std::uint8_t> notes);
    // fitScale's result, taken from the last 64 fits made on this thread
    // when one was made from the same notes.
    static ScaleFit sharedFit(std::span<const std::uint8_t> notes);

    explicit EndpointChannelState(DashboardKey key);
    static std::shared_ptr<EndpointChannelState> create(DashboardKey key);

    const DashboardKey& key() const { return key_; }

    // Folds one channel voice message in. sourceChannel is the message's zero-based
    // channel when it is an MPE member channel, otherwise -1.
    void processVoice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, int sourceChannel);
    // Re-runs chord and scale detection that is flagged and due.
    void flushDetection();
    // Releases pitch classes held more than 15 s after their last note-on.
    void releaseStuckNotes();
    // Whether there is anything to show; stays true once a release was recorded.
    bool hasActivity() const;

    std::array<PitchClassState, 12> pitchClasses{};
    std::string detectedChord;
    std::string detectedScale;
    bool isMPE = false;
    bool chordDirty = false;
    bool scaleDirty = false;
    double lastChordRun = 0.0;  // media time
    double lastScaleRun = 0.0;  // media time
    std::map<int, std::uint8_t> mpeChannelNote;
    std::vector<std::uint8_t> recentNotes;  // oldest first, at most 24
    double currentScaleScore = 0.0;
    int switchCount = 0;
    std::string pendingScale;
    std::array<double, 12> scaleHistogram{};
    std::int16_t pitchBend = 0;
    std::uint8_t modWheel = 0;
    bool sustainOn = false;
    std::uint8_t channelPressure = 0;
    std::uint8_t polyAftertouch = 0;
    std::array<CCSlot, maxCCSlots> ccSlots{};
    int nextColorIndex = 0;
    History pitchBendHistory;
    History modWheelHistory;
    History channelPressureHistory;
    History polyAftertouchHistory;
    std::array<History, maxCCSlots> ccSlotHistory{};
    std::uint64_t chartGeneration = 0;

private:
    bool inMPEContext(int sourceChannel) const { return sourceChannel >= 0 && isMPE; }
    NoteExpression* expressionForChannel(int sourceChannel);
    void noteOn(std::uint8_t note, std::uint8_t velocity, int sourceChannel);
    void noteOff(std::uint8_t note, std::uint8_t velocity, int sourceChannel);
    void controlChange(std::uint8_t cc, std::uint8_t value, int sourceChannel);
    void appendSample(double value, History& history);
    void updateControllerSlot(int cc, std::uint8_t value);
    void updateChord();
    void updateScale();
    void clearScale();

    DashboardKey key_;
};

}  // namespace qv
