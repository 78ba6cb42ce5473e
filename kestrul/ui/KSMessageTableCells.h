// The message table's row view and cells. Each draws itself through the kit's
// Painter into its own bounds (y down, origin at the top left), so tests read
// what a cell draws from a RecordingPainter. The table keeps one of each per
// reuse identifier and only sets fields before asking it to draw.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "platform/ui/Painter.h"

namespace qv::kestrul {

// Reuse identifiers.
inline constexpr const char* kRowViewIdentifier = "ksrow";
inline constexpr const char* kTimeCellIdentifier = "txt_time";
inline constexpr const char* kBadgeCellIdentifier = "badge";
inline constexpr const char* kChannelCellIdentifier = "txt_ch";
inline constexpr const char* kDataCellIdentifier = "rich_data";
inline constexpr const char* kRawCellIdentifier = "txt_raw";

// Striped background and the selection colour of one row.
struct KSRowView {
    bool isEven = false;
    void drawBackground(ui::Painter& p, ui::Rect r) const;
    void drawSelection(ui::Painter& p, ui::Rect r) const;
};

// A badge's or pill's text in `color` on its translucent `fill`: as it is
// where it reads on every row grey (the selected one too), else lifted just
// enough to (a note-off's half-strength pill).
ui::Color textOnFill(ui::Color color, ui::Color fill);

// One line of text: 8 points in from the leading edge, 4 from the trailing
// edge, centred vertically, cut at the tail.
struct KSTextCell {
    std::string text;
    ui::Font font = ui::Font::monospaced(11);
    ui::Color color = ui::Color::white();
    ui::TextAlignment alignment = ui::TextAlignment::left;
    void draw(ui::Painter& p, ui::Size bounds) const;
};

// The type name in a tinted rounded badge.
struct KSTypeBadgeCell {
    std::string text;
    ui::Color color;  // the label colour until set
    KSTypeBadgeCell();
    void draw(ui::Painter& p, ui::Size bounds) const;
};

// The "Data" column: each kind of message drawn its own way.
class KSRichDataCell {
public:
    std::optional<KSMessage> msg;
    void draw(ui::Painter& p, ui::Size bounds) const;

    // The x after the text.
    double drawText(ui::Painter& p, ui::Size bounds, const std::string& text, ui::Color color, double x) const;
    double drawValueText(ui::Painter& p, ui::Size bounds, const std::string& text, double x) const;

private:
    void drawChannelMessage(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawNote(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawPolyPressure(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawControlChange(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawProgramChange(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawChannelPressure(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawPitchBend(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    void drawRealTime(ui::Painter& p, ui::Size b, const KSMessage& m) const;
    // Returns the pill's width.
    double drawPill(ui::Painter& p, ui::Size b, const std::string& label, double cap, ui::Color color) const;
    void drawLevelBar(ui::Painter& p, ui::Size b, double x, int value, ui::Color color) const;
};

// The symbol of a real-time status, empty for 0xF9 and 0xFD.
std::string realTimeSymbol(std::uint8_t status);

// The cells of one table: one instance per reuse identifier, refilled for
// each row drawn, as the table's reuse queue hands them out.
class KSMessageCellPool {
public:
    using Cell = std::variant<KSTextCell*, KSTypeBadgeCell*, KSRichDataCell*>;

    // The row view for a row index (row 0 is even).
    KSRowView& rowView(int row);
    // The filled cell of a column for a row of `rows`, with its reuse
    // identifier; none for an unknown column or a row beyond the list.
    std::optional<Cell> cell(const std::string& columnId, const std::vector<KSMessage>& rows, int row,
                             std::string* identifier = nullptr);
    static void draw(const Cell& cell, ui::Painter& p, ui::Size bounds);

private:
    KSRowView row_;
    KSTextCell time_, channel_, raw_;
    KSTypeBadgeCell badge_;
    KSRichDataCell data_;
};

}  // namespace qv::kestrul
