/*
 * Turns MIDI messages into the texts, colours and column geometry of a message list, and paints
 * its header and rows. makeRowModel prepares a row's fixed texts and symbolic type colour once;
 * drawRows later resolves that colour and works out the Data and Value texts for the rows it
 * paints. Header painting, divider hit-testing and row painting all take their columns from
 * displayedWidths, so a divider line and its grab zone stay together. No mutable state is kept
 * here: widths, zoom and selection arrive with each call, and the stored widths are expected to
 * number five, with Raw appended as the sixth.
 */
#include "Quorvane/nodeviews/MessageListRowText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <typeinfo>

#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/ValueUpdateMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::messagelistview {
namespace {

template <typename T>
const T* exactly(const Message& m) {
    // The dynamic type must equal T, so an object of a class derived from T gives nullptr, unlike
    // with dynamic_cast. The static_cast relies on this test having passed.
    return typeid(m) == typeid(T) ? static_cast<const T*>(&m) : nullptr;
}

MessageTypeColor roleColor(ActivityAccentRole role, double alpha = 1.0) {
    return {MessageTypeColor::Base::role, role, alpha};
}

ui::Rect insetRect(ui::Rect r, double dx, double dy) {
    // Nothing stops the size from going negative when the rectangle is smaller than twice the
    // inset. The narrowest badge drawRows makes, 20 wide, still leaves 20 - 16 = 4 for text.
    return {{r.origin.x + dx, r.origin.y + dy}, {r.size.width - 2 * dx, r.size.height - 2 * dy}};
}

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// A value update's number: whole numbers of the 64-bit range as such, every
// other value (fractions, NaN, infinities, huge) with one decimal.
std::string valueText(double v) {
    constexpr double lo = -9223372036854775808.0;  // -2^63, exact
    constexpr double hi = 9223372036854775808.0;   // 2^63, just past the range
    // The range test has to come before the cast, because converting an out-of-range double to an
    // integer is undefined. hi is excluded since 2^63 itself does not fit. 3.0 gives "3", while
    // 2.5 fails the floor test and goes on to the decimal form.
    if (std::isfinite(v) && v >= lo && v < hi && std::floor(v) == v)
        return std::to_string(static_cast<std::int64_t>(v));
    // The largest double prints 309 digits before the point, so a sign, ".0" and the terminator
    // still fit.
    char text[400];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The type is read whole: a text wider than its badge gets the largest whole
// size down to 8 that fits, never an ellipsis.
ui::Font fittedBadgeFont(const std::string& text, ui::Font font, double width) {
    while (font.size > 8 && ui::Fonts::textWidth(text, font) > width) font.size = std::floor(font.size - 0.5);
    // The loop also ends at 8 when the text is still too wide, so callers must measure again. A
    // start of 12.5 steps through 12, 11, 10, 9 and 8.
    return font;
}

// The short names the filter panel gives the longest types.
const char* shortTypeName(const std::string& type) {
    // The keys are compared letter for letter with the row's type text, so a type renamed in
    // messageTypeName must be renamed here too or it loses its short form.
    static const std::pair<const char*, const char*> names[] = {{"Song Position", "Song Pos"},
                                                                {"Song Select", "Song Sel"},
                                                                {"Tune Request", "Tune Req"},
                                                                {"System Reset", "Reset"}};
    for (const auto& [full, brief] : names)
        if (type == full) return brief;
    return nullptr;
}

}  // namespace

std::pair<std::string, ui::Font> fittedBadgeText(const std::string& type, const ui::Font& font, double width) {
    const ui::Font whole = fittedBadgeFont(type, font, width);
    // Measured again because fittedBadgeFont may have stopped at its lower limit without the text
    // fitting.
    if (ui::Fonts::textWidth(type, whole) <= width) return {type, whole};
    // The short name starts over from the full font size, so it can end up larger than the 8 at
    // which the whole name failed.
    if (const char* brief = shortTypeName(type)) return {brief, fittedBadgeFont(brief, font, width)};
    // A type without a short name keeps its whole text at the smallest size, even though it is
    // wider than the badge.
    return {type, whole};
}

ui::Color MessageTypeColor::color() const {
    // The symbolic colour is resolved at call time, so a row built earlier picks up the palette
    // and theme in force when it is drawn.
    switch (base) {
        case Base::role: {
            const RGBColor c = rgb(appColor(role));
            return ui::Color::rgb(c.red, c.green, c.blue, alpha);
        }
        case Base::label:
            // The label colour's own alpha is multiplied in rather than replaced, so a translucent
            // label stays translucent at alpha 1.
            return ui::Theme::label().withAlpha(alpha * ui::Theme::label().alpha);
        case Base::red:
            return ui::Theme::systemRed().withAlpha(alpha);
        case Base::blue:
            return ui::Theme::systemBlue().withAlpha(alpha);
    }
    return {};
}

MessageTypeColor messageTypeColor(const Message& m) {
    using Base = MessageTypeColor::Base;
    // An NRPN message is coloured like the messages it resembles: registered parameters as pitch
    // bend, the others as control changes.
    if (const auto* nrpn = exactly<NRPNMessage>(m))
        return roleColor(nrpn->isRPN() ? ActivityAccentRole::pitchBend : ActivityAccentRole::cc);
    if (const auto* voice = exactly<VoiceMessage>(m)) {
        const std::uint8_t kind = m.statusByte() & 0xF0;
        const std::uint8_t velocity = voice->dataBytes()[1];
        // Status bytes from 0xF0 up are mapped to 0 so that they reach the default label colour,
        // as do values below 0x80, whose high nibble matches no case.
        switch (m.statusByte() >= 0xF0 ? 0 : kind) {
            case 0x90:
                // A note-on with velocity 0 means note-off in MIDI, so it takes the faded note-off
                // colour although its status is 0x9n.
                return velocity != 0 ? roleColor(ActivityAccentRole::noteOn)
                                     : roleColor(ActivityAccentRole::noteOff, 0.6);
            case 0x80:
                return roleColor(ActivityAccentRole::noteOff, 0.6);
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
                return {Base::label};
        }
    }
    if (exactly<SystemExclusiveMessage>(m)) return roleColor(ActivityAccentRole::sysEx);
    if (exactly<SystemCommonMessage>(m)) return roleColor(ActivityAccentRole::systemCommon);
    if (exactly<SystemRealTimeMessage>(m)) return roleColor(ActivityAccentRole::systemRealTime);
    // The role plays no part in a red colour, but the defaulted operator== still compares it, so
    // two such colours are equal only when their roles match as well.
    if (exactly<InvalidMessage>(m)) return {Base::red, ActivityAccentRole::noteOn, 0.5};
    if (exactly<ValueUpdateMessage>(m)) return {Base::blue};
    return {Base::label};
}

std::pair<std::string, std::string> messageDataPair(const Message& m) {
    // A voice message whose status lies outside 0x80 to 0xEF skips this block and ends in the
    // detail-text split at the bottom.
    if (const auto* voice = exactly<VoiceMessage>(m); voice && m.statusByte() >= 0x80 && m.statusByte() <= 0xEF) {
        const auto [d1, d2] = voice->dataBytes();
        switch (m.statusByte() & 0xF0) {
            case 0x80:
            case 0x90:
                return {noteNameText(d1), "vel:" + std::to_string(d2)};
            case 0xA0:
                return {noteNameText(d1), "aft:" + std::to_string(d2)};
            case 0xB0:
                return {ccDisplayName(d1), "val:" + std::to_string(d2)};
            case 0xC0:
                return {"program", std::to_string(d1)};
            case 0xD0:
                return {"pressure", std::to_string(d1)};
            default:
                // The second byte holds the high seven bits, and 8192 is the centre: bytes 0 and
                // 64 give 64 * 128 - 8192 = 0, and 127 and 127 give 8191.
                return {"bend", std::to_string(int(d2) * 128 + int(d1) - 8192)};
        }
    }
    if (const auto* nrpn = exactly<NRPNMessage>(m))
        return {"param:" + std::to_string(nrpn->paramNumber()), "val:" + std::to_string(nrpn->value())};
    if (const auto* sysex = exactly<SystemExclusiveMessage>(m)) {
        const auto raw = sysex->fullData();
        return {sysExManufacturerName(raw), std::to_string(sysex->receivedDataLength()) + "b"};
    }
    if (const auto* value = exactly<ValueUpdateMessage>(m)) return {"value", valueText(value->value())};
    // The rest splits its detail text at the first space.
    const std::string detail = messageDetailText(m);
    // Only the first space splits, so "F4 01 02" becomes "F4" and "01 02". A detail without a
    // space goes whole into Data and leaves Value empty.
    const auto space = detail.find(' ');
    if (space == std::string::npos) return {detail, ""};
    return {detail.substr(0, space), detail.substr(space + 1)};
}

std::string channelText(const Message& m) {
    if (const auto* nrpn = exactly<NRPNMessage>(m)) return std::to_string(nrpn->channel());
    // The low nibble counts channels from 0 while the column counts from 1, so 0x93 shows "4". The
    // NRPN channel above is printed as it stands.
    if (exactly<VoiceMessage>(m)) return std::to_string((m.statusByte() & 0x0F) + 1);
    return "-";
}

RowModel makeRowModel(const MessagePtr& message) {
    // The message must not be null. Data and Value are not stored in the model, since drawRows
    // derives them from the message.
    const Message& m = *message;
    return {message,           timestampText(m.timeStamp()), messageTypeName(m), channelText(m),
            messageHexText(m), messageTypeColor(m)};
}

const std::array<const char*, 6>& columnTitles() {
    // The order is shared with displayedWidths and with the column switch in drawRows; a moved
    // title needs the same move in both.
    static const std::array<const char*, 6> titles{"Time", "Type", "Ch", "Data", "Value", "Raw"};
    return titles;
}

const std::vector<double>& defaultColumnWidths() {
    // Type is wide enough for every type name to read whole in its badge
    // with the fonts of a Linux desktop ("Song Position" in DejaVu Sans Bold).
    static const std::vector<double> widths{92, 100, 28, 110, 86};
    return widths;
}

const std::array<double, 6>& minimumColumnWidths() {
    // Unlike the stored widths this holds a sixth entry for Raw, equal to the 72 floor in
    // rawColumnWidth, which draggedWidths uses when the last divider moves.
    static const std::array<double, 6> widths{72, 64, 24, 72, 64, 72};
    return widths;
}

double rawColumnWidth(double viewWidth, const std::vector<double>& stored) {
    // The 8 is 4 of margin at each side, the columns starting at x = 4. With the default widths,
    // which sum to 416, a view 600 wide leaves 176.
    return std::max(72.0, viewWidth - sum(stored) - 8);
}

std::vector<double> displayedWidths(double viewWidth, const std::vector<double>& stored) {
    std::vector<double> widths = stored;
    widths.push_back(rawColumnWidth(viewWidth, stored));
    return widths;
}

double scaledFontSize(double base, double zoom) {
    // NaN is replaced first because it would pass through both max and min and come out as the
    // font size.
    const double z = std::isnan(zoom) ? 1.0 : zoom;
    // The floor of 0.25 keeps pow away from negative bases. The exponent damps the zoom, and the
    // cap of 1.25 is reached at a zoom of about 1.9.
    const double s = std::pow(std::max(z, 0.25), 0.35);
    return s <= 1 ? base : base * std::min(s, 1.25);
}

ui::Rect dividerZone(int index, double viewWidth, double height, const std::vector<double>& stored) {
    const auto widths = displayedWidths(viewWidth, stored);
    double x = 4;
    // Sums columns 0 to index, so x is the right edge of that column. An index past the last
    // column stops at the last edge.
    for (int c = 0; c <= index && c < static_cast<int>(widths.size()); ++c) x += widths[static_cast<std::size_t>(c)];
    return {{x - 5, 0}, {10, height}};
}

std::optional<int> dividerAt(ui::Point p, double viewWidth, double height, const std::vector<double>& stored) {
    // Zones overlap when a column is narrower than 10; going upward gives the shared points to the
    // lower divider.
    for (int i = 0; i < kStoredColumns; ++i)
        if (dividerZone(i, viewWidth, height, stored).contains(p)) return i;
    return std::nullopt;
}

std::vector<double> draggedWidths(int i, double delta, const std::vector<double>& start, double headerWidth) {
    if (i < 0 || i >= static_cast<int>(start.size())) return start;
    const auto& minimum = minimumColumnWidths();
    const std::size_t at = static_cast<std::size_t>(i);
    const double l0 = start[at];
    const bool rightStored = at + 1 < start.size();
    const double r0 = rightStored ? start[at + 1] : std::max(72.0, headerWidth - sum(start) - 8);
    // The upper limit on the movement comes first and the lower one second, so the left column's
    // minimum prevails. With Time at 72 and Type at 60, the upper limit is 60 - 64 = -4 and the
    // next line raises it to 0.
    double g = std::min(delta, r0 - minimum[std::min<std::size_t>(at + 1, 5)]);
    g = std::max(g, minimum[at] - l0);
    std::vector<double> widths = start;
    widths[at] = l0 + g;
    // What the left column gains the right one loses, keeping the total. For the last divider Raw
    // is not stored and follows from the new sum.
    if (rightStored) widths[at + 1] = r0 - g;
    return widths;
}

int rowIndexAt(double y) {
    const double row = y / kRowHeight;
    if (!std::isfinite(row)) return -1;
    // Clamped before the cast, as a huge double does not fit an int. The result can lie past the
    // last row, so callers must check it against the row count.
    return static_cast<int>(std::clamp(std::trunc(row), -1e9, 1e9));
}

std::pair<int, int> visibleRowRange(double top, double bottom, int rowCount) {
    const double first = std::max(0.0, std::floor(top / kRowHeight));
    const double last = std::min<double>(rowCount, std::ceil(bottom / kRowHeight));
    // Covers an empty list and a band wholly above or below the rows, which would otherwise give a
    // reversed range.
    if (!(first < last)) return {0, 0};
    return {static_cast<int>(first), static_cast<int>(last)};
}

void drawHeader(ui::Painter& painter, ui::Size bounds, const std::vector<double>& stored, double zoom) {
    painter.fillRect({{0, 0}, bounds}, ui::Color::rgb(0.16, 0.16, 0.16));
    const ui::Font font = ui::Font::system(scaledFontSize(11, zoom), ui::FontWeight::semibold);
    const auto widths = displayedWidths(bounds.width, stored);
    double x = 4;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Indexing the six titles by column requires that stored holds no more than five widths.
        painter.drawText(columnTitles()[i], {{x, 6}, {widths[i] - 8, bounds.height - 12}}, font,
                         ui::Theme::secondaryLabel());
        // Lines go between columns, so none follows Raw. Each is centred on the column edge that
        // dividerZone also computes.
        if (i + 1 < widths.size())
            painter.fillRect({{x + widths[i] - 0.5, 5}, {1, bounds.height - 10}}, ui::Color::white(0.08));
        x += widths[i];
    }
}

namespace {
constexpr ui::Color kEvenStripe = ui::Color::white(0.015);
ui::Color selectionFill() {
    return ui::Theme::accent().withAlpha(0.16);
}
}  // namespace

ui::Color rowSurface(bool even, bool selected) {
    // Repeats in opaque form the layers drawRows paints, in the same order: panel, stripe,
    // selection. If a layer changes there, it must change here, or badgeText judges contrast
    // against the wrong background.
    const ui::Color row = even ? ui::composited(kEvenStripe, kPanelFill) : kPanelFill;
    return selected ? ui::composited(selectionFill(), row) : row;
}

ui::Color badgeFill(ui::Color type) {
    return type.withAlpha(0.12);
}

ui::Color badgeText(ui::Color type, ui::Color surface) {
    // The tint is chosen against the fill already blended onto the row, because that blend is what
    // lies behind the letters.
    return ui::readableTint(type, ui::composited(badgeFill(type), surface));
}

void drawRows(ui::Painter& painter, ui::Rect dirty, double viewWidth, const std::vector<RowModel>& rows,
              const Message* selected, const std::vector<double>& stored, double zoom) {
    painter.fillRect(dirty, ui::Color::clear());
    const auto [first, last] = visibleRowRange(dirty.minY(), dirty.maxY(), static_cast<int>(rows.size()));
    const auto widths = displayedWidths(viewWidth, stored);
    // The Raw width before its floor of 72, needed for the text rectangle below. A view 488 wide
    // with the default widths gives 488 - 416 - 8 = 64.
    const double rawUnfloored = viewWidth - sum(stored) - 8;
    const ui::Font mono = ui::Font::monospaced(scaledFontSize(12, zoom));
    const ui::Font badgeFont = ui::Font::system(scaledFontSize(12.5, zoom), ui::FontWeight::semibold);
    ui::TextOptions truncating;
    truncating.truncation = ui::Truncation::tail;

    for (int i = first; i < last; ++i) {
        const RowModel& row = rows[static_cast<std::size_t>(i)];
        const double top = i * kRowHeight;
        const ui::Rect rowRect{{0, top}, {viewWidth, kRowHeight}};
        // Selection compares addresses, so of two messages with equal content just the chosen
        // object is highlighted, and a null selection matches no row.
        const bool even = i % 2 == 0, isSelected = row.message.get() == selected;
        if (even) painter.fillRect(rowRect, kEvenStripe);
        if (isSelected) painter.fillRoundedRect(insetRect(rowRect, 2, 1), 5, selectionFill());

        const auto [data, value] = messageDataPair(*row.message);
        const ui::Color typeColor = row.typeColor.color();
        double x = 4;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const double w = widths[c];
            // The 20 floor means text in a column narrower than 24 reaches beyond it; 24 is also
            // the smallest minimum width, that of Ch.
            const ui::Rect text{{x, top + 4}, {std::max(20.0, w - 4), 14}};
            switch (c) {
                case 0:
                    painter.drawText(row.timeText, text, mono, ui::Color::rgb(0.62, 0.66, 0.72), truncating);
                    break;
                case 1: {
                    const ui::Rect badge{{x, top + 2}, {std::max(20.0, w - 8), 18}};
                    painter.fillRoundedRect(badge, 5, badgeFill(typeColor));
                    // The default Type width of 100 gives a badge of 92 and 76 for the text.
                    const ui::Rect inside = insetRect(badge, 8, 2);
                    const auto [type, font] = fittedBadgeText(row.typeText, badgeFont, inside.size.width);
                    // No truncation is asked for here, as fittedBadgeText has already shrunk or
                    // shortened the name.
                    painter.drawText(type, inside, font, badgeText(typeColor, rowSurface(even, isSelected)), {});
                    break;
                }
                case 2:
                    painter.drawText(row.channelText, text, mono, ui::Theme::label(), truncating);
                    break;
                case 3:
                    painter.drawText(data, text, mono, ui::Color::white(), truncating);
                    break;
                case 4:
                    painter.drawText(value, text, mono, ui::Color::white(), truncating);
                    break;
                default: {
                    // The Raw text keeps 68 points even where the column is narrower.
                    const double rawWidth = rawUnfloored <= 72 ? 68 : std::max(20.0, rawUnfloored - 4);
                    painter.drawText(row.rawText, {{x, top + 4}, {rawWidth, 14}}, mono,
                                     ui::Color::rgb(0.46, 0.73, 0.54), truncating);
                    break;
                }
            }
            x += w;
        }
    }
}

}  // namespace qv::messagelistview
