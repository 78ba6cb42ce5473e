// ChannelSnapshot: what is happening right now on one MIDI channel of a
// monitored stream, as the channel dashboard shows it. The 128-slot tables are
// fixed-size arrays indexed by note or controller number.
//
// Main thread only; observable through observe().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/Observable.h"

namespace qv {

// Seconds since the Unix epoch, from clock::wallClockNow().
using WallClockTime = double;

struct NoteState {
    std::uint8_t velocity = 0;  // note-on velocity, or the release velocity of a note-off
    WallClockTime timestamp = 0;
    bool operator==(const NoteState&) const = default;
};

struct CCState {
    std::uint8_t value = 0;
    WallClockTime timestamp = 0;
    bool operator==(const CCState&) const = default;
};

struct TimedValue {
    std::uint8_t value = 0;  // a program number or a channel pressure
    WallClockTime timestamp = 0;
    bool operator==(const TimedValue&) const = default;
};

struct TimedPitchBend {
    std::int16_t value = 0;  // -8192..8191, 0 at the centre
    WallClockTime timestamp = 0;
    bool operator==(const TimedPitchBend&) const = default;
};

class ChannelSnapshot {
public:
    static constexpr std::size_t slotCount = 128;
    template <typename T>
    using Slots = std::array<std::optional<T>, slotCount>;

    enum class Property {
        noteOn,
        noteOff,
        ccValues,
        pitchBend,
        channelPressure,
        program,
        polyAftertouch,
        lastActivity
    };

    explicit ChannelSnapshot(int channel) : channel_(channel) {}
    static std::shared_ptr<ChannelSnapshot> create(int channel) { return std::make_shared<ChannelSnapshot>(channel); }
    ChannelSnapshot(const ChannelSnapshot&) = delete;
    ChannelSnapshot& operator=(const ChannelSnapshot&) = delete;

    [[nodiscard]] Subscription observe(std::function<void(Property)> observer);

    int id() const { return channel_; }
    int channel() const { return channel_; }

    const Slots<NoteState>& noteOn() const { return noteOn_; }
    const Slots<NoteState>& noteOff() const { return noteOff_; }
    const Slots<CCState>& ccValues() const { return ccValues_; }
    const std::optional<TimedPitchBend>& pitchBend() const { return pitchBend_; }
    const std::optional<TimedValue>& channelPressure() const { return channelPressure_; }
    const std::optional<TimedValue>& program() const { return program_; }
    const std::array<std::uint8_t, slotCount>& polyAftertouch() const { return polyAftertouch_; }
    const std::optional<WallClockTime>& lastActivity() const { return lastActivity_; }

    // Slot writers ignore an index outside 0..127. Table writes notify every time.
    void setNoteOn(std::size_t note, std::optional<NoteState> value);
    void setNoteOff(std::size_t note, std::optional<NoteState> value);
    void setCCValue(std::size_t cc, std::optional<CCState> value);
    void setNoteOn(const Slots<NoteState>& table);
    void setNoteOff(const Slots<NoteState>& table);
    void setCCValues(const Slots<CCState>& table);
    void setPitchBend(std::optional<TimedPitchBend> value);
    void setChannelPressure(std::optional<TimedValue> value);
    void setProgram(std::optional<TimedValue> value);
    // Equal values are stored without notifying.
    void setPolyAftertouch(std::size_t note, std::uint8_t value);
    void setPolyAftertouch(const std::array<std::uint8_t, slotCount>& table);
    void setLastActivity(std::optional<WallClockTime> value);

    // Clears every timed value older than cutoff; poly pressure and lastActivity stay.
    void expire(WallClockTime cutoff);
    // Everything but id and channel back to its initial value.
    void clearAll();

    bool hasActivity() const;
    struct NoteVelocity {
        int note = 0;
        std::uint8_t velocity = 0;
        bool operator==(const NoteVelocity&) const = default;
    };
    struct ControlValue {
        int cc = 0;
        std::uint8_t value = 0;
        bool operator==(const ControlValue&) const = default;
    };
    std::vector<NoteVelocity> activeNoteOns() const;
    std::vector<NoteVelocity> activeNoteOffs() const;
    int activeNoteCount() const;
    std::vector<ControlValue> activeControlChanges() const;

private:
    void notify(Property p) { changes_.set(p); }

    int channel_;
    Slots<NoteState> noteOn_{};
    Slots<NoteState> noteOff_{};
    Slots<CCState> ccValues_{};
    std::optional<TimedPitchBend> pitchBend_;
    std::optional<TimedValue> channelPressure_;
    std::optional<TimedValue> program_;
    std::array<std::uint8_t, slotCount> polyAftertouch_{};
    std::optional<WallClockTime> lastActivity_;
    BasicObservable<Property, true> changes_;
};

}  // namespace qv
