// MidiGeneratorStepListControl: the MIDI generator's steps as a small table
// of four visible rows under a header, scrolled by whole rows with the wheel
// or trackpad. It is given its texts, the selected step and a callback, and
// changes nothing itself: a click or an accessibility selection reports the
// step, and the owner rebuilds the panel. Every redraw makes its layers anew,
// at most 33. Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"

namespace qv {

class MidiGeneratorStepListControl final : public NodeControl,
                                           public ScrollWheelResponsiveControl,
                                           public ViewStateCarrying {
public:
    struct Row {
        UUID id;
        std::string number;
        std::string type;
        std::string channel;
        std::string data;
        std::string after;
        bool operator==(const Row&) const = default;
    };

    struct VisibleRow {
        std::size_t index;
        Row row;
        ui::Rect frame;
    };

    static constexpr double kHeight = 116;
    static constexpr double kListHeight = 112;
    static constexpr double kHeaderHeight = 24;
    static constexpr double kRowHeight = 22;
    static constexpr int kVisibleRows = 4;
    static constexpr double kTrackHeight = kListHeight - kHeaderHeight - 4;
    static constexpr const char* kRowPrefix = "midi-generator-step-row-";
    static constexpr const char* kSelectPrefix = "midi-generator-select-step-";

    static std::shared_ptr<MidiGeneratorStepListControl> make(std::vector<Row> rows, std::optional<UUID> selectedStepID,
                                                              std::function<void(const UUID&)> onSelect);
    MidiGeneratorStepListControl(std::vector<Row> rows, std::optional<UUID> selectedStepID,
                                 std::function<void(const UUID&)> onSelect);

    // The list's frame in a control of this width, and the five columns'
    // frames in it (only x and width count).
    static ui::Rect listFrame(double width);
    static std::array<ui::Rect, 5> columnFrames(ui::Rect list);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect) override { return press(at); }
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;

    // Always handled: the canvas never pans under the list.
    bool scrollWheel(double deltaX, double deltaY, bool hasPreciseDeltas) override;
    bool capturesScrollWheel() const override { return true; }
    // The scroll position outlives the panel's rebuild after each edit; the
    // selected step is scrolled into view.
    std::shared_ptr<const void> viewState() const override;
    void restoreViewState(const std::shared_ptr<const void>& state) override;

    void redraw(double width);
    bool scroll(bool precise, double deltaX, double deltaY);
    bool press(ui::Point at);
    std::vector<VisibleRow> visibleRows() const;

    const std::vector<Row>& rows() const { return rows_; }
    const std::optional<UUID>& selectedStepID() const { return selectedStepID_; }
    double scrollOffset() const { return scrollOffset_; }
    int maximumOffset() const;

private:
    std::shared_ptr<ui::Layer> layer_;
    std::vector<Row> rows_;
    std::optional<UUID> selectedStepID_;
    std::function<void(const UUID&)> onSelect_;
    double scrollOffset_ = 0;
};

}  // namespace qv
