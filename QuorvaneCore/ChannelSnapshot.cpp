/*
 * Keeps the latest notes, controllers and other values of one channel and tells observers which
 * property changed. Every write goes through a setter that stores first and notifies second, so an
 * observer reading the getter finds the new value. expire and clearAll reuse those setters and
 * therefore notify as well, while the queries at the end derive their answers from the stored
 * slots and keep no counters.
 */
#include "QuorvaneCore/ChannelSnapshot.h"

#include <algorithm>

namespace qv {

// The callback receives only the property's tag, not the note or controller that changed, so an
// observer reads the getter for the details.
Subscription ChannelSnapshot::observe(std::function<void(Property)> observer) {
    return changes_.subscribe([observer = std::move(observer)](const Property& p) { observer(p); });
}

void ChannelSnapshot::setNoteOn(std::size_t note, std::optional<NoteState> value) {
    // The index is unsigned, so a negative number converted to it becomes huge and is turned away
    // by this same test.
    if (note >= slotCount) return;
    noteOn_[note] = value;
    notify(Property::noteOn);
}

void ChannelSnapshot::setNoteOff(std::size_t note, std::optional<NoteState> value) {
    if (note >= slotCount) return;
    noteOff_[note] = value;
    notify(Property::noteOff);
}

void ChannelSnapshot::setCCValue(std::size_t cc, std::optional<CCState> value) {
    if (cc >= slotCount) return;
    ccValues_[cc] = value;
    notify(Property::ccValues);
}

// Replaces all 128 slots under a single notification, where writing them one by one would send one
// for each.
void ChannelSnapshot::setNoteOn(const Slots<NoteState>& table) {
    noteOn_ = table;
    notify(Property::noteOn);
}

void ChannelSnapshot::setNoteOff(const Slots<NoteState>& table) {
    noteOff_ = table;
    notify(Property::noteOff);
}

void ChannelSnapshot::setCCValues(const Slots<CCState>& table) {
    ccValues_ = table;
    notify(Property::ccValues);
}

void ChannelSnapshot::setPitchBend(std::optional<TimedPitchBend> value) {
    pitchBend_ = value;
    notify(Property::pitchBend);
}

void ChannelSnapshot::setChannelPressure(std::optional<TimedValue> value) {
    channelPressure_ = value;
    notify(Property::channelPressure);
}

void ChannelSnapshot::setProgram(std::optional<TimedValue> value) {
    program_ = value;
    notify(Property::program);
}

void ChannelSnapshot::setPolyAftertouch(std::size_t note, std::uint8_t value) {
    // The range test must come first: it stops the comparison from reading past the array. An
    // unchanged pressure ends here, unlike in the note and controller setters, which notify even
    // for an equal value.
    if (note >= slotCount || polyAftertouch_[note] == value) return;
    polyAftertouch_[note] = value;
    notify(Property::polyAftertouch);
}

void ChannelSnapshot::setPolyAftertouch(const std::array<std::uint8_t, slotCount>& table) {
    if (polyAftertouch_ == table) return;
    polyAftertouch_ = table;
    notify(Property::polyAftertouch);
}

void ChannelSnapshot::setLastActivity(std::optional<WallClockTime> value) {
    if (lastActivity_ == value) return;
    lastActivity_ = value;
    notify(Property::lastActivity);
}

// The comparison is strict: with a cutoff of 100.0, an entry stamped 99.9 is cleared and one
// stamped 100.0 stays. Each cleared slot notifies separately, so three expired note-ons send
// noteOn three times.
void ChannelSnapshot::expire(WallClockTime cutoff) {
    for (std::size_t n = 0; n < slotCount; ++n) {
        if (noteOn_[n] && noteOn_[n]->timestamp < cutoff) setNoteOn(n, std::nullopt);
        if (noteOff_[n] && noteOff_[n]->timestamp < cutoff) setNoteOff(n, std::nullopt);
        if (ccValues_[n] && ccValues_[n]->timestamp < cutoff) setCCValue(n, std::nullopt);
    }
    if (pitchBend_ && pitchBend_->timestamp < cutoff) setPitchBend(std::nullopt);
    if (channelPressure_ && channelPressure_->timestamp < cutoff) setChannelPressure(std::nullopt);
    if (program_ && program_->timestamp < cutoff) setProgram(std::nullopt);
}

// The first six calls notify even when nothing was set; the last two do so only if they change
// something.
void ChannelSnapshot::clearAll() {
    setNoteOn(Slots<NoteState>{});
    setNoteOff(Slots<NoteState>{});
    setCCValues(Slots<CCState>{});
    setPitchBend(std::nullopt);
    setChannelPressure(std::nullopt);
    setProgram(std::nullopt);
    setPolyAftertouch(std::array<std::uint8_t, slotCount>{});
    setLastActivity(std::nullopt);
}

bool ChannelSnapshot::hasActivity() const {
    auto any = [](const auto& table) {
        return std::any_of(table.begin(), table.end(), [](const auto& slot) { return slot.has_value(); });
    };
    // Presence counts, not the value: a pitch bend stored as 0 is still activity. Poly pressure
    // and lastActivity are left out.
    return any(noteOn_) || any(noteOff_) || any(ccValues_) || pitchBend_ || channelPressure_ || program_;
}

namespace {

// Scanning by index yields ascending note order, whatever order the notes arrived in.
std::vector<ChannelSnapshot::NoteVelocity> notesOf(const ChannelSnapshot::Slots<NoteState>& table) {
    std::vector<ChannelSnapshot::NoteVelocity> out;
    for (std::size_t n = 0; n < table.size(); ++n) {
        if (table[n]) out.push_back({static_cast<int>(n), table[n]->velocity});
    }
    return out;
}

}  // namespace

std::vector<ChannelSnapshot::NoteVelocity> ChannelSnapshot::activeNoteOns() const {
    return notesOf(noteOn_);
}

std::vector<ChannelSnapshot::NoteVelocity> ChannelSnapshot::activeNoteOffs() const {
    return notesOf(noteOff_);
}

int ChannelSnapshot::activeNoteCount() const {
    return static_cast<int>(std::count_if(noteOn_.begin(), noteOn_.end(), [](const auto& s) { return s.has_value(); }));
}

std::vector<ChannelSnapshot::ControlValue> ChannelSnapshot::activeControlChanges() const {
    std::vector<ControlValue> out;
    for (std::size_t n = 0; n < ccValues_.size(); ++n) {
        if (ccValues_[n]) out.push_back({static_cast<int>(n), ccValues_[n]->value});
    }
    return out;
}

}  // namespace qv
