// ChannelFilterGridControl: the channel filter's whole panel, sixteen
// checkboxes labelled 1 to 16 in four rows of four. A click on a cell flips
// that channel's bit of the grid's own mask (a copy taken at build time) and
// reports the channel index and its new state; the edit behind the report
// flips the same bit in the processor's configuration. The click count is
// ignored, so a double click toggles twice. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class ShapeLayer;
class TextLayer;
}  // namespace qv::ui

namespace qv {

class ChannelFilterGridControl final : public NodeControl {
public:
    // Four rows of 18-point boxes 23 apart from 6, and 3 points under the last
    // so that the card's edge and rounded corners leave it whole.
    static constexpr double kHeight = 96;

    struct Cell {
        int index = 0;
        std::shared_ptr<ui::Layer> backgroundLayer;  // body and hit area
        std::shared_ptr<ui::Layer> checkboxLayer;
        std::shared_ptr<ui::ShapeLayer> checkmarkLayer;
        std::shared_ptr<ui::TextLayer> textLayer;
        ui::Rect frame;  // in the grid's coordinates; zero until laid out
    };

    static std::shared_ptr<ChannelFilterGridControl> make(std::uint16_t channelMask,
                                                          std::function<void(int, bool)> onChange);
    ChannelFilterGridControl(std::uint16_t channelMask, std::function<void(int, bool)> onChange);
    ~ChannelFilterGridControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    // "channel-filter-N" toggles channel N (1...16); only the last piece
    // after a "-" is read.
    bool performAccessibilityAction(const std::string& identifier) override;

    // Flips the channel (index 0...15) and reports its new state.
    void toggleChannel(int index);

    std::uint16_t channelMask() const { return channelMask_; }
    const std::array<Cell, 16>& cells() const { return cells_; }
    // The cell width of a layout width: four columns, 8 points of margin on
    // each side and 5 between columns.
    static double cellWidth(double width);

private:
    void refreshCells();

    std::shared_ptr<ui::Layer> layer_;
    std::uint16_t channelMask_;
    std::function<void(int, bool)> onChange_;
    std::array<Cell, 16> cells_;
};

}  // namespace qv
