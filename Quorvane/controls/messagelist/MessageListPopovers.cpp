// The message list's Qt side: its making and teardown, the detail popover
// beside the selected row and the filter popover of the node's filter button.
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/controls/messagelist/MessageListRenderLayer.h"
#include "Quorvane/controls/messagelist/MonitorFilterPopoverController.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

// Built on the first call, so it is ready however early it is used. One factory serves every
// control and stays empty until setDetailViewFactory fills it through the returned reference.
MessageListControl::DetailViewFactory& detailViewFactory() {
    static MessageListControl::DetailViewFactory factory;
    return factory;
}

// Position and size are rounded separately, halves away from zero: y 10.5 with height 20.4 gives
// 11 and 20.
QRect toQRect(ui::Rect r) {
    return QRect(static_cast<int>(std::lround(r.minX())), static_cast<int>(std::lround(r.minY())),
                 static_cast<int>(std::lround(r.size.width)), static_cast<int>(std::lround(r.size.height)));
}

// Falls back to 0 when there is no defaults store or no stored value. It is read anew for each
// detail view, so a changed setting shows at the next opening.
int sharedCCNameDisplayMode() {
    const auto defaults = sharedSuiteDefaults();
    const auto mode = defaults ? defaults->integer(kCCNameDisplayModeKey) : std::nullopt;
    return mode ? static_cast<int>(*mode) : 0;
}

// The detail popover's content: a scroll area of 320 x 420 around the
// message's detail view, padded by 8 at top and bottom.
std::unique_ptr<QWidget> makeDetailContent(const MessagePtr& message) {
    auto scroll = std::make_unique<QScrollArea>();
    scroll->setObjectName("message-list-detail");
    scroll->setFixedSize(320, 420);
    // Lets the inner widget follow the viewport's size instead of keeping its own size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    QPalette look = scroll->palette();
    look.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    scroll->setPalette(look);
    scroll->setAutoFillBackground(true);
    auto* inner = new QWidget;  // owned by the scroll area
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 8, 0, 8);
    // Without a factory, a message or a returned view, the column holds only the stretch and the
    // popover opens blank.
    if (const auto& factory = detailViewFactory(); factory && message)
        if (auto view = factory(message, sharedCCNameDisplayMode())) column->addWidget(view.release());
    column->addStretch(1);
    // The scroll area takes ownership here. The layout must already be on the widget by this
    // point, or its contents would not show.
    scroll->setWidget(inner);
    return scroll;
}

}  // namespace

// The QPointers turn null by themselves when Qt destroys the view or a popover, so each use has to
// test them first.
struct MessageListControl::Popovers {
    // What a popover's flag and content builder read; shared with the
    // popover, which may outlive the control inside its anchor.
    struct DetailState {
        // The wanted state, not the actual one: it is changed first and then applied with sync().
        bool presented = false;
        MessagePtr message;
    };
    QPointer<QWidget> canvasView;
    QPointer<ui::Popover> detail;
    std::shared_ptr<DetailState> detailState = std::make_shared<DetailState>();
    // It can outlast a popover that closed by itself, so it only counts together with isShown().
    std::string detailKey;  // the message the open popover shows
    // The rectangle last handed to the popover; the next move is measured from it.
    QRect detailAnchor;
    QPointer<ui::Popover> filter;
    std::shared_ptr<bool> filterPresented = std::make_shared<bool>(false);
};

void MessageListControl::setDetailViewFactory(DetailViewFactory factory) {
    detailViewFactory() = std::move(factory);
}

MessageListControl::MessageListControl(const std::shared_ptr<CanvasNode>& node,
                                       const std::shared_ptr<MessageListProcessor>& processor,
                                       const std::shared_ptr<EngineThread>& engine)
    : render_(MessageListRenderLayer::make()),
      nodeID_(node ? node->id() : UUID()),
      processor_(processor),
      node_(node),
      engine_(engine),
      filterMaskRaw_(MessageTypeMask::all.rawValue()),
      popovers_(std::make_unique<Popovers>()) {
    layer_ = render_;
    layer_->setFrame({{0, 0}, {0, height()}});
    syncFilterFromProcessor();
}

// Popovers already destroyed elsewhere read as null here. Those closed through the close methods
// were dropped from the pointers too, so nothing is deleted twice.
MessageListControl::~MessageListControl() {
    if (popovers_->detail) delete popovers_->detail.data();
    if (popovers_->filter) delete popovers_->filter.data();
}

// Once the view is forgotten, showDetailPopover does nothing until setCanvasView supplies another.
void MessageListControl::teardown() {
    scrollbarDragOffset_.reset();
    selectedMessageKey_.reset();
    closeDetailPopover();
    closeFilterPopover();
    popovers_->canvasView = nullptr;
}

void MessageListControl::setCanvasView(QWidget* canvasView) {
    popovers_->canvasView = canvasView;
}

QWidget* MessageListControl::canvasView() const {
    return popovers_->canvasView;
}

// The row's rectangle carried up the layer tree into the canvas view's root
// layer, then into the view's own y-down space (a root with y up is flipped).
std::optional<ui::Rect> MessageListControl::detailAnchorRect(int row) const {
    // The cast gives null both for a missing view and for a widget that is not a layer host.
    auto* host = qobject_cast<ui::LayerHost*>(popovers_->canvasView.data());
    if (!host) return std::nullopt;
    // The scroll offset counts rows. At 3.7 the first row is 3, so row 5 starts two row heights
    // below the header, and row 2 has no rectangle.
    const int first = std::max(0, static_cast<int>(std::floor(scrollOffset_)));
    if (row < first) return std::nullopt;
    const double top = messagelist::kHeaderHeight + messagelist::kRowHeight * (row - first);
    ui::Point a{0, top};
    ui::Point b{layer_->bounds().size.width, top + messagelist::kRowHeight};
    const ui::Layer* at = layer_.get();
    // Each pass converts both corners one level up. The loop ends at the topmost layer with the
    // corners in that layer's own space.
    for (; at->superlayer(); at = at->superlayer()) {
        a = at->convertToSuperlayer(a);
        b = at->convertToSuperlayer(b);
    }
    if (at != &host->rootLayer()) return std::nullopt;  // not shown in that view
    // The root's own space is the host's (y down unless flipped).
    a = host->rootLayer().convertToSuperlayer(a);
    b = host->rootLayer().convertToSuperlayer(b);
    // A flipped layer on the way up can swap the corners, so the origin is taken from the minima
    // and the size from absolute differences.
    ui::Rect r{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::abs(b.x - a.x), std::abs(b.y - a.y)}};
    // With a host height of 600, a rectangle at y 100 and 20 high has maxY 120 and ends up at y
    // 480.
    if (host->isFlippedRoot()) r.origin.y = host->height() - r.maxY();
    return r;
}

// Does nothing for a row out of range, without a canvas view or when the row has no anchor. An
// open popover then stays as it is.
void MessageListControl::showDetailPopover(int row) {
    if (row < 0 || row >= static_cast<int>(rows_->size())) return;
    QWidget* view = popovers_->canvasView;
    if (!view) return;
    const auto anchor = detailAnchorRect(row);
    if (!anchor) return;
    const RowModel& model = (*rows_)[static_cast<std::size_t>(row)];
    Popovers& p = *popovers_;
    const QRect rect = toQRect(*anchor);
    if (p.detail && p.detail->isShown() && p.detailKey == model.selectionKey) {
        // The same message: move the open popover rather than reopen it, so it does not flicker.
        if (rect != p.detailAnchor) {
            // The window moves by the anchor's change, which keeps its offset from the row: an
            // anchor going from y 40 to y 60 shifts it 20 down.
            if (QWidget* window = p.detail->window())
                window->move(window->pos() + (rect.topLeft() - p.detailAnchor.topLeft()));
            p.detail->setAttachmentRect(rect);
            p.detailAnchor = rect;
        }
        return;
    }
    // The popover is made once and reused for later messages. Its callbacks capture the shared
    // state rather than the control, so they stay valid if it outlives the control.
    if (!p.detail) {
        auto state = p.detailState;
        p.detail = new ui::Popover(
            view, [state] { return state->presented; }, [state](bool on) { state->presented = on; },
            [state] { return makeDetailContent(state->message); }, ui::Edge::trailing);
    }
    // For another message the flag drops to false before rising again, so sync() sees a close and
    // then an opening instead of an unchanged true.
    if (p.detail->isShown()) {
        p.detailState->presented = false;
        p.detail->sync();
    }
    // The message and the rectangle must be in place before the flag rises, because the content
    // builder reads the message from this state.
    p.detailState->message = model.message;
    p.detailKey = model.selectionKey;
    p.detailAnchor = rect;
    p.detail->setAttachmentRect(rect);
    p.detailState->presented = true;
    p.detail->sync();
}

// Hides the popover but keeps the object for the next showDetailPopover.
void MessageListControl::dismissDetailPopover() {
    Popovers& p = *popovers_;
    if (p.detail && p.detail->isShown()) {
        p.detailState->presented = false;
        p.detail->sync();
    }
    // Cleared even when nothing is shown, since the popover may have closed without passing
    // through here.
    p.detailKey.clear();
}

void MessageListControl::closeDetailPopover() {
    dismissDetailPopover();
    if (popovers_->detail) popovers_->detail->deleteLater();
    // deleteLater leaves the object alive for now, so the pointer is cleared by hand and the next
    // showing makes a new popover.
    popovers_->detail = nullptr;
}

bool MessageListControl::isDetailPopoverShown() const {
    return popovers_->detail && popovers_->detail->isShown();
}

// The widget still belongs to the popover, so callers must not delete it or keep it past closing.
QWidget* MessageListControl::detailPopoverContent() const {
    return isDetailPopoverShown() ? popovers_->detail->content() : nullptr;
}

void MessageListControl::toggleFilterPopover(ui::Rect buttonRect, QWidget* view) {
    Popovers& p = *popovers_;
    if (p.filter && p.filter->isShown()) {
        closeFilterPopover();
        return;
    }
    // One closed by an outside click waits here until now.
    if (p.filter) p.filter->deleteLater();
    // Cleared before the view is tested, so a call without a view still drops the old popover.
    p.filter = nullptr;
    if (!view) return;
    // Each opening gets its own flag, so an older popover still waiting for deletion cannot react
    // to the new one's state.
    auto flag = std::make_shared<bool>(false);
    p.filterPresented = flag;
    // A weak reference keeps the popover from prolonging the control's life. It can only be locked
    // if the control is owned by a shared_ptr.
    std::weak_ptr<MessageListControl> weak = weak_from_this();
    p.filter = new ui::Popover(
        view, [flag] { return *flag; }, [flag](bool on) { *flag = on; },
        [weak]() -> std::unique_ptr<QWidget> {
            auto controller = std::make_unique<MonitorFilterPopoverController>(weak);
            // Does nothing once the control is gone.
            controller->closeHandler = [weak] {
                if (auto self = weak.lock()) self->closeFilterPopover();
            };
            return controller;
        },
        ui::Edge::trailing);
    // The button's rectangle is used unconverted, so the caller must give it in the view's
    // coordinates, unlike the detail anchor, which is worked out here.
    p.filter->setAttachmentRect(toQRect(buttonRect));
    *flag = true;
    p.filter->sync();
}

// Safe to call when no filter popover exists; it then returns at once.
void MessageListControl::closeFilterPopover() {
    Popovers& p = *popovers_;
    if (!p.filter) return;
    *p.filterPresented = false;
    p.filter->sync();
    // The close button of its own content may be what calls this.
    p.filter->deleteLater();
    // Dropped now although deletion comes later, so the next toggle opens a new popover.
    p.filter = nullptr;
}

bool MessageListControl::isFilterPopoverShown() const {
    return popovers_->filter && popovers_->filter->isShown();
}

QWidget* MessageListControl::filterPopoverContent() const {
    return isFilterPopoverShown() ? popovers_->filter->content() : nullptr;
}

}  // namespace qv
