// MessageListNodeView: a message-list node's captured messages as a
// scrolling table of six columns under a resizable header. It follows the
// newest message while the user stays at the bottom and freezes the shown
// rows once the user scrolls up; the corner button then counts what was
// missed and jumps back (MessageListWindow holds those rules). A click on a
// row opens its detail popover. The node's type filter is mirrored between
// the node's filter and the processor's configuration, and the node's
// MIDI-learn port "value" is registered while the view is in a window.
//
// No node attaches this view (message-list nodes show MessageListControl);
// an owner drives it through configure. Its edge zones let presses through
// to the widget underneath, which resizes the node there; an owner places
// the view at its container's origin. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/canvas/CanvasRuntimeStore.h"
#include "Quorvane/nodeviews/MessageListWindow.h"

class QPushButton;
class QScrollArea;

namespace qv {

class CanvasNode;
class EngineCommandSink;
class MessageListHeaderView;
class MessageListSurfaceView;

namespace ui {
class Popover;
class Scheduler;
}  // namespace ui

namespace messagelistview {
// Whether a press at p is refused (left to the widget underneath): inside
// one of the three edge zones and not on the shown corner button.
bool refusesPoint(ui::Point p, double width, double height, std::optional<ui::Rect> shownCornerButton);
// Surface size for a content area of cw x ch, stored widths and rows.
ui::Size surfaceSize(double cw, double ch, const std::vector<double>& stored, std::size_t rowCount);
}  // namespace messagelistview

class MessageListNodeView : public QWidget {
    Q_OBJECT
public:
    // Null scheduler: the main queue.
    explicit MessageListNodeView(ui::Scheduler* mainQueue = nullptr, QWidget* parent = nullptr);
    ~MessageListNodeView() override;

    // The owner's one entry: the node, its runtime state, the engine (none:
    // keep the one held), the canvas zoom and what clears the capture.
    void configure(std::shared_ptr<CanvasNode> node, CanvasRuntimeStore::NodeState runtime,
                   std::shared_ptr<EngineCommandSink> engine, double zoom, std::function<void()> clearCapturedMessages);

    void clearPressed();
    void scrollToBottomPressed();
    void scrollPositionChanged();
    void toggleAllTypes();
    // The sender's represented object: a 32-bit set of message kinds; any
    // other value is ignored.
    void toggleType(const std::any& representedObject);

    const messagelistview::MessageListWindow& rowWindow() const { return *window_; }
    const std::vector<double>& columnWidths() const { return columnWidths_; }
    const CanvasRuntimeStore::NodeState& runtime() const { return runtime_; }
    std::optional<UUID> registeredNodeID() const { return registeredNodeID_; }
    bool isObservingScrollNotifications() const { return isObservingScroll_; }
    bool isDetailShown() const;
    QWidget* detailContent() const;

    MessageListHeaderView* headerView() const { return header_; }
    MessageListSurfaceView* surfaceView() const { return surface_; }
    QScrollArea* scrollView() const { return scroll_; }
    QPushButton* scrollToBottomButton() const { return cornerButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ViewportBridge;

    void layoutSubviews();
    void layoutSurface();
    void resync();
    void registerLearnPort();
    void unregisterLearnPort();
    void startObservingScroll();
    void stopObservingScroll();
    void attachmentChanged();
    void closeDetailForGood();
    void showDetail(int row);
    void closeDetail();
    void mirrorConfiguration();
    void writeFilter(std::optional<std::uint32_t> keepMask);
    std::int64_t captureCap() const;

    QPushButton* cornerButton_ = nullptr;
    MessageListHeaderView* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    MessageListSurfaceView* surface_ = nullptr;
    ui::Scheduler* mainQueue_;
    std::unique_ptr<ViewportBridge> viewport_;
    std::unique_ptr<messagelistview::MessageListWindow> window_;

    std::weak_ptr<EngineCommandSink> engine_;
    std::shared_ptr<CanvasNode> node_;
    CanvasRuntimeStore::NodeState runtime_;
    std::function<void()> clearCapturedMessages_;
    std::vector<double> columnWidths_;
    std::optional<UUID> registeredNodeID_;
    bool isObservingScroll_ = false;
    QMetaObject::Connection scrollConnection_;

    struct DetailState;
    std::shared_ptr<DetailState> detailState_;
    QPointer<ui::Popover> detailPopover_;
};

}  // namespace qv
