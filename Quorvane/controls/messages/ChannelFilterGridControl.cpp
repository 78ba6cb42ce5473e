/*
 * Builds a four by four grid of channel checkboxes out of layers and keeps one bit per channel in
 * a mask. The constructor creates the layers, layout gives them their frames, and refreshCells
 * shows the mask in colours and checkmarks. Clicks and accessibility actions both end in
 * toggleChannel, which flips the bit, refreshes the cells and then calls the change handler. A
 * cell's stored frame serves the hit test as well as the accessibility items, so both depend on
 * layout having run.
 */
#include "Quorvane/controls/messages/ChannelFilterGridControl.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

using controls::rect;

std::shared_ptr<ChannelFilterGridControl> ChannelFilterGridControl::make(std::uint16_t channelMask,
                                                                         std::function<void(int, bool)> onChange) {
    return std::make_shared<ChannelFilterGridControl>(channelMask, std::move(onChange));
}

ChannelFilterGridControl::ChannelFilterGridControl(std::uint16_t channelMask, std::function<void(int, bool)> onChange)
    : layer_(controls::makeLayer("ChannelFilterGridControl")),
      channelMask_(channelMask),
      onChange_(std::move(onChange)) {
    const auto& palette = NodeControlPalette::shared();
    for (int i = 0; i < 16; ++i) {
        Cell& cell = cells_[static_cast<std::size_t>(i)];
        cell.index = i;
        cell.backgroundLayer = controls::makeLayer("cell");
        cell.backgroundLayer->setCornerRadius(4);
        cell.backgroundLayer->setBorderWidth(1);
        cell.backgroundLayer->setBorderColor(ui::Color::white(0.08));
        cell.backgroundLayer->setBackgroundColor(ui::Color::white(0.04));
        // The layers are nested: the cell holds the checkbox and the number, and the checkbox
        // holds the checkmark. Frames set in layout are therefore relative to the parent layer.
        layer_->addSublayer(cell.backgroundLayer);
        cell.checkboxLayer = controls::makeLayer("checkbox");
        cell.checkboxLayer->setCornerRadius(3);
        cell.checkboxLayer->setBorderWidth(1);
        cell.checkboxLayer->setBorderColor(ui::Theme::tertiaryLabel());
        cell.backgroundLayer->addSublayer(cell.checkboxLayer);
        cell.checkmarkLayer = ui::ShapeLayer::make();
        cell.checkmarkLayer->setName("checkmark");
        cell.checkmarkLayer->setFillColor(ui::Color::clear());
        cell.checkmarkLayer->setStrokeColor(ui::Color::white());
        cell.checkmarkLayer->setLineWidth(1.4);
        cell.checkmarkLayer->setLineCap(ui::LineCap::round);
        cell.checkmarkLayer->setLineJoin(ui::LineJoin::round);
        cell.checkboxLayer->addSublayer(cell.checkmarkLayer);
        cell.textLayer = controls::makeTextLayer("channel", 11, ui::FontWeight::medium, palette.primaryText);
        cell.textLayer->setFont(ui::Font::monospacedDigit(11, ui::FontWeight::medium));
        cell.textLayer->setAlignment(ui::TextAlignment::center);
        cell.textLayer->setString(std::to_string(i + 1));
        cell.backgroundLayer->addSublayer(cell.textLayer);
    }
    // Needs every cell's layers in place, and replaces the border colour set above for channels
    // that are on.
    refreshCells();
}

ChannelFilterGridControl::~ChannelFilterGridControl() = default;

// Takes off the two margins and three gaps of 5, then divides by four: a width of 216 gives (200 -
// 15) / 4 = 46.25. Widths of 31 or less give 0, never a negative size.
double ChannelFilterGridControl::cellWidth(double width) {
    return std::max(0.0, (std::max(0.0, width - 16) - 15) * 0.25);
}

void ChannelFilterGridControl::layout(double y, double width) {
    layer_->setFrame(rect(0, y, width, kHeight));
    const double c = cellWidth(width);
    // Rows start at 6, 29, 52 and 75; the last ends 3 points above the control's bottom.
    for (auto& cell : cells_) {
        const int column = cell.index % 4;
        const int row = cell.index / 4;
        // Channel 7 has index 6, so column 2 and row 1; with cells 46.25 wide its frame starts at
        // x = 8 + 2 * 51.25 = 110.5 and y = 29.
        cell.frame = rect(8 + column * (c + 5), 6 + row * 23, c, 18);
        cell.backgroundLayer->setFrame(cell.frame);
        cell.checkboxLayer->setFrame(rect(5, 3, 12, 12));
        cell.checkmarkLayer->setFrame(rect(0, 0, 12, 12));
        cell.checkmarkLayer->setPath(ui::Path().moveTo({2.5, 6}).lineTo({5, 9}).lineTo({9.5, 3}));
        // The number starts 2 points after the checkbox, which ends at 17, and stops 3 before the
        // cell's right edge.
        cell.textLayer->setFrame(rect(19, 2.5, std::max(0.0, c - 22), 13));
    }
}

bool ChannelFilterGridControl::mouseDown(ui::Point at, ui::Rect) {
    for (const auto& cell : cells_) {
        if (cell.frame.contains(at)) {
            // The handler called from here may replace the grid, so nothing of the cell or the
            // grid is read afterwards.
            toggleChannel(cell.index);
            return true;
        }
    }
    // A press in a margin or in the gap between cells is left unhandled.
    return false;
}

std::vector<NodeControlAccessibilityActionItem> ChannelFilterGridControl::accessibilityActionItems() const {
    std::vector<NodeControlAccessibilityActionItem> items;
    items.reserve(cells_.size());
    for (const auto& cell : cells_) {
        const std::string number = std::to_string(cell.index + 1);
        // The identifier carries the channel number from 1, the form that
        // performAccessibilityAction reads back.
        items.push_back({"channel-filter-" + number, cell.frame, number});
    }
    return items;
}

bool ChannelFilterGridControl::performAccessibilityAction(const std::string& identifier) {
    std::string_view last;
    std::string_view rest = identifier;
    while (!rest.empty()) {
        const auto dash = rest.find('-');
        const auto piece = rest.substr(0, dash);
        // Empty pieces are skipped, so a trailing dash does no harm: "channel-filter-12" and
        // "channel-filter-12-" both end with "12", which toggles index 11.
        if (!piece.empty()) last = piece;
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (last.empty()) return false;
    int number = 0;
    const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), number);
    // from_chars stops without an error at the first character that is not a digit, so the end is
    // compared too; otherwise "12x" would pass as 12.
    if (error != std::errc{} || end != last.data() + last.size()) return false;
    if (number < 1 || number > 16) return false;
    toggleChannel(number - 1);
    return true;
}

void ChannelFilterGridControl::toggleChannel(int index) {
    if (index < 0 || index > 15) return;
    const auto bit = static_cast<std::uint16_t>(1u << index);
    // Flips one bit and leaves the others: index 3 is bit 0x0008, which turns 0x0009 into 0x0001.
    channelMask_ = static_cast<std::uint16_t>(channelMask_ ^ bit);
    refreshCells();
    if (onChange_) {
        // The local copy keeps the handler alive while it runs, even if the call destroys this
        // grid and onChange_ with it. The cells are refreshed and the new state is read before the
        // call for the same reason.
        auto onChange = onChange_;  // the edit may replace the rows
        onChange(index, (channelMask_ & bit) != 0);
    }
}

// Touches colours and visibility but no frames, so it can run before the first layout.
void ChannelFilterGridControl::refreshCells() {
    const auto& palette = NodeControlPalette::shared();
    for (auto& cell : cells_) {
        const bool on = (channelMask_ >> cell.index) & 1u;
        cell.checkboxLayer->setBackgroundColor(on ? palette.checkboxOn : palette.checkboxOff);
        cell.checkmarkLayer->setHidden(!on);
        cell.backgroundLayer->setBorderColor(on ? ui::Theme::accent().withAlpha(0.45) : ui::Color::white(0.08));
    }
}

}  // namespace qv
