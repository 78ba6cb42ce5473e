/*
 * Computes what the pattern editor shows and how it reacts, as free functions that keep no state
 * between calls. Text rules turn a number into its display form and back, and the preferred width
 * derived from that form is split up again by the stepper's frame rule. Frame rules take a width
 * and return rectangles in the coordinates of the view being laid out, with minimum sizes where
 * space runs out. The note edits take a pattern by value and return the changed copy, sorted again
 * by start step whenever notes were added. Stored or incoming numbers are clamped before they are
 * used as an index or narrowed.
 */
#include "Quorvane/controls/sequencers/PHViewRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Quorvane/controls/sequencers/PianoRollGeometry.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv::ph {

namespace {

ui::Rect phRect(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

// Lists the ASCII blanks itself, so the result does not depend on the locale and bytes of
// multi-byte characters are never taken for blanks.
bool phIsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and must not outlive it; a text of blanks only
// becomes empty.
std::string_view phTrimmed(std::string_view s) {
    while (!s.empty() && phIsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && phIsSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string stepperDisplayText(std::int64_t value, bool showPlus, std::string_view suffix) {
    std::string out = showPlus && value > 0 ? "+" : "";
    out += std::to_string(value);
    out += suffix;
    return out;
}

std::optional<std::int64_t> parseStepperText(std::string_view text, std::string_view suffix) {
    std::string_view s = phTrimmed(text);
    // The suffix is optional in typed text, but must match byte for byte. The second trim removes
    // blanks between number and suffix, as in "5   st".
    if (!suffix.empty() && s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) {
        s.remove_suffix(suffix.size());
        s = phTrimmed(s);
    }
    // std::from_chars accepts a minus but no plus, so one plus is dropped by hand.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::size_t i = s.front() == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    std::int64_t value = 0;
    // The minus is parsed together with the digits, so the smallest 64-bit value is accepted too;
    // a number that does not fit comes back as an error and yields no value.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool stepperTextAcceptable(std::string_view text, std::string_view suffix, IntRange range) {
    const auto v = parseStepperText(text, suffix);
    return v && range.contains(*v);
}

// Both ends are measured because either can be the longer: -24 to 8 needs three characters for its
// lower end. The 48 added last is what stepperFrames takes off again for the buttons and gaps, so
// the two must change together.
double stepperPreferredWidth(IntRange range, bool showPlus, std::string_view suffix) {
    const auto lo = stepperDisplayText(range.lower, showPlus, {}).size();
    const auto hi = stepperDisplayText(range.upper, showPlus, {}).size();
    // Characters, not bytes: the suffix may hold any text.
    std::size_t suffixChars = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a degree sign, two
    // bytes long, counts once.
    for (unsigned char c : suffix)
        if ((c & 0xC0) != 0x80) ++suffixChars;
    const double n = static_cast<double>(std::max(lo, hi) + suffixChars);
    return std::max(9 * n + 12, 30.0) + 48;
}

StepperFrames stepperFrames(double w) {
    // Below a width of 78 the field stays at 30 and the plus button moves past the given width
    // instead of overlapping the field.
    const double fieldWidth = std::max(w - 48, 30.0);
    return {phRect(0, 1, kStepperButtonSize, kStepperButtonSize), phRect(24, 0, fieldWidth, 22),
            phRect(24 + fieldWidth + 4, 1, kStepperButtonSize, kStepperButtonSize)};
}

PillFrames stepperPillFrames(double w, double t, double s) {
    // The larger start wins: right-aligned with a margin of 6, or 12 past the title's width when
    // the pill is too narrow.
    return {phRect(8, 7, t, 15), phRect(std::max(t + 12, w - s - 6), 3, s, 22)};
}
PillFrames menuPillFrames(double w) {
    return {phRect(10, 7, 28, 15), phRect(40, 3, std::max(w - 46, 42.0), 22)};
}
PillFrames togglePillFrames(double w) {
    return {phRect(10, 7, std::max(w - 32, 18.0), 15), phRect(w - 20, 7, 14, 14)};
}
PillFrames menuButtonFrames(double w) {
    return {phRect(6, 4, std::max(w - 20, 0.0), 15), phRect(w - 14, 4, 10, 14)};
}

std::vector<ui::Rect> segmentLabelFrames(ui::Size size, std::size_t count) {
    std::vector<ui::Rect> out;
    if (count == 0) return out;
    const double sw = size.width / static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(phRect(static_cast<double>(i) * sw, 7, sw, 15));
    return out;
}

// The selected index is used as given, so the caller has to keep it within the count.
std::optional<ui::Rect> segmentHighlightFrame(ui::Size size, std::size_t count, std::int64_t selected) {
    if (count == 0) return std::nullopt;
    const double sw = size.width / static_cast<double>(count);
    return phRect(static_cast<double>(selected) * sw + 2, 2, sw - 4, size.height - 4);
}

std::int64_t clampIndex(std::int64_t index, std::size_t count) {
    // With no items the upper bound would be -1, below the lower one, which std::clamp does not
    // allow. The 0 returned then is no valid index into the empty list.
    if (count == 0) return 0;
    return std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(count) - 1);
}

std::int64_t segmentAt(double x, double width, std::size_t count) {
    // Written as a negated comparison so that a width that is not a number is caught along with
    // zero and negative ones.
    if (count == 0 || !(width > 0)) return 0;
    const double sw = width / static_cast<double>(count);
    const double raw = std::trunc(x / sw);
    // This check and the two bounds below must come before the cast, since converting a NaN or an
    // out-of-range double to an integer is undefined.
    if (std::isnan(raw)) return 0;
    if (raw <= 0) return 0;
    if (raw >= static_cast<double>(count)) return static_cast<std::int64_t>(count) - 1;
    return static_cast<std::int64_t>(raw);
}

// The arc starts at zero if the range contains it, otherwise at the end nearest to zero: 5 for 5
// to 10. Needs lower <= upper.
double knobOrigin(double lower, double upper) {
    return std::clamp(0.0, lower, upper);
}

NodeViewFrames nodeViewFrames(double width) {
    const double W = width - 16;
    NodeViewFrames f;
    f.play = phRect(8, 8, 28, 28);
    f.clear = phRect(f.play.maxX() + 4, 8, 28, 28);
    // The top row is built from the right edge leftwards, each frame from the one before, so the
    // order of these lines matters. At width 816, W is 800 and the clock starts at 736, the tempo
    // at 602, the bars at 458 and the transpose at 334.
    f.clock = phRect(8 + W - 72, 8, 72, 28);
    f.bpm = phRect(f.clock.minX() - 4 - 130, 8, 130, 28);
    f.divider2 = phRect(f.bpm.minX() - 9, 14, 1, 16);
    f.bars = phRect(f.bpm.minX() - 18 - 126, 8, 126, 28);
    f.transpose = phRect(f.bars.minX() - 4 - 120, 8, 120, 28);
    f.divider1 = phRect(f.transpose.minX() - 9, 14, 1, 16);
    f.roll = phRect(8, 44, W, 136);
    f.divider = phRect(8, 188, W, 1);
    for (int i = 0; i < 4; ++i) {
        f.selectors[i] = phRect(8, 196 + 24 * i, 22, 20);
        f.checkboxes[i] = phRect(34, 199 + 24 * i, 14, 14);
    }
    // Centres the two lower rows in the space right of the checkboxes. 354 is the sum of the four
    // pill widths and three gaps of 8, and 288 is four knobs of 66 with their gaps. At W 800 the
    // margins are 198 and 231; in a narrow view they drop to 0 and the rows start at 58.
    const double m = std::max(0.0, std::floor((W - 50 - 354) / 2));
    const double k = std::max(0.0, std::floor((W - 50 - 288) / 2));
    f.direction = phRect(58 + m, 198, 98, 28);
    f.speed = phRect(f.direction.maxX() + 8, 198, 82, 28);
    f.channel = phRect(f.speed.maxX() + 8, 198, 82, 28);
    f.invert = phRect(f.channel.maxX() + 8, 198, 68, 28);
    double x = 58 + k;
    for (auto& knob : f.knobs) {
        knob = phRect(x, 230, 66, 66);
        x += 66 + 8;
    }
    return f;
}

std::int64_t clampedSelection(std::int64_t selected, std::int64_t playheadCount) {
    // With no playheads the upper limit is 0 rather than -1; a selection of 3 among two playheads
    // becomes 1.
    return std::min(std::max<std::int64_t>(playheadCount - 1, 0), selected);
}
std::int64_t directionItem(std::int64_t d) {
    return std::clamp<std::int64_t>(d, 0, kDirectionItems - 1);
}
std::int64_t speedItem(std::int64_t s) {
    return std::clamp<std::int64_t>(s, 0, kSpeedItems - 1);
}
std::int64_t channelItem(std::uint8_t c) {
    return std::min<std::int64_t>(c, kChannelItems - 1);
}

std::int64_t bpmShown(double bpm) {
    // A tempo that the conversion cannot turn into an integer is shown as 0.
    return safe::roundToInt(bpm).value_or(0);
}

double startKnobUpper(std::int64_t lengthBars) {
    // Saturating: a stored length far out of range must not overflow.
    const std::int64_t bars = std::clamp<std::int64_t>(lengthBars, -1'000'000, 1'000'000);
    // The last step at 16 steps a bar: 4 bars give 63. Zero or negative lengths give 1, so the
    // knob's upper end stays above zero.
    return static_cast<double>(std::max<std::int64_t>(1, bars * 16 - 1));
}

SelectorLook selectorLook(ui::Color c, bool selected, bool enabled) {
    SelectorLook look;
    // A selected button keeps its white tint even when disabled; only the weaker background, 0.3
    // instead of 0.8, shows the difference.
    look.tint = selected ? ui::Color::white() : c.withAlpha(enabled ? 1.0 : 0.4);
    const double a = selected ? (enabled ? 0.8 : 0.3) : (enabled ? 0.15 : 0.05);
    look.background = c.withAlpha(a);
    return look;
}

PlayheadsSequenceData withAddedNote(PlayheadsSequenceData pattern, const PlayheadsNoteData& note) {
    pattern.notes.push_back(note);
    pianoroll::sortNotesByStartStep(pattern.notes);
    return pattern;
}

Duplicated withDuplicatedNotes(PlayheadsSequenceData pattern, const std::set<UUID>& ids, std::int64_t stepDelta,
                               std::int64_t pitchDelta) {
    Duplicated out;
    const std::int64_t lastStart = std::max<std::int64_t>(0, pattern.lengthBars * 16 - 1);
    // The count is taken before copies are appended, so the loop visits the original notes only.
    const std::size_t n = pattern.notes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const PlayheadsNoteData note = pattern.notes[i];
        if (!ids.count(note.id)) continue;
        PlayheadsNoteData copy = note;
        copy.id = UUID::random();
        // The sum is clamped before it is narrowed to a byte: pitch 120 moved up by 12 becomes
        // 127.
        copy.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(note.pitch + pitchDelta, 0, 127));
        // Each copy is clamped on its own, so spacing can be lost at the end: in 4 bars, starts 60
        // and 62 moved by 16 both land on 63.
        copy.startStep = std::clamp<std::int64_t>(note.startStep + stepDelta, 0, lastStart);
        copy.durationSteps = std::max<std::int64_t>(note.durationSteps, 1);
        // Sorting mixes the copies with the originals, so these ids are how a caller can tell them
        // apart.
        out.newIDs.insert(copy.id);
        pattern.notes.push_back(copy);
    }
    pianoroll::sortNotesByStartStep(pattern.notes);
    out.pattern = std::move(pattern);
    return out;
}

PlayheadsSequenceData withoutNotes(PlayheadsSequenceData pattern, const std::set<UUID>& ids) {
    // Removing notes keeps the order of the rest, so no new sort is needed; ids that match no note
    // have no effect.
    std::erase_if(pattern.notes, [&](const PlayheadsNoteData& n) { return ids.count(n.id) > 0; });
    return pattern;
}

std::vector<Cursor> playheadCursors(const CursorInput& in, double gridLeft, double gridRight, double stepWidth) {
    std::vector<Cursor> out;
    if (!in.running) return out;
    const std::int64_t count = std::clamp<std::int64_t>(in.playheadCount, 0, 4);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (k >= in.enabled.size() || !in.enabled[k] || !in.positions[k]) continue;
        const double x = gridLeft + *in.positions[k] * stepWidth;
        // Both grid edges count as inside, and a cursor beyond them is left out rather than held
        // at the edge. The index goes along with x because skipped playheads make the list shorter
        // than the count.
        if (x >= gridLeft && x <= gridRight) out.push_back({k, x});
    }
    return out;
}

int wheelRows(double deltaY) {
    // Movements up to 0.1 are ignored, and the negated test also turns a NaN into 0. Anything
    // larger moves at least one row: 0.5 gives 1, -2.7 gives -2, and the clamp limits 5000 to 1000
    // before the cast.
    if (!(std::abs(deltaY) > 0.1)) return 0;
    const double t = std::trunc(std::clamp(deltaY, -1000.0, 1000.0));
    if (deltaY > 0) return std::max(1, static_cast<int>(t));
    return std::min(-1, static_cast<int>(t));
}

}  // namespace qv::ph
