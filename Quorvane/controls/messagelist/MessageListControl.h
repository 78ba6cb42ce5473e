// MessageListControl: the monitor node's body. A layer-drawn table of the
// node's captured messages (header, six columns, a thin scrollbar) that
// follows the newest row until the user scrolls up and then stays frozen,
// keeps a selection by key with a detail popover beside the row, and holds
// the node's message-kind filter, which it exchanges with the processor's
// configuration. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasRuntimeStore.h"
#include "Quorvane/controls/messagelist/MessageListRows.h"
#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"

class QWidget;

namespace qv {

class CanvasNode;
class EngineThread;
class MessageListProcessor;
class MessageListRenderLayer;

class MessageListControl final : public NodeControl,
                                 public BodyHeightAwareControl,
                                 public ScrollWheelResponsiveControl,
                                 public std::enable_shared_from_this<MessageListControl> {
public:
    using RowModel = messagelist::Row;
    // Makes the view that shows one message in the detail popover (the
    // monitor's detail view, which builds after the controls); the canvas
    // installs it. Without one the popover shows nothing inside.
    using DetailViewFactory = std::function<std::unique_ptr<QWidget>(const MessagePtr& message, int ccNameDisplayMode)>;
    static void setDetailViewFactory(DetailViewFactory factory);

    static std::shared_ptr<MessageListControl> make(const std::shared_ptr<CanvasNode>& node,
                                                    const std::shared_ptr<MessageListProcessor>& processor,
                                                    const std::shared_ptr<EngineThread>& engine);
    MessageListControl(const std::shared_ptr<CanvasNode>& node, const std::shared_ptr<MessageListProcessor>& processor,
                       const std::shared_ptr<EngineThread>& engine);
    ~MessageListControl() override;

    // NodeControl.
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override;
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState& state) override;
    void teardown() override;

    // BodyHeightAwareControl, ScrollWheelResponsiveControl.
    void setBodyHeight(double height) override;
    bool scrollWheel(double deltaX, double deltaY, bool hasPreciseDeltas) override;
    bool capturesScrollWheel() const override { return true; }

    // The canvas view, where popovers are anchored; held weakly.
    void setCanvasView(QWidget* canvasView);
    QWidget* canvasView() const;
    // The canvas's clear action, after it cleared the processor's capture.
    void clearMessages();

    // Filter.
    std::uint32_t filterMaskRaw() const { return filterMaskRaw_; }
    void syncFilterFromProcessor();
    void applyFilterMask(std::uint32_t mask);
    void postFilterMaskEdit(std::uint32_t mask);
    void postAllChannelsEdit();
    // The node's filter menu: the all-types item, a separator, one item per kind.
    std::shared_ptr<ui::Menu> makeFilterMenu();
    void toggleAllTypes();
    // A menu item's represented mask; none is ignored.
    void toggleType(std::optional<std::uint32_t> mask);
    // The node's filter button, with its rectangle in the canvas view.
    void toggleFilterPopover(ui::Rect buttonRect, QWidget* view);
    void closeFilterPopover();
    bool isFilterPopoverShown() const;
    QWidget* filterPopoverContent() const;

    // State, for the canvas and tests.
    const std::vector<RowModel>& rows() const { return *rows_; }
    double scrollOffset() const { return scrollOffset_; }
    bool isAtBottom() const { return isAtBottom_; }
    bool isFrozen() const { return frozenRows_ != nullptr; }
    const std::optional<std::string>& selectedMessageKey() const { return selectedMessageKey_; }
    std::optional<double> scrollbarDragOffset() const { return scrollbarDragOffset_; }
    const CanvasRuntimeStore::NodeState& runtime() const { return runtime_; }
    int visibleRowCapacity() const;
    // The selected row's place in the canvas view's own (y-down) coordinates.
    std::optional<ui::Rect> detailAnchorRect(int row) const;
    bool isDetailPopoverShown() const;
    QWidget* detailPopoverContent() const;

    std::vector<RowModel> buildRows() const;
    // Shows the rows that pass the filter, following the newest or frozen.
    // Following, it formats only the messages that came since the last
    // reload (the rows of those still held are kept); frozen, it formats none.
    void reloadRows();

private:
    struct Popovers;

    void dragScrollbar(ui::Point p, ui::Size frame);
    void updateDetailPopover();
    void showDetailPopover(int row);
    void closeDetailPopover();
    void dismissDetailPopover();  // close, keep the popover for reuse
    void clearSelection();
    template <typename Change>
    void postEdit(Change&& change);
    // What decides the rows besides the messages: the filter's fields and
    // the controller naming.
    struct RowsKey {
        bool hasFilter = false;
        std::uint32_t kinds = 0;
        std::uint16_t channels = 0;
        int zones = 0;
        std::int64_t ccNaming = 0;
        bool operator==(const RowsKey&) const = default;
    };
    RowsKey currentRowsKey() const;
    // Brings the following rows up to date with the captured messages.
    void refreshLiveRows();

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<MessageListRenderLayer> render_;
    UUID nodeID_;
    std::weak_ptr<MessageListProcessor> processor_;
    std::weak_ptr<CanvasNode> node_;
    std::weak_ptr<EngineThread> engine_;
    CanvasRuntimeStore::NodeState runtime_;
    double bodyHeight_ = messagelist::kInitialBodyHeight;
    // Shared with the render layer and the frozen copy: a reload copies no
    // row. Only the following rows (never frozen ones) change in place.
    std::shared_ptr<std::vector<RowModel>> rows_ = std::make_shared<std::vector<RowModel>>();
    std::optional<RowsKey> liveRowsKey_;  // what rows_ was built with, while following
    std::uint32_t filterMaskRaw_;
    double scrollOffset_ = 0;
    std::optional<std::string> selectedMessageKey_;
    bool isAtBottom_ = true;
    std::shared_ptr<std::vector<RowModel>> frozenRows_;
    std::optional<double> scrollbarDragOffset_;
    std::unique_ptr<Popovers> popovers_;
};

}  // namespace qv
