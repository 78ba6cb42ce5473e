/*
 * Paints one row of the message table, column by column. MessageTableCellSet::draw picks the cell
 * for the column, loads it from the message and draws it at once; the same cell objects serve row
 * after row, so whatever a cell shows must be set before each draw. Plain columns get their string
 * from columnText, while the data column goes through RichDataCell to a DataPainter made for that
 * one call, which branches on the message type. Text colours are adjusted to the row's surface
 * before they reach the painter. The attribute caches are shared by the whole process and take no
 * lock, so drawing belongs on one thread.
 */
#include "Quorvane/monitor/view/MessageTableCells.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/Messages.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"

namespace qv {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Painter;
using ui::Rect;
using ui::Size;

namespace {

// The Part's geometry is y-up; the painter's is y-down. One flip per rectangle.
struct UpCanvas {
    Painter& p;
    double height;
    Color surface;  // opaque: what the cell's texts must read on

    // In a cell 24 high, a y-up box at y = 0 with height 8 lands at 24 - 0 - 8 = 16. A vertically
    // centred box maps onto itself.
    Rect down(Rect up) const { return {{up.origin.x, height - up.origin.y - up.size.height}, up.size}; }
    void fillRounded(Rect up, double radius, Color c) const { p.fillRoundedRect(down(up), radius, c); }
    void fill(Rect up, Color c) const { p.fillRect(down(up), c); }
    // A text on the cell's surface, or on a translucent `fill` laid over it.
    void text(const std::string& t, Rect up, const TextAttributes& a, Color fill = Color::clear()) const {
        // The fill is blended over the surface first, so the text colour is chosen against what is
        // really behind the glyphs; the default clear fill leaves the plain surface.
        p.drawText(t, down(up), a.font, ui::monitorText::rowText(a.color, ui::composited(fill, surface)), a.options);
    }
};

// The descender is stored negative, as the y-up convention has it; CenteredTextCell::draw relies
// on that sign when it subtracts it.
TextAttributes makeAttributes(const Font& font, Color color, bool truncateTail) {
    TextAttributes a;
    a.font = font;
    a.color = color;
    if (truncateTail) a.options.truncation = ui::Truncation::tail;
    a.lineHeight = ui::Fonts::lineHeight(font);
    a.descender = -ui::Fonts::descent(font);
    return a;
}

// A small process-wide cache that never evicts: the table uses a few fixed
// fonts and colours.
template <typename Key>
const TextAttributes& cached(std::vector<std::pair<Key, TextAttributes>>& cache, const Key& key, const Font& font,
                             Color color, bool truncateTail) {
    // The key must cover everything that varies between entries, since a hit ignores the other
    // arguments. The returned reference points into the vector, and a later miss may move the
    // entries, so use it up before the next lookup in the same cache.
    for (const auto& [k, a] : cache) {
        if (k == key) return a;
    }
    cache.emplace_back(key, makeAttributes(font, color, truncateTail));
    return cache.back().second;
}

constexpr Font kBadgeFont = Font::system(13, FontWeight::semibold);
constexpr Font kValueFont = Font::monospaced(13);
// pitchBend has numbers derived from this width written out: half of it (28), the bar's centre (4
// + 28 = 32) and the text start (4 + 56 + 6 = 66, also used for channel pressure). Change them
// together.
constexpr double kBarWidth = 56;

template <typename T>
const T* exactly(const Message& m) {
    // Also matches classes derived from T, so where one message type derives from another, the
    // order of the tests in the callers decides.
    return dynamic_cast<const T*>(&m);
}

// The building blocks of the data cell. Each returns where the next element starts.
struct DataPainter {
    UpCanvas c;
    double W;
    double H;

    // The text gets 7 of padding on each side and the badge begins at x = 4. A text 40 wide makes
    // a badge of 54 and returns 4 + 54 + 8 = 66. Past the cap the badge stops growing and the text
    // is cut at its tail.
    double badge(const std::string& t, Color color, double cap) const {
        const TextAttributes& a = RichDataCell::badgeAttributes(color);
        const double tw = ui::Fonts::textWidth(t, a.font);
        const double th = a.lineHeight;
        const double w = std::min(cap, tw + 14);
        const double y = (H - 22) / 2;
        const Color fill = color.withAlpha(0.15);
        c.fillRounded({{4, y}, {w, 22}}, 5, fill);
        c.text(t, {{11, y + (22 - th) / 2}, {w - 14, th}}, a, fill);
        return 4 + w + 8;
    }
    // Returns the end of the track, not of the fill, so the number beside it stays put as v
    // changes. Values of 1 and above fill the track.
    double bar(double x, double v, Color fill) const {
        const double y = (H - 8) / 2;
        c.fillRounded({{x, y}, {kBarWidth, 8}}, 4, ui::Theme::quaternaryLabel());
        const double width = v >= 1 ? kBarWidth : v * kBarWidth;
        // Skips slivers: a value of 1 out of 127 gives 0.44 and shows the bare track, while 2
        // gives 0.88 and is drawn.
        if (width > 0.5) c.fillRounded({{x, y}, {width, 8}}, 4, fill);
        return x + kBarWidth + 6;
    }
    // The box is exactly as wide as the measured text, and textAttributes sets no truncation, so a
    // long value is not shortened here.
    void valueText(const std::string& t, double x) const {
        const TextAttributes& a = RichDataCell::textAttributes(ui::Theme::secondaryLabel());
        c.text(t, {{x, (H - a.lineHeight) / 2}, {ui::Fonts::textWidth(t, a.font), a.lineHeight}}, a);
    }
    void plainText(const std::string& t, Color color) const {
        const TextAttributes& a = RichDataCell::textAttributes(color);
        c.text(t, {{4, (H - a.lineHeight) / 2}, {ui::Fonts::textWidth(t, a.font), a.lineHeight}}, a);
    }
    // d1 holds the low seven bits and d2 the high ones, with 8192 as the centre: (0, 64) gives 0,
    // (127, 127) gives +8191 and (0, 0) gives -8192.
    void pitchBend(std::uint8_t d1, std::uint8_t d2) const {
        const int b = d2 * 128 + d1 - 8192;
        const double n = b / 8192.0;
        const Color color = roleColor(ActivityAccentRole::pitchBend);
        const double y = (H - 8) / 2;
        c.fillRounded({{4, y}, {kBarWidth, 8}}, 4, color.withAlpha(0.15));
        c.fill({{31.5, y - 1}, {1, 10}}, color.withAlpha(0.4));
        // The limit matters for data bytes above 127, which would push n past 1 and the fill out
        // of the track.
        const double width = std::abs(n) > 1 ? 28 : std::abs(n) * 28;
        if (width > 0.5) {
            // Downward bends grow leftwards from the centre at 32: b = -4096 gives a width of 14
            // starting at x = 18.
            const double x = n >= 0 ? 32 : 32 - width;
            c.fillRounded({{x, y}, {width, 8}}, 4, color.withAlpha(0.7));
        }
        valueText(b > 0 ? "+" + std::to_string(b) : std::to_string(b), 66);
    }

    void voice(const VoiceMessage& m) const {
        const auto [d1, d2] = m.dataBytes();
        const std::uint8_t status = m.statusByte();
        if (status >= 0xF0) return;
        // The low four bits carry the channel and are masked off, so 0x93 is handled as 0x90.
        switch (status & 0xF0) {
            case 0x80:
            case 0x90: {
                // In MIDI a note-on with velocity 0 is a note-off, so it gets the same faded badge
                // and bar as 0x80; typeBadgeColor follows the same rule.
                const bool on = (status & 0xF0) == 0x90 && d2 > 0;
                const Color note = noteColor(d1);
                const double x = badge(noteNameText(d1), on ? note : note.withAlpha(0.5), 90);
                const double next = bar(x, d2 / 127.0, note.withAlpha(on ? 0.75 : 0.3));
                valueText("Vel " + std::to_string(d2), next);
                return;
            }
            case 0xA0: {
                const Color color = roleColor(ActivityAccentRole::aftertouch);
                const double x = badge(noteNameText(d1), color, 90);
                valueText(std::to_string(d2), bar(x, d2 / 127.0, color.withAlpha(0.6)));
                return;
            }
            case 0xB0: {
                const Color color = roleColor(ActivityAccentRole::cc);
                const double x = badge(ccDisplayName(d1), color, 160);
                valueText("Val " + std::to_string(d2), bar(x, d2 / 127.0, color.withAlpha(0.6)));
                return;
            }
            case 0xC0:
                // The number is shown as sent, counted from 0.
                badge("Pgm " + std::to_string(d1), roleColor(ActivityAccentRole::programChange), 90);
                return;
            case 0xD0:
                // Channel pressure has a single data byte and no badge, so the bar starts at the
                // left margin and would return 66, the x used below.
                bar(4, d1 / 127.0, roleColor(ActivityAccentRole::aftertouch).withAlpha(0.6));
                valueText(std::to_string(d1), 66);
                return;
            case 0xE0:
                pitchBend(d1, d2);
                return;
            default:
                return;
        }
    }

    // The first matching type wins and returns; a message that matches none leaves the cell
    // without content.
    void message(const Message& m) const {
        if (const auto* v = exactly<VoiceMessage>(m)) return voice(*v);
        if (const auto* n = exactly<NRPNMessage>(m)) {
            // Keep this choice in step with typeBadgeColor, so the type and data columns of a row
            // agree.
            const Color color = roleColor(n->isRPN() ? ActivityAccentRole::pitchBend : ActivityAccentRole::cc);
            const double x = badge("Param " + std::to_string(n->paramNumber()), color, 120);
            // Assembled from fewer than 4 messages the value is 7-bit, and the
            // bar follows that count even when the value is larger.
            const double scale = n->rawMessages().size() < 4 ? 127.0 : 16383.0;
            // Four raw messages with value 8192 fill about half the bar. With three, the same
            // value exceeds the 127 scale and bar caps it at full width, while the text still
            // reads 8192.
            valueText("Val " + std::to_string(n->value()), bar(x, n->value() / scale, color.withAlpha(0.6)));
            return;
        }
        if (const auto* s = exactly<SystemExclusiveMessage>(m)) {
            const Bytes raw = s->fullData();
            const double x = badge(sysExManufacturerName(raw), roleColor(ActivityAccentRole::sysEx), 140);
            // The count comes from the message's own received length rather than from raw.size().
            valueText(std::to_string(s->receivedDataLength()) + " bytes", x);
            return;
        }
        if (const auto* r = exactly<SystemRealTimeMessage>(m)) {
            plainText(realTimeText(r->type()), ui::Theme::tertiaryLabel());
            return;
        }
        if (const auto* s = exactly<SystemCommonMessage>(m)) {
            plainText(systemCommonDetailText(*s), ui::Theme::label());
            return;
        }
        if (const auto* i = exactly<InvalidMessage>(m)) {
            std::string text;
            for (const auto& byte : hexByteStrings(i->rawData())) {
                if (!text.empty()) text += ' ';
                text += byte;
            }
            plainText(text, ui::monitorText::invalidBytes());
            return;
        }
        if (exactly<ValueUpdateMessage>(m)) {
            // The shared formatting: whole numbers as integers, the rest (NaN
            // and infinities included) with "%.1f".
            plainText(messageDetailText(m), ui::Theme::systemBlue());
        }
    }

    static std::string realTimeText(SystemRealTimeType type) {
        // There is no default case, so compilers can warn when a new enumerator lacks a text; the
        // return after the switch covers values outside the enumeration.
        switch (type) {
            case SystemRealTimeType::clock:
                return "\u25CF Clock";
            case SystemRealTimeType::start:
                return "\u25B6 Start";
            case SystemRealTimeType::continueMsg:
                return "\u23E9 Continue";
            case SystemRealTimeType::stop:
                return "\u25A0 Stop";
            case SystemRealTimeType::activeSense:
                return "~ Active Sense";
            case SystemRealTimeType::systemReset:
                return "\u26A1 System Reset";
        }
        return {};
    }
};

}  // namespace

Color toColor(RGBColor c) {
    return Color::rgb(c.red, c.green, c.blue, c.alpha);
}

Color roleColor(ActivityAccentRole role) {
    return toColor(rgb(appColor(role)));
}

// C++ remainders keep the sign of the dividend, hence the second step: -1 % 12 is -1, then 11.
// Octaves share a colour, so 60 and 72 both give index 0.
Color noteColor(int note) {
    return toColor(rgb(AppPalette::colorForIndex(((note % 12) + 12) % 12)));
}

Color typeBadgeColor(const Message& message) {
    if (const auto* n = exactly<NRPNMessage>(message)) {
        return roleColor(n->isRPN() ? ActivityAccentRole::pitchBend : ActivityAccentRole::cc);
    }
    if (const auto* v = exactly<VoiceMessage>(message)) {
        const std::uint8_t status = v->statusByte();
        if (status >= 0xF0) return ui::Theme::label();
        switch (status & 0xF0) {
            case 0x90:
                // Velocity 0 falls through to the note-off colour.
                if (v->dataBytes()[1] > 0) return roleColor(ActivityAccentRole::noteOn);
                [[fallthrough]];
            case 0x80:
                return roleColor(ActivityAccentRole::noteOff).withAlpha(0.6);
            case 0xA0:
            case 0xD0:
                return roleColor(ActivityAccentRole::aftertouch);
            case 0xB0:
                return roleColor(ActivityAccentRole::cc);
            case 0xC0:
                return roleColor(ActivityAccentRole::programChange);
            case 0xE0:
                return roleColor(ActivityAccentRole::pitchBend);
            default:
                return ui::Theme::label();
        }
    }
    if (exactly<SystemExclusiveMessage>(message)) return roleColor(ActivityAccentRole::sysEx);
    if (exactly<SystemCommonMessage>(message)) return roleColor(ActivityAccentRole::systemCommon);
    if (exactly<SystemRealTimeMessage>(message)) return roleColor(ActivityAccentRole::systemRealTime);
    if (exactly<InvalidMessage>(message)) return ui::Theme::systemRed().withAlpha(0.5);
    if (exactly<ValueUpdateMessage>(message)) return ui::Theme::systemBlue();
    return ui::Theme::label();
}

// --- CenteredTextCell ----------------------------------------------------------

const TextAttributes& CenteredTextCell::attributes(const AttrKey& key) {
    // Shared by all instances of the cell, and keyed on font and colour because columns use
    // different fonts.
    static std::vector<std::pair<AttrKey, TextAttributes>> cache;
    return cached(cache, key, key.font, key.color, true);
}

CenteredTextCell::CenteredTextCell() : color(ui::Theme::label()) {}

// Returns whether anything changed, so a caller can skip a redraw. MessageTableCellSet ignores the
// result, as it draws straight afterwards.
bool CenteredTextCell::configure(const std::string& newText, const Font& newFont, Color newColor) {
    if (text == newText && font == newFont && color == newColor) return false;
    text = newText;
    font = newFont;
    color = newColor;
    return true;
}

void CenteredTextCell::draw(Painter& p, Size bounds) const {
    if (text.empty()) return;
    // With a cell 24 high, a line height of 16 and a descent of 4, the line starts at (24 - 16) /
    // 2 + 4 = 8. The width below is held at 0 or more for columns narrower than both insets.
    const TextAttributes& a = attributes({font, color});
    // This cell is flipped (y-down), unlike the others: the negative descender
    // moves the line down. Read y-up, it lifted every text by twice the descent.
    const double yDown = (bounds.height - a.lineHeight) / 2 - a.descender;
    // Inset as the header's titles are: text that begins at the cell's very
    // edge reads as cut off there (the Time column beside the sidebar).
    p.drawText(text, {{kTextInset, yDown}, {std::max(0.0, bounds.width - 2 * kTextInset), a.lineHeight}}, a.font,
               a.color, a.options);
}

// --- TypeBadgeCell --------------------------------------------------------------

TypeBadgeCell::TypeBadgeCell() : color(ui::Theme::label()), surface(ui::monitorText::evenRow) {}

void TypeBadgeCell::draw(Painter& p, Size bounds) const {
    if (text.empty()) return;
    const double tw = ui::Fonts::textWidth(text, kBadgeFont);
    const double th = ui::Fonts::lineHeight(kBadgeFont);
    // A text 50 wide wants a badge of 66, with 8 on each side. A column 40 wide cuts that to 36,
    // which keeps 2 free at both edges.
    const double w = std::min(bounds.width - 4, tw + 16);
    const double h = th + 4;
    const double y = (bounds.height - h) / 2;
    const UpCanvas c{p, bounds.height, surface};
    const Color fill = color.withAlpha(0.12);
    c.fillRounded({{2, y}, {w, h}}, 5, fill);
    // Drawn in full from x = 10 even when the badge is cut: only the cell's
    // bounds clip it. A faint badge colour (a note-off's) stays faint in the
    // fill; its text is lifted to read on it.
    TextAttributes a;
    // Only the font, colour and options are read by UpCanvas::text, so the line metrics stay
    // unset.
    a.font = kBadgeFont;
    a.color = color;
    c.text(text, {{10, y + 2}, {tw, th}}, a, fill);
}

// --- RichDataCell ---------------------------------------------------------------

RichDataCell::RichDataCell() : surface(ui::monitorText::evenRow) {}

// Compares the pointers, not the contents: an equal message held in another object counts as a
// change.
bool RichDataCell::setMessage(MessagePtr m) {
    if (message == m) return false;
    message = std::move(m);
    return true;
}

// The colour alone is enough as a key because the font is fixed. Tail truncation is on since badge
// caps the width.
const TextAttributes& RichDataCell::badgeAttributes(Color color) {
    static std::vector<std::pair<Color, TextAttributes>> cache;
    return cached(cache, color, kBadgeFont, color, true);
}

const TextAttributes& RichDataCell::textAttributes(Color color) {
    static std::vector<std::pair<Color, TextAttributes>> cache;
    return cached(cache, color, kValueFont, color, false);
}

void RichDataCell::draw(Painter& p, Size bounds) const {
    p.fillRect({{0, 0}, bounds}, Color::clear());
    if (!message) return;
    // The painter is held by reference, so this object must not outlive the call.
    DataPainter{{p, bounds.height, surface}, bounds.width, bounds.height}.message(*message);
}

// --- DarkHeaderCell ---------------------------------------------------------------

void DarkHeaderCell::draw(Painter& p, Rect frame, const std::string& title, const Font& font, Color color) {
    p.fillRect(frame, Color::rgb(kWhite, kWhite, kWhite));
    // All positions are offset by the frame's origin, unlike the cells above, which draw from 0,
    // 0. The inset of 4 on each side comes off the title's width, which never drops below 0.
    const double th = ui::Fonts::lineHeight(font);
    ui::TextOptions options;
    options.truncation = ui::Truncation::tail;
    p.drawText(title,
               {{frame.origin.x + 4, frame.origin.y + (frame.size.height - th) / 2},
                {std::max(0.0, frame.size.width - 8), th}},
               font, color, options);
}

// --- MessageTableCellSet -------------------------------------------------------------

std::string MessageTableCellSet::columnText(int column, const Message& m, const std::optional<MPEZone>& lowerZone,
                                            const std::optional<MPEZone>& upperZone) {
    // Column 4 has no case, as its content is painted by RichDataCell; like an unknown column, it
    // yields an empty string.
    switch (column) {
        case 0:
            return timestampText(m.timeStamp());
        case 1: {
            const auto name = m.originatingEndpointName();
            // The dash stands in for an absent name only; a name that is present but empty stays
            // empty.
            return name ? std::string(*name) : std::string("-");
        }
        case 2:
            // An MPE dimension label for the given zones takes precedence over the general type
            // name.
            if (auto label = mpeDimensionLabel(m, lowerZone, upperZone)) return *label;
            return messageTypeName(m);
        case 3:
            return messageChannelText(m);
        case 5:
            return messageHexText(m);
        default:
            return {};
    }
}

bool MessageTableCellSet::draw(int column, const MessagePtr& message, const std::optional<MPEZone>& lowerZone,
                               const std::optional<MPEZone>& upperZone, Painter& p, Size bounds, Color surface) {
    // False tells the caller that nothing was drawn, here as for an unknown column.
    if (!message) return false;
    // CenteredTextCell paints its colour as given and knows no surface, so the text columns need
    // it adjusted here. The type and data cells receive the surface and adjust their own texts.
    const Color secondary = ui::monitorText::rowText(ui::Theme::secondaryLabel(), surface);
    switch (column) {
        case 0:
            time_.configure(columnText(0, *message, lowerZone, upperZone), Font::monospaced(13), secondary);
            time_.draw(p, bounds);
            return true;
        case 1:
            source_.configure(columnText(1, *message, lowerZone, upperZone), Font::system(13), secondary);
            source_.draw(p, bounds);
            return true;
        case 2:
            type_.text = columnText(2, *message, lowerZone, upperZone);
            type_.color = typeBadgeColor(*message);
            type_.surface = surface;
            type_.draw(p, bounds);
            return true;
        case 3:
            channel_.configure(columnText(3, *message, lowerZone, upperZone), Font::monospaced(13),
                               ui::monitorText::rowText(ui::Theme::label(), surface));
            channel_.draw(p, bounds);
            return true;
        case 4:
            data_.setMessage(message);
            data_.surface = surface;
            data_.draw(p, bounds);
            return true;
        case 5:
            raw_.configure(columnText(5, *message, lowerZone, upperZone), Font::monospaced(12), secondary);
            raw_.draw(p, bounds);
            return true;
        default:
            return false;
    }
}

}  // namespace qv
