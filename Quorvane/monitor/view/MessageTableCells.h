// The message table's cells. Each draws through the kit's Painter into its own
// bounds, laid out in y-up coordinates as the table's geometry is written
// (origin at the bottom left); every rectangle is flipped once into the
// painter's y-down space, so text is never mirrored. Tests read what a cell
// draws from a recording painter.
//
// Main thread only: the attribute caches are process-wide and take no lock.
#pragma once

#include <optional>
#include <string>

#include "QuorvaneCore/AppPalette.h"
#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "platform/ui/Painter.h"

namespace qv {

ui::Color toColor(RGBColor c);
// The palette colour of a message role, and of a note (number modulo 12).
ui::Color roleColor(ActivityAccentRole role);
ui::Color noteColor(int note);
// The colour of a row's type badge, by the message's exact class.
ui::Color typeBadgeColor(const Message& message);

// Text attributes as the cells cache them: the font and colour, the tail
// truncation, and the font's metrics measured once.
struct TextAttributes {
    ui::Font font;
    ui::Color color;
    ui::TextOptions options;
    double lineHeight = 0;  // ascender - descender + leading
    double descender = 0;   // negative: below the baseline
};

// One line of text, vertically centred, cut with an ellipsis at the tail,
// inset from the cell's sides as the header's titles are.
class CenteredTextCell {
public:
    static constexpr double kTextInset = 4;
    struct AttrKey {
        ui::Font font;
        ui::Color color;
        bool operator==(const AttrKey&) const = default;
    };
    // The cached attributes for a key, made on the first use.
    static const TextAttributes& attributes(const AttrKey& key);

    std::string text;
    ui::Font font = ui::Font::system(13);
    ui::Color color;  // the label colour until set

    CenteredTextCell();
    // Takes the values; true when any differs (the cell must redraw).
    bool configure(const std::string& newText, const ui::Font& newFont, ui::Color newColor);
    void draw(ui::Painter& p, ui::Size bounds) const;
};

// The message type as a coloured, rounded badge.
class TypeBadgeCell {
public:
    std::string text;
    ui::Color color;    // the label colour until set
    ui::Color surface;  // the opaque row it lies on: an even row until set

    TypeBadgeCell();
    void draw(ui::Painter& p, ui::Size bounds) const;
};

// A compact graphic summary of one message: badge, value bar and value text,
// by message kind.
class RichDataCell {
public:
    MessagePtr message;
    ui::Color surface;  // the opaque row it lies on: an even row until set

    RichDataCell();

    // Takes the message; true when it is another object (the cell must redraw).
    bool setMessage(MessagePtr m);
    void draw(ui::Painter& p, ui::Size bounds) const;

    // The cached attributes of badge and value texts, by colour.
    static const TextAttributes& badgeAttributes(ui::Color color);
    static const TextAttributes& textAttributes(ui::Color color);
};

// The header's cell: a dark fill and the title, inset by 4 on both sides.
struct DarkHeaderCell {
    static constexpr double kWhite = 0.11;
    static void draw(ui::Painter& p, ui::Rect frame, const std::string& title, const ui::Font& font, ui::Color color);
};

// The texts and the first-drawn fields of the text columns, and the cells of
// one table: one instance per reuse identifier, filled for each cell drawn.
class MessageTableCellSet {
public:
    // Draws the cell of one column for one message on the row's opaque
    // `surface` (its texts are made to read there); false for an unknown column.
    bool draw(int column, const MessagePtr& message, const std::optional<MPEZone>& lowerZone,
              const std::optional<MPEZone>& upperZone, ui::Painter& p, ui::Size bounds, ui::Color surface);
    // True for a column whose cell draws nothing outside its bounds, so it
    // needs no clip: the time, digits and points on one line cut to fit.
    static bool drawsWithinBounds(int column) { return column == 0; }
    // The text of a text or badge column (empty for the data column).
    static std::string columnText(int column, const Message& message, const std::optional<MPEZone>& lowerZone,
                                  const std::optional<MPEZone>& upperZone);

private:
    CenteredTextCell time_, source_, channel_, raw_;
    TypeBadgeCell type_;
    RichDataCell data_;
};

}  // namespace qv
