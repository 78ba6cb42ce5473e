/*
 * Turns sizes, pointer positions and drag distances into frames, selections and new note lists.
 * Nothing is kept between calls: each function works from its arguments and returns a fresh value,
 * so the caller holds the gesture state and stores the result. A rubber band runs through
 * spannedRect, notesInMarquee and marqueeSelection in that order. The move and velocity edits
 * expect the mouse-down pattern with the total movement, while duplication adds to the live one.
 */
#include "Quorvane/controls/sequencers/PlayheadsEditing.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/engine/SafeConversions.h"

namespace qv::playheads {

using pianoroll::kVisibleRows;

namespace {

ui::Rect playheadsFrameAt(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

// Clamps in 64 bits before narrowing; casting first would wrap 300 to 44.
std::uint8_t playheadsHeldVelocity(std::int64_t v) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 1, 127));
}

}  // namespace

// The top strip has fixed positions, ending at x = 554 whatever the width. Body height affects
// only `height`, so a taller panel moves nothing.
PanelLayout panelLayout(double width, double bodyHeight) {
    PanelLayout l;
    const double W = width;
    l.height = std::max(kMinimumHeight, bodyHeight);
    l.play = playheadsFrameAt(8, 8, 30, 28);
    l.clear = playheadsFrameAt(42, 8, 30, 28);
    l.transpose = playheadsFrameAt(90, 8, 112, 22);
    l.topDivider1 = playheadsFrameAt(l.transpose.maxX() + 4, 14, 1, 16);
    l.bars = playheadsFrameAt(l.topDivider1.maxX() + 4, 8, 126, 22);
    l.bpm = playheadsFrameAt(l.bars.maxX() + 4, 8, 140, 22);
    l.topDivider2 = playheadsFrameAt(l.bpm.maxX() + 4, 14, 1, 16);
    l.extClock = playheadsFrameAt(l.topDivider2.maxX() + 4, 11, 64, 22);
    l.roll = playheadsFrameAt(8, 46, std::max(40.0, W - 16), 136);
    l.divider = playheadsFrameAt(8, l.roll.maxY() + 8, std::max(10.0, W - 16), 1);
    // Works out to 199, which puts the knobs' bottom edge at 199 + 36 + 72 = 307, just inside
    // kMinimumHeight. Growing anything above means raising that minimum too.
    const double R = l.divider.maxY() + 8;
    l.rowsTop = R;
    for (int k = 0; k < kRows; ++k) {
        l.selectors[static_cast<std::size_t>(k)] = playheadsFrameAt(8, R + 24 * k, 24, 20);
        l.enabled[static_cast<std::size_t>(k)] = playheadsFrameAt(36, R + 24 * k, 18, 22);
    }
    // Width left for the controls between x = 64 and an 8-point right margin.
    const double A = W - 72;
    // 354 is the four controls plus three gaps of 8. At W = 600, A is 528 and x0 is 64 + 87 = 151;
    // below W = 426 the group stays at 64 and runs past the margin.
    const double x0 = 64 + std::max(0.0, std::floor((A - 354) / 2));
    l.direction = playheadsFrameAt(x0, R + 2, 98, 22);
    l.speed = playheadsFrameAt(l.direction.maxX() + 8, R + 2, 82, 22);
    l.channel = playheadsFrameAt(l.speed.maxX() + 8, R + 2, 82, 22);
    l.invert = playheadsFrameAt(l.channel.maxX() + 8, R + 5, 68, 22);
    // 288 is four 66-wide knobs plus three gaps of 8, centred separately from the controls above.
    const double x1 = 64 + std::max(0.0, std::floor((A - 288) / 2));
    for (std::size_t i = 0; i < l.knobs.size(); ++i)
        l.knobs[i] = playheadsFrameAt(x1 + 74 * static_cast<double>(i), R + 36, 66, 72);
    return l;
}

int wheelRows(bool precise, double deltaY) {
    return pianoroll::scaledWheelRows(deltaY, precise ? 1.0 / 6.0 : 1.0);
}

std::optional<std::int64_t> knobFieldValue(double value) {
    return safe::roundToInt(value);
}

// Sizes come out non-negative, which the edge tests in notesInMarquee rely on: (10, 5) and (4, 9)
// give origin (4, 5), size 6 by 4.
ui::Rect spannedRect(ui::Point a, ui::Point b) {
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::abs(a.x - b.x), std::abs(a.y - b.y)}};
}

std::vector<UUID> notesInMarquee(const std::vector<PlayheadsNoteData>& notes, const pianoroll::PianoRollGeometry& g,
                                 int pitchOffset, ui::Rect m) {
    std::vector<UUID> out;
    const double sw = g.stepWidth();
    const double rh = g.height / kVisibleRows;
    for (const auto& n : notes) {
        const double x = g.layout.gutterWidth + static_cast<double>(n.startStep) * sw;
        // Rows count downwards while pitch rises, so a note at pitchOffset lands on the bottom
        // visible row.
        const double y = (pitchOffset + kVisibleRows - 1 - static_cast<double>(n.pitch)) * rh;
        const double w = static_cast<double>(n.durationSteps) * sw;
        // Closed edges, so a band that only touches a note takes it.
        if (x <= m.maxX() && m.minX() <= x + w && y <= m.maxY() && m.minY() <= y + rh) out.push_back(n.id);
    }
    return out;
}

std::set<UUID> marqueeSelection(const std::set<UUID>& selected, const std::vector<UUID>& collected, bool shift) {
    // Without Shift the old selection is dropped, so an empty band clears it.
    if (!shift) return {collected.begin(), collected.end()};
    std::set<UUID> out = selected;
    for (const auto& id : collected) {
        // erase returns 0 for an absent id, which is then added: {A, B} with B and C collected
        // becomes {A, C}.
        if (!out.erase(id)) out.insert(id);
    }
    return out;
}

// Feeding a previous result back in with a total delta would count movement twice: drags to 1 and
// then 2 steps would land 3 away.
std::vector<PlayheadsNoteData> movedSelection(const std::vector<PlayheadsNoteData>& original, const std::set<UUID>& ids,
                                              std::int64_t stepDelta, std::int64_t pitchDelta, std::int64_t lastStart) {
    return pianoroll::movedNotes(
        original, [&ids](const PlayheadsNoteData& n) { return ids.contains(n.id); }, stepDelta, pitchDelta, lastStart);
}

VelocityEdit velocityEdited(const std::vector<PlayheadsNoteData>& original, const std::set<UUID>& ids,
                            const std::map<UUID, std::uint8_t>& origVelocities, std::int64_t delta) {
    VelocityEdit e{original, std::nullopt};
    for (auto& n : e.notes) {
        if (!ids.contains(n.id)) continue;
        const auto it = origVelocities.find(n.id);
        if (it == origVelocities.end()) continue;
        // Starts from the recorded velocity, so clamping loses nothing during a drag: 120 with
        // delta 20 gives 127, and easing back to delta 5 gives 125.
        n.velocity = playheadsHeldVelocity(safe::add(static_cast<std::int64_t>(it->second), delta));
        e.lastVelocity = n.velocity;
    }
    return e;
}

std::string velocityTooltipText(std::optional<std::uint8_t> lastVelocity) {
    return pianoroll::velocityPercentText(lastVelocity.value_or(pianoroll::kNewNoteVelocity));
}

Duplication duplicatedNotes(const std::vector<PlayheadsNoteData>& live, const std::set<UUID>& ids,
                            std::int64_t stepDelta, std::int64_t pitchDelta, std::int64_t lastStart) {
    Duplication d{live, {}};
    // Walks `live` while appending to d.notes, so growth cannot invalidate the loop and copies are
    // not copied again.
    for (const auto& n : live) {
        if (!ids.contains(n.id)) continue;
        PlayheadsNoteData copy = n;
        copy.id = UUID::random();
        // Each copy is clamped alone, so intervals can shrink at the limits: 120 and 126 raised by
        // 5 become 125 and 127.
        copy.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(safe::add(n.pitch, pitchDelta), 0, 127));
        // The inner max keeps the upper bound from falling below 0, as std::clamp requires ordered
        // bounds.
        copy.startStep =
            std::clamp<std::int64_t>(safe::add(n.startStep, stepDelta), 0, std::max<std::int64_t>(0, lastStart));
        copy.durationSteps = std::max<std::int64_t>(1, n.durationSteps);
        d.copies.insert(copy.id);
        d.notes.push_back(copy);
    }
    pianoroll::sortNotesByStartStep(d.notes);
    return d;
}

}  // namespace qv::playheads
