/*
 * Turns batches of rows into one line of text with a symbol. Each note or controller row updates
 * the held-note counts or the last event, and after the batch the display takes the chord of the
 * held notes if there is one, otherwise the last event. A batch with such a row then restarts two
 * timers, one ending the activity flag and one returning the display to idle. Each timer has a
 * generation number, so a firing already queued when its timer is cancelled or replaced does
 * nothing.
 */
#include "kestrul/core/KSLiveMIDIState.h"

#include <algorithm>

#include "QuorvaneCore/ChordData.h"

namespace qv::kestrul {
namespace {

constexpr const char* kNoteSymbol = "music.note";
constexpr const char* kNoteFallback = "\u266A";
constexpr const char* kNoteOffSymbol = "music.note.slash";
// U+0338 is a combining slash, drawn over the note character before it.
constexpr const char* kNoteOffFallback = "\u266A\u0338";
constexpr const char* kControlSymbol = "slider.horizontal.3";
constexpr const char* kControlFallback = "\u224B";

}  // namespace

std::shared_ptr<KSLiveMIDIState> KSLiveMIDIState::create() {
    return std::make_shared<KSLiveMIDIState>(Token{});
}

KSLiveMIDIState::~KSLiveMIDIState() {
    cancel(activityTimer_);
    cancel(inactivityTimer_);
}

// Takes the member itself by reference, because its address selects which generation to advance; a
// copy would advance neither.
void KSLiveMIDIState::cancel(std::optional<runtime::TimerId>& timer) {
    if (timer) loop_->cancelTimer(*timer);
    timer.reset();
    // A firing already handed to the loop is void too.
    if (&timer == &activityTimer_) ++activityGeneration_;
    if (&timer == &inactivityTimer_) ++inactivityGeneration_;
}

void KSLiveMIDIState::setEvent(std::string text, const char* symbol, const char* fallback) {
    lastEventText_ = std::move(text);
    lastEventSymbolName_ = symbol;
    lastEventSymbolFallback_ = fallback;
}

void KSLiveMIDIState::handleMessages(const std::vector<KSMessage>& rows) {
    bool handled = false;
    for (const KSMessage& m : rows) {
        // The low nibble counts channels from 0, the text from 1: status 0x9F gives 15 + 1 = 16.
        const int channel = (m.s0 & 0x0F) + 1;
        const std::string prefix = std::to_string(channel) + " ";
        switch (m.s0 & 0xF0) {
            case 0x90:
                // In MIDI a note-on with velocity 0 means a release, so it lowers the count and
                // takes the note-off look.
                if (m.d2 > 0) {
                    trackNote(m.d1, true);
                    setEvent(prefix + noteName(m.d1) + " " + std::to_string(m.d2), kNoteSymbol, kNoteFallback);
                } else {
                    trackNote(m.d1, false);
                    setEvent(prefix + noteName(m.d1) + " 0", kNoteOffSymbol, kNoteOffFallback);
                }
                break;
            case 0x80:
                trackNote(m.d1, false);
                setEvent(prefix + noteName(m.d1) + " " + std::to_string(m.d2), kNoteOffSymbol, kNoteOffFallback);
                break;
            case 0xB0:
                // An assembled NRPN row is not a plain controller event.
                if (m.nrpn) continue;
                setEvent(prefix + std::to_string(m.d1) + " " + std::to_string(m.d2), kControlSymbol, kControlFallback);
                break;
            default:
                // This continues the row loop, not the switch, so the row leaves handled unset.
                continue;
        }
        handled = true;
    }
    // A batch of nothing but clock, system or other skipped rows neither changes the display nor
    // prolongs either timer.
    if (!handled) return;
    // Decided once, after all rows are counted, so a chord spread over one batch appears whole.
    // While a chord shows, the last event is still recorded and returns once the held notes form
    // none.
    if (auto chord = chordText()) {
        displayText_.set(std::move(*chord));
        symbolName_.set(std::nullopt);
        symbolFallback_.set(std::nullopt);
    } else {
        displayText_.set(lastEventText_);
        symbolName_.set(lastEventSymbolName_);
        symbolFallback_.set(lastEventSymbolFallback_);
    }
    pulseActivity();
    restartInactivityTimer();
}

void KSLiveMIDIState::setConnected(bool connected) {
    isConnected_.set(connected);
    // Connecting changes only the flag; what is on display stays.
    if (connected) return;
    activeNotes_.clear();
    lastEventText_.clear();
    resetDisplay();
    lastEventSymbolName_ = kNoteSymbol;
    lastEventSymbolFallback_ = kNoteFallback;
    isActive_.set(false);
    cancel(activityTimer_);
    cancel(inactivityTimer_);
}

void KSLiveMIDIState::resetDisplay() {
    displayText_.set(std::string());
    symbolName_.set(std::string("ear"));
    symbolFallback_.set(std::nullopt);
}

// Counts presses per note number, across channels. Note 60 pressed on two channels has count 2,
// the first release leaves 1 and the second removes the entry. A release without a press is
// ignored, so no count drops below 1.
void KSLiveMIDIState::trackNote(std::uint8_t note, bool on) {
    if (on) {
        ++activeNotes_[note];
        return;
    }
    auto it = activeNotes_.find(note);
    if (it == activeNotes_.end()) return;
    if (it->second < 2) {
        activeNotes_.erase(it);
    } else {
        --it->second;
    }
}

std::optional<std::string> KSLiveMIDIState::chordText() const {
    std::vector<int> held;  // the map is ordered, so ascending
    for (const auto& [note, count] : activeNotes_) {
        if (count >= 1) held.push_back(note);
    }
    // Entries are distinct note numbers, so one note held on two channels is still a single note
    // here.
    if (held.size() < 2) return std::nullopt;
    std::vector<int> pitchClasses;
    pitchClasses.reserve(held.size());
    for (int note : held) pitchClasses.push_back(note % 12);
    // Pitch classes keep their duplicates: 60, 64, 67 and 72 give 0, 4, 7 and 0. The lowest held
    // note, here 60, goes along as the second argument.
    return ChordData::detectChordName(pitchClasses, held.front());
}

void KSLiveMIDIState::pulseActivity() {
    isActive_.set(true);
    // Cancelling advances the generation once and the line below once more; only the last value is
    // captured, so earlier firings no longer match.
    cancel(activityTimer_);
    std::weak_ptr<KSLiveMIDIState> weak = weak_from_this();
    // A firing whose task runs after a newer pulse must not end that one's flash.
    const auto generation = ++activityGeneration_;
    activityTimer_ = loop_->addTimer(kActivitySeconds, 0, [weak, loop = loop_, generation] {
        loop->post([weak, generation] {
            if (auto self = weak.lock(); self && self->activityGeneration_ == generation) {
                self->activityTimer_.reset();
                self->isActive_.set(false);
            }
        });
    });
}

void KSLiveMIDIState::restartInactivityTimer() {
    cancel(inactivityTimer_);
    std::weak_ptr<KSLiveMIDIState> weak = weak_from_this();
    const auto generation = ++inactivityGeneration_;
    inactivityTimer_ = loop_->addTimer(kInactivitySeconds, 0, [weak, loop = loop_, generation] {
        loop->post([weak, generation] {
            if (auto self = weak.lock(); self && self->inactivityGeneration_ == generation) {
                self->inactivityTimer_.reset();
                // A note whose release never arrived stops counting here. If a key is in fact
                // still down, its later release finds no entry and changes no count.
                self->activeNotes_.clear();
                self->resetDisplay();
                self->isActive_.set(false);
            }
        });
    });
}

}  // namespace qv::kestrul
