/*
 * Draws the message table's rows and cells through a Painter and picks the cell for a column. The
 * pool looks up the row, refills the one cell it keeps for that column and returns a pointer to
 * it; its draw() forwards to that cell. The data cell branches on the status byte, and kinds with
 * several parts place them from left to right, pill, level bar, then value. Since rows share the
 * cells, a cell has to be drawn before the pool is asked for the same column again.
 */
#include "kestrul/ui/KSMessageTableCells.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrul/ui/KSColors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::kestrul {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Painter;
using ui::Path;
using ui::Rect;
using ui::Size;

namespace {

constexpr Font kCellTextFont = Font::monospaced(11);
constexpr Font kCellBadgeFont = Font::system(11, FontWeight::semibold);
constexpr double kBarWidth = 44;
constexpr double kPillHeight = 18;
// The selected row's grey, the lightest a row takes.
constexpr Color kSelectionGrey = grey(0.22);

void fillRounded(Painter& p, Rect r, double radius, Color c) {
    p.fillPath(Path().addRoundedRect(r, radius, radius), c);
}

bool isChannelVoice(std::uint8_t s) {
    return s >= 0x80 && s <= 0xEF;
}

}  // namespace

void KSRowView::drawBackground(Painter& p, Rect r) const {
    p.fillRect(r, grey(isEven ? 0.09 : 0.108));
}

void KSRowView::drawSelection(Painter& p, Rect r) const {
    p.fillRect(r, kSelectionGrey);
}

void KSTextCell::draw(Painter& p, Size bounds) const {
    if (text.empty()) return;
    const double h = ui::Fonts::lineHeight(font);
    ui::TextOptions options;
    options.alignment = alignment;
    options.truncation = ui::Truncation::tail;
    // The 12 points taken off are the 8 before the text and the 4 after it; the max keeps the
    // width from going negative in a cell narrower than that.
    p.drawText(text, {{8, (bounds.height - h) / 2}, {std::max(bounds.width - 12, 0.0), h}}, font, color, options);
}

// The translucent fill is flattened over the selection grey first, so contrast is measured against
// what lies behind the letters on a selected row, not against the fill alone.
Color textOnFill(Color color, Color fill) {
    // A light text that reads over the lightest row reads over the darker ones.
    return ui::readableTint(color, ui::composited(fill, kSelectionGrey), ui::kDrawnTextContrast);
}

KSTypeBadgeCell::KSTypeBadgeCell() : color(ui::Theme::label()) {}

void KSTypeBadgeCell::draw(Painter& p, Size bounds) const {
    if (text.empty()) return;
    const double tw = ui::Fonts::textWidth(text, kCellBadgeFont);
    const double th = ui::Fonts::lineHeight(kCellBadgeFont);
    // Leaves 2 points free on each side, so a 30-point cell cuts the badge to 26. The 12 added to
    // the text width is 6 points of padding per side, which puts the text at x 8.
    const double w = std::min(bounds.width - 4, tw + 12);
    const double h = th + 4;
    const double y = (bounds.height - h) / 2;
    const Color fill = color.withAlpha(0.15);
    fillRounded(p, {{2, y}, {w, h}}, 4, fill);
    // The text is drawn in full, also when the badge is cut.
    p.drawText(text, {{8, y + 2}, {tw, th}}, kCellBadgeFont, textOnFill(color, fill));
}

std::string realTimeSymbol(std::uint8_t status) {
    switch (status) {
        case 0xF8:
            return "\u25CF";
        case 0xFA:
            return "\u25B6";
        case 0xFB:
            return "\u23E9";
        case 0xFC:
            return "\u25A0";
        case 0xFE:
            return "~";
        case 0xFF:
            return "\u26A1";
        default:
            return {};
    }
}

double KSRichDataCell::drawText(Painter& p, Size b, const std::string& text, Color color, double x) const {
    const double tw = ui::Fonts::textWidth(text, kCellTextFont);
    const double th = ui::Fonts::lineHeight(kCellTextFont);
    p.drawText(text, {{x, (b.height - th) / 2}, {tw, th}}, kCellTextFont, color);
    return x + tw;
}

double KSRichDataCell::drawValueText(Painter& p, Size b, const std::string& text, double x) const {
    return drawText(p, b, text, grey(0.8), x);
}

void KSRichDataCell::draw(Painter& p, Size b) const {
    p.fillRect({{0, 0}, b}, Color::clear());
    if (!msg) return;
    const std::uint8_t s = msg->s0;
    // The order of these tests matters: 0xF8 and up would also pass the last one, so it is caught
    // before it, which leaves 0xF1 to 0xF7 for the plain data text. A status below 0x80 matches no
    // branch and the cell stays clear.
    if (isChannelVoice(s)) {
        drawChannelMessage(p, b, *msg);
    } else if (s == 0xF0) {
        drawText(p, b, "SysEx", ui::Theme::systemBlue(), 4);
    } else if (s >= 0xF8) {
        drawRealTime(p, b, *msg);
    } else if (s >= 0xF1) {
        drawText(p, b, dataText(*msg), ui::Theme::label(), 4);
    }
}

void KSRichDataCell::drawChannelMessage(Painter& p, Size b, const KSMessage& m) const {
    switch (m.s0 & 0xF0) {
        case 0x80:
        case 0x90:
            drawNote(p, b, m);
            break;
        case 0xA0:
            drawPolyPressure(p, b, m);
            break;
        case 0xB0:
            drawControlChange(p, b, m);
            break;
        case 0xC0:
            drawProgramChange(p, b, m);
            break;
        case 0xD0:
            drawChannelPressure(p, b, m);
            break;
        // Reached for 0xE0 alone, as draw() passes on just 0x80 to 0xEF.
        default:
            drawPitchBend(p, b, m);
            break;
    }
}

// The width includes 6 points of padding per side, so a pill capped at 130 leaves its label 118,
// cut at the tail. Callers place the level bar from the returned width, so it has to be the capped
// one.
double KSRichDataCell::drawPill(Painter& p, Size b, const std::string& label, double cap, Color color) const {
    const double lw = ui::Fonts::textWidth(label, kCellBadgeFont);
    const double lh = ui::Fonts::lineHeight(kCellBadgeFont);
    const double w = std::min(lw + 12, cap);
    const double y0 = (b.height - kPillHeight) / 2;
    const Color fill = color.withAlpha(0.18);
    fillRounded(p, {{4, y0}, {w, kPillHeight}}, 4, fill);
    ui::TextOptions options;
    options.truncation = ui::Truncation::tail;
    p.drawText(label, {{10, y0 + (kPillHeight - lh) / 2}, {w - 12, lh}}, kCellBadgeFont, textOnFill(color, fill),
               options);
    return w;
}

void KSRichDataCell::drawLevelBar(Painter& p, Size b, double x, int value, Color color) const {
    const double y = (b.height - 6) / 2;
    fillRounded(p, {{x, y}, {kBarWidth, 6}}, 3, ui::Theme::quaternaryLabel());
    const double v = value / 127.0;
    // A fill of half a point or less is skipped: value 1 gives 1 / 127 * 44 = 0.35 and draws
    // nothing, value 2 gives 0.69 and does. From 127 up the fill stops at the full 44.
    if (v >= 1 || v * kBarWidth > 0.5) fillRounded(p, {{x, y}, {v >= 1 ? kBarWidth : v * kBarWidth, 6}}, 3, color);
}

void KSRichDataCell::drawNote(Painter& p, Size b, const KSMessage& m) const {
    // By MIDI convention a 0x90 with velocity 0 is a note-off, so it gets the same faded pill and
    // bar as a 0x80.
    const bool on = (m.s0 & 0xF0) == 0x90 && m.d2 > 0;
    const Color c = pitchClassColor(m.d1);
    const double w = drawPill(p, b, noteName(m.d1), 70, on ? c : c.withAlpha(0.5));
    const double barX = 4 + w + 6;
    drawLevelBar(p, b, barX, m.d2, c.withAlpha(on ? 0.75 : 0.3));
    drawValueText(p, b, "Vel " + std::to_string(m.d2), barX + kBarWidth + 4);
}

void KSRichDataCell::drawPolyPressure(Painter& p, Size b, const KSMessage& m) const {
    const Color c = roleColor(ActivityAccentRole::aftertouch);
    const double w = drawPill(p, b, noteName(m.d1), 70, c);
    const double barX = 4 + w + 6;
    drawLevelBar(p, b, barX, m.d2, c.withAlpha(0.6));
    drawValueText(p, b, std::to_string(m.d2), barX + kBarWidth + 4);
}

void KSRichDataCell::drawControlChange(Painter& p, Size b, const KSMessage& m) const {
    const Color c = roleColor(ActivityAccentRole::cc);
    const double w = drawPill(p, b, ccName(m.d1, true), 130, c);
    const double barX = 4 + w + 6;
    drawLevelBar(p, b, barX, m.d2, c.withAlpha(0.6));
    drawValueText(p, b, "Val " + std::to_string(m.d2), barX + kBarWidth + 4);
}

void KSRichDataCell::drawProgramChange(Painter& p, Size b, const KSMessage& m) const {
    drawPill(p, b, "Pgm " + std::to_string(m.d1), 70, roleColor(ActivityAccentRole::programChange));
}

void KSRichDataCell::drawChannelPressure(Painter& p, Size b, const KSMessage& m) const {
    // The pressure sits in the first data byte, and there is no pill, so the bar starts at 4 and
    // the value at 4 + 44 + 4 = 52.
    drawLevelBar(p, b, 4, m.d1, roleColor(ActivityAccentRole::aftertouch).withAlpha(0.6));
    drawValueText(p, b, std::to_string(m.d1), 52);
}

void KSRichDataCell::drawPitchBend(Painter& p, Size b, const KSMessage& m) const {
    const Color bar = roleColor(ActivityAccentRole::pitchBend).withAlpha(0.7);
    // Two 7-bit halves, the low one first, with the centre at 8192: bytes 0 and 64 give 64 << 7 =
    // 8192, so c is 0.
    const int value = m.d1 | (m.d2 << 7);
    const int c = value - 8192;
    const double n = c / 8192.0;
    const double y = (b.height - 6) / 2;
    fillRounded(p, {{4, y}, {kBarWidth, 6}}, 3, bar.withAlpha(0.15));
    p.fillRect({{25.5, y - 1}, {1, 8}}, bar.withAlpha(0.4));
    const double magnitude = std::abs(n);
    const double w = magnitude > 1 ? 22 : 22 * magnitude;
    // The track spans 4 to 48 with its middle at 26. An upward bend grows right from there; a
    // downward one starts w further left, so -8192 gives w = 22 and fills 4 to 26. A bend of half
    // a point or less shows the centre mark alone.
    if (magnitude > 1 || w > 0.5) fillRounded(p, {{n >= 0 ? 26 : 26 - w, y}, {w, 6}}, 3, bar);
    drawValueText(p, b, (value > 8192 ? "+" : "") + std::to_string(c), 52);
}

void KSRichDataCell::drawRealTime(Painter& p, Size b, const KSMessage& m) const {
    drawText(p, b, realTimeSymbol(m.s0) + " " + typeName(m), ui::Theme::tertiaryLabel(), 4);
}

// Hands out the same object each time, so a second call changes the stripe of a reference still
// held from the first.
KSRowView& KSMessageCellPool::rowView(int row) {
    row_.isEven = row % 2 == 0;
    return row_;
}

std::optional<KSMessageCellPool::Cell> KSMessageCellPool::cell(const std::string& columnId,
                                                               const std::vector<KSMessage>& rows, int row,
                                                               std::string* identifier) {
    // A negative row is turned away before the cast to an unsigned index.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return std::nullopt;
    const KSMessage& m = rows[static_cast<std::size_t>(row)];
    auto named = [identifier](const char* id) {
        if (identifier) *identifier = id;
    };
    if (columnId == "time") {
        named(kTimeCellIdentifier);
        time_.text = formatTimestamp(m.ts);
        time_.font = Font::monospaced(11);
        time_.color = grey(0.85);
        time_.alignment = ui::TextAlignment::left;
        return Cell{&time_};
    }
    if (columnId == "type") {
        named(kBadgeCellIdentifier);
        badge_.text = typeName(m);
        badge_.color = toColor(messageTypeColor(m));
        return Cell{&badge_};
    }
    if (columnId == "ch") {
        named(kChannelCellIdentifier);
        // The low nibble 0 to 15 is shown as channel 1 to 16, so 0x93 shows 4.
        channel_.text = isChannelVoice(m.s0) ? std::to_string((m.s0 & 0x0F) + 1) : "-";
        channel_.font = Font::monospaced(11, FontWeight::medium);
        channel_.color = Color::white();
        channel_.alignment = ui::TextAlignment::center;
        return Cell{&channel_};
    }
    if (columnId == "data") {
        named(kDataCellIdentifier);
        data_.msg = m;
        return Cell{&data_};
    }
    if (columnId == "raw") {
        named(kRawCellIdentifier);
        raw_.text = hexText(m);
        raw_.font = Font::monospaced(10);
        raw_.color = Color::rgb(1.0, 0.78, 0.35);
        raw_.alignment = ui::TextAlignment::right;
        return Cell{&raw_};
    }
    return std::nullopt;
}

void KSMessageCellPool::draw(const Cell& cell, Painter& p, Size bounds) {
    std::visit([&](auto* c) { c->draw(p, bounds); }, cell);
}

}  // namespace qv::kestrul
