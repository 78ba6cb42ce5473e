// The engine's headers first: a processor header names a member "emit",
// which Qt's headers define as a macro.
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"

#include "Quorvane/nodeviews/MessageListNodeView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/MIDILearnBindingRegistry.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/monitor/view/MessageDetailView.h"
#include "Quorvane/nodeviews/MessageListHeaderView.h"
#include "Quorvane/nodeviews/MessageListRowText.h"
#include "Quorvane/nodeviews/MessageListSurfaceView.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

namespace messagelistview {

// For a view of 560 x 300 the zones are x from 530 with y up to 260, y from 270 with x up to 520,
// and the corner square starting at (520, 260). The button is tested first because it sits in that
// corner and would otherwise lose its clicks. The max and min calls keep a zone from getting a
// negative origin or size when the view is smaller than the zone.
bool refusesPoint(ui::Point p, double W, double H, std::optional<ui::Rect> button) {
    if (button && button->contains(p)) return false;
    const ui::Rect zones[3] = {
        {{std::max(W - 30, 0.0), 0}, {std::min(W, 30.0), std::max(H - 40, 0.0)}},
        {{0, std::max(H - 30, 0.0)}, {std::max(W - 40, 0.0), std::min(H, 30.0)}},
        {{std::max(W - 40, 0.0), std::max(H - 40, 0.0)}, {std::min(W, 40.0), std::min(H, 40.0)}},
    };
    return std::any_of(std::begin(zones), std::end(zones), [&](const ui::Rect& z) { return z.contains(p); });
}

// The last column has no stored width: it takes what is left of cw after the stored widths and 8
// points, but at least 64. With stored widths adding up to 416, cw = 560 leaves 136 and the
// surface is exactly 560 wide, while cw = 300 gives 416 + 8 + 64 = 488. The height is at least ch,
// so a short list still fills the viewport.
ui::Size surfaceSize(double cw, double ch, const std::vector<double>& stored, std::size_t rowCount) {
    const double s = std::accumulate(stored.begin(), stored.end(), 0.0);
    const double width = std::max(std::max(10.0, cw), s + 8 + std::max(64.0, cw - s - 8));
    const double height = std::max(static_cast<double>(rowCount) * kRowHeight, ch);
    return {width, height};
}

}  // namespace messagelistview

namespace {

constexpr std::uint16_t kAllChannels = 0xFFFF;
constexpr std::uint32_t kAllTypes = 0xFFFFF;
constexpr const char* kLearnPort = "value";

// Null when the node carries another kind of processor. Callers rely on that: captureCap falls
// back to 200, and mirrorConfiguration and writeFilter do nothing.
std::shared_ptr<MessageListProcessor> messageListProcessorOf(const CanvasNode& node) {
    return std::dynamic_pointer_cast<MessageListProcessor>(node.processor());
}

}  // namespace

// The view's scroll area, surface, corner button and popover as the window's
// rules see them.
class MessageListNodeView::ViewportBridge final : public messagelistview::Viewport {
public:
    // The view owns this bridge and passes itself in, so the reference holds for the bridge's
    // whole life. window_ is declared after viewport_ and is therefore destroyed before the bridge
    // it refers to.
    explicit ViewportBridge(MessageListNodeView& view) : view_(view) {}

    double surfaceHeight() const override { return view_.surface_->height(); }
    double visibleHeight() const override { return view_.scroll_->viewport()->height(); }
    double originY() const override { return view_.scroll_->verticalScrollBar()->value(); }
    // Adding 0.5 before the cast rounds to the nearest pixel, so 10.6 becomes 11. The scroll bar
    // clamps the value to its range, and a changed value emits valueChanged at once, which
    // re-enters the window through scrollPositionChanged while scrolling is observed.
    void setOriginY(double y) override { view_.scroll_->verticalScrollBar()->setValue(static_cast<int>(y + 0.5)); }
    void showRows(const std::vector<messagelistview::RowModel>& rows, const Message* selected) override {
        // The rows must be in the surface before layoutSurface runs, since the surface's height
        // comes from their number.
        view_.surface_->setRows(rows);
        view_.surface_->setSelectedMessage(selected);
        view_.layoutSurface();
        view_.surface_->update();
    }
    void updateCornerButton(bool hidden, const std::string& title) override {
        QPushButton* button = view_.cornerButton_;
        if (hidden) {
            button->hide();
            return;
        }
        const QString text = QString::fromStdString(title);
        // The button's width depends on its text, so a new title needs a new layout. An unchanged
        // title on a button already shown skips that work.
        const bool titleChanged = button->text() != text;
        if (titleChanged) button->setText(text);
        // isHidden reports an explicit hide, not whether the button is on screen, so this also
        // works while the view's container is not shown yet.
        if (titleChanged || button->isHidden()) {
            button->show();
            button->raise();
            view_.layoutSubviews();
        }
    }
    void showDetail(int row) override { view_.showDetail(row); }
    void closeDetail() override { view_.closeDetail(); }

private:
    MessageListNodeView& view_;
};

// Shared by the view and the popover's callbacks. The callbacks capture the shared pointer instead
// of the view, so they stay valid even if the popover outlives it, and the message stays alive
// while its detail is open.
struct MessageListNodeView::DetailState {
    bool presented = false;
    MessagePtr message;
    ui::Scheduler* mainQueue = nullptr;
};

MessageListNodeView::MessageListNodeView(ui::Scheduler* mainQueue, QWidget* parent)
    : QWidget(parent),
      mainQueue_(mainQueue ? mainQueue : &ui::MainQueueScheduler::shared()),
      columnWidths_(messagelistview::defaultColumnWidths()),
      detailState_(std::make_shared<DetailState>()) {
    setObjectName("message-list-node-view");
    detailState_->mainQueue = mainQueue_;

    cornerButton_ = new QPushButton(this);
    cornerButton_->setObjectName("message-list-scroll-to-bottom");
    cornerButton_->setFont(ui::Fonts::qfont(ui::Font::system(11, ui::FontWeight::semibold)));
    const ui::Color accent = ui::Theme::accent().withAlpha(0.45);
    cornerButton_->setStyleSheet(QString("QPushButton { color: white; border: none; border-radius: 11px;"
                                         " background: rgba(%1, %2, %3, %4); padding: 0 4px; }")
                                     .arg(int(accent.red * 255))
                                     .arg(int(accent.green * 255))
                                     .arg(int(accent.blue * 255))
                                     .arg(int(accent.alpha * 255)));
    cornerButton_->hide();
    // window_ does not exist yet at this point; the handler reaches it at click time, after the
    // constructor has made it.
    connect(cornerButton_, &QPushButton::clicked, this, [this] { scrollToBottomPressed(); });

    header_ = new MessageListHeaderView(this);
    header_->setColumnWidths(columnWidths_);
    header_->onColumnWidthsChanged = [guard = QPointer<MessageListNodeView>(this)](const std::vector<double>& w) {
        if (!guard) return;
        // Stored first because layoutSubviews hands columnWidths_ back to the header and sizes the
        // surface from it. With the old widths still in place the drag would be undone.
        guard->columnWidths_ = w;
        guard->surface_->setColumnWidths(w);
        guard->layoutSubviews();
        guard->surface_->update();
    };

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutSurface sets the surface's size itself. A resizable widget would be resized by the
    // scroll area instead.
    scroll_->setWidgetResizable(false);
    // The view's own background shows through the scroll area.
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll_->setPalette(clear);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setPalette(clear);
    scroll_->viewport()->setAutoFillBackground(false);
    surface_ = new MessageListSurfaceView;
    surface_->setColumnWidths(columnWidths_);
    surface_->onSelectRow = [guard = QPointer<MessageListNodeView>(this)](int index) {
        if (guard) guard->window_->selectRow(index);
    };
    // The surface was made without a parent; the scroll area takes ownership here.
    scroll_->setWidget(surface_);
    // The button was created before the header and the scroll area, and later siblings stack above
    // earlier ones, so it has to be raised to stay visible.
    cornerButton_->raise();

    viewport_ = std::make_unique<ViewportBridge>(*this);
    window_ = std::make_unique<messagelistview::MessageListWindow>(*viewport_, *mainQueue_);
    window_->onResync = [this] { resync(); };
    // Read from runtime_ at each call, so the window sees the total of the latest configure or
    // clear, not a copy from construction.
    window_->currentTotal = [this] { return runtime_.totalCapturedCount; };

    // Presses in the edge zones go to the widget underneath.
    for (QWidget* child : {static_cast<QWidget*>(header_), static_cast<QWidget*>(scroll_->viewport()),
                           static_cast<QWidget*>(surface_), static_cast<QWidget*>(scroll_)})
        child->installEventFilter(this);
    layoutSubviews();
    // Made inside its container: attached from the start.
    if (parentWidget()) startObservingScroll();
}

MessageListNodeView::~MessageListNodeView() {
    // The popover goes first, while the surface it is attached to still exists. Unregistering
    // matters because the registry is shared and would otherwise keep a descriptor for a view that
    // is gone.
    closeDetailForGood();
    stopObservingScroll();
    unregisterLearnPort();
}

// --- driving -------------------------------------------------------------------------------

void MessageListNodeView::configure(std::shared_ptr<CanvasNode> node, CanvasRuntimeStore::NodeState runtime,
                                    std::shared_ptr<EngineCommandSink> engine, double zoom,
                                    std::function<void()> clearCapturedMessages) {
    if (!node) return;
    // A null engine keeps the current one, which resync depends on. The engine is held weakly, so
    // the view does not prolong its life.
    if (engine) engine_ = engine;
    node_ = std::move(node);
    runtime_ = std::move(runtime);
    clearCapturedMessages_ = std::move(clearCapturedMessages);
    registerLearnPort();
    header_->setZoom(zoom);
    surface_->setZoom(zoom);
    // Must come before the rows are filtered: it brings the processor's type mask into the node's
    // filter, and the loop below has to use that mask.
    mirrorConfiguration();

    const MIDIMessageFilter& filter = *node_->messageFilter();
    std::vector<MessagePtr> kept;
    kept.reserve(runtime_.capturedMessages.size());
    for (const auto& captured : runtime_.capturedMessages)
        if (filter.accepts(*captured.message, std::nullopt, std::nullopt)) kept.push_back(captured.message);
    // The total counts captured messages before filtering, so it can exceed the number of rows
    // passed beside it.
    window_->sync(kept, runtime_.totalCapturedCount, filter.filterMask().rawValue(), captureCap());
}

std::int64_t MessageListNodeView::captureCap() const {
    auto processor = node_ ? messageListProcessorOf(*node_) : nullptr;
    // The cap is at least 1 whatever the configuration says: a maxCapture of 0 gives 1. A node
    // without a message-list processor gets 200.
    const std::int64_t cap = processor ? processor->configuration().maxCapture : 200;
    return std::max<std::int64_t>(1, cap);
}

void MessageListNodeView::resync() {
    if (!node_) return;
    // configure takes these arguments by value, so they are copied before it moves its parameters
    // back into the same members.
    configure(node_, runtime_, nullptr, header_->zoom(), clearCapturedMessages_);
}

void MessageListNodeView::clearPressed() {
    if (clearCapturedMessages_) clearCapturedMessages_();
    // The view's own copy is emptied too, or the next resync would bring the old rows back. The
    // total is zeroed before the window is cleared because the window can ask for it through
    // currentTotal.
    runtime_.capturedMessages.clear();
    runtime_.totalCapturedCount = 0;
    window_->clear();
}

void MessageListNodeView::scrollToBottomPressed() {
    window_->scrollToBottomPressed();
}

void MessageListNodeView::scrollPositionChanged() {
    window_->scrollPositionChanged();
}

// --- type filter ---------------------------------------------------------------------------

void MessageListNodeView::toggleType(const std::any& representedObject) {
    // The type must match exactly: a plain int yields null even when its value would fit.
    const auto* bits = std::any_cast<std::uint32_t>(&representedObject);
    if (!bits) return;
    if (node_) {
        node_->messageFilter()->toggleType(MessageTypeMask(*bits));
        writeFilter(std::nullopt);
    }
    resync();
}

void MessageListNodeView::toggleAllTypes() {
    if (!node_) return;
    MIDIMessageFilter& filter = *node_->messageFilter();
    // Enables the full set if a kind is missing, otherwise disables it: 0xFFFFF becomes 0, and
    // 0xFFFFE becomes 0xFFFFF.
    filter.setTypeEnabled(MessageTypeMask(kAllTypes), filter.filterMask().rawValue() != kAllTypes);
    writeFilter(std::nullopt);
    resync();
}

// Posts the processor's configuration with the filter's type mask and every
// channel: a user's edit. With a mask given, the processor's own mask is
// posted back with every channel, which is no edit.
void MessageListNodeView::writeFilter(std::optional<std::uint32_t> keepMask) {
    if (!node_) return;
    auto processor = messageListProcessorOf(*node_);
    if (!processor) return;
    // Editing a copy of the current configuration carries the other settings, such as maxCapture
    // and numberFormat, along unchanged.
    MessageListProcessorConfig config = processor->configuration();
    config.filterMaskRaw = keepMask ? *keepMask : node_->messageFilter()->filterMask().rawValue();
    config.channelMask = kAllChannels;
    auto data = processor->encodeConfiguration(config);
    if (!data) return;
    auto engine = engine_.lock();
    if (!engine) return;
    EngineCommand command(EngineCommand::ApplyToolConfigData{node_->id(), std::move(data).value(), false});
    // Pushed straight to the engine, past postEngineCommand, so that correcting the channel mask
    // does not mark the document as edited.
    if (keepMask) {
        engine->push(std::move(command));
        engine->wake();
        return;
    }
    // A filter choice is saved with the document: the one road for panel edits tells the session.
    postEngineCommand(std::move(command), engine);
}

void MessageListNodeView::mirrorConfiguration() {
    auto processor = messageListProcessorOf(*node_);
    if (!processor) return;
    const MessageListProcessorConfig config = processor->configuration();
    MIDIMessageFilter& filter = *node_->messageFilter();
    // The processor's mask wins over the node's. A mask chosen by toggleType therefore lasts in
    // the filter once the processor has taken the posted configuration.
    if (filter.filterMask().rawValue() != config.filterMaskRaw)
        filter.setFilterMask(MessageTypeMask(config.filterMaskRaw));
    if (filter.channelMask() != kAllChannels) filter.setChannelMask(kAllChannels);
    // A processor limited to some channels, say 0x0001, is sent its own type mask with 0xFFFF.
    // This repeats on each configure until the processor reports the full channel mask.
    if (config.channelMask != kAllChannels) writeFilter(config.filterMaskRaw);
}

// --- MIDI learn and attachment -------------------------------------------------------------

void MessageListNodeView::registerLearnPort() {
    // configure calls this on each refresh, so a node already registered returns early. A
    // different node first gives up the previous registration.
    if (!node_ || registeredNodeID_ == node_->id()) return;
    unregisterLearnPort();
    MIDILearnDescriptor descriptor;
    descriptor.nodeID = node_->id();
    descriptor.portID = kLearnPort;
    descriptor.displayName = "Value";
    descriptor.range = {0, 127};
    descriptor.defaultTriggerMode = MIDILearnTriggerMode::continuous;
    descriptor.placement = MIDILearnDotPlacement::button;
    MIDILearnBindingRegistry::shared().registerDescriptor(std::move(descriptor));
    registeredNodeID_ = node_->id();
}

void MessageListNodeView::unregisterLearnPort() {
    if (!registeredNodeID_) return;
    // Uses the remembered id, not node_, because configure has already replaced node_ when a
    // different node arrives.
    MIDILearnBindingRegistry::shared().unregister(*registeredNodeID_, kLearnPort);
    registeredNodeID_.reset();
}

void MessageListNodeView::startObservingScroll() {
    // Both the constructor and attachmentChanged call this; without the flag a second connection
    // would report each scroll twice.
    if (isObservingScroll_) return;
    isObservingScroll_ = true;
    scrollConnection_ =
        connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollPositionChanged(); });
}

void MessageListNodeView::stopObservingScroll() {
    if (!isObservingScroll_) return;
    disconnect(scrollConnection_);
    isObservingScroll_ = false;
}

void MessageListNodeView::attachmentChanged() {
    // Moving from one container to another lands here too, and both calls then do nothing if
    // already in effect. Losing the parent tears down the same things as the destructor, and a
    // later parent sets up scrolling and the port again.
    if (parentWidget()) {
        startObservingScroll();
        if (node_) registerLearnPort();
        return;
    }
    closeDetailForGood();
    stopObservingScroll();
    unregisterLearnPort();
}

bool MessageListNodeView::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    // Qt sends ParentChange after the parent has changed, so parentWidget() already gives the new
    // one.
    if (e->type() == QEvent::ParentChange) attachmentChanged();
    return handled;
}

// --- the detail popover --------------------------------------------------------------------

void MessageListNodeView::showDetail(int row) {
    const auto& rows = window_->rows();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
    // The popover is made once and reused. It reads whether to show and which message to show
    // through the shared state, so a change takes effect when the state is updated and sync is
    // called.
    if (!detailPopover_) {
        auto state = detailState_;
        detailPopover_ = new ui::Popover(
            surface_, [state] { return state->presented; }, [state](bool on) { state->presented = on; },
            [state]() -> std::unique_ptr<QWidget> {
                auto scroll = std::make_unique<QScrollArea>();
                scroll->setObjectName("message-list-node-detail");
                scroll->setFixedSize(320, 420);
                scroll->setWidgetResizable(true);
                scroll->setFrameShape(QFrame::NoFrame);
                QPalette look = scroll->palette();
                look.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
                scroll->setPalette(look);
                scroll->setAutoFillBackground(true);
                auto* inner = new QWidget;
                auto* column = new QVBoxLayout(inner);
                column->setContentsMargins(0, 8, 0, 8);
                if (state->message) {
                    // Static because the detail view is handed a reference to the pasteboard,
                    // which must last as long as that view.
                    static ui::QtPasteboard pasteboard;
                    column->addWidget(new monitor::MessageDetailView({state->message}, std::nullopt, false,
                                                                     *state->mainQueue, pasteboard));
                }
                column->addStretch(1);
                scroll->setWidget(inner);
                return scroll;
            },
            ui::Edge::trailing);
    }
    // An open popover is taken down before the message changes, so the new row gets a fresh
    // presentation rather than the previous row's content.
    if (detailPopover_->isShown()) {
        detailState_->presented = false;
        detailPopover_->sync();
    }
    detailState_->message = rows[static_cast<std::size_t>(row)].message;
    // The rectangle is in surface coordinates: with rows 22 high, row 12 starts at y = 264.
    detailPopover_->setAttachmentRect(
        QRect(0, row * int(messagelistview::kRowHeight), surface_->width(), int(messagelistview::kRowHeight)));
    detailState_->presented = true;
    detailPopover_->sync();
}

void MessageListNodeView::closeDetail() {
    // Hides the popover but keeps it for the next row; closeDetailForGood also deletes it and lets
    // go of the message.
    if (detailPopover_ && detailPopover_->isShown()) {
        detailState_->presented = false;
        detailPopover_->sync();
    }
}

void MessageListNodeView::closeDetailForGood() {
    closeDetail();
    if (detailPopover_) delete detailPopover_.data();
    detailPopover_ = nullptr;
    detailState_->message.reset();
}

bool MessageListNodeView::isDetailShown() const {
    return detailPopover_ && detailPopover_->isShown();
}

QWidget* MessageListNodeView::detailContent() const {
    return detailPopover_ ? detailPopover_->content() : nullptr;
}

// --- layout and hit testing ----------------------------------------------------------------

void MessageListNodeView::layoutSubviews() {
    const int W = width();
    const int H = height();
    const double buttonWidth =
        messagelistview::cornerButtonWidth(cornerButton_->fontMetrics().horizontalAdvance(cornerButton_->text()));
    // Flush with the bottom right corner: a 60-wide button in a 560 x 300 view sits at (500, 278).
    cornerButton_->setGeometry(int(W - buttonWidth), H - 22, int(buttonWidth), 22);
    header_->setColumnWidths(columnWidths_);
    header_->setGeometry(0, 0, std::max(120, W), int(messagelistview::kHeaderHeight));
    scroll_->setGeometry(0, int(messagelistview::kHeaderHeight), W,
                         std::max(0, H - int(messagelistview::kHeaderHeight)));
    // Last, because the surface's size depends on the viewport, whose size follows from the scroll
    // area geometry set just above.
    layoutSurface();
}

void MessageListNodeView::layoutSurface() {
    const QSize content = scroll_->viewport()->size();
    const auto size =
        messagelistview::surfaceSize(content.width(), content.height(), columnWidths_, surface_->rows().size());
    surface_->resize(int(size.width), int(size.height));
    surface_->update();
}

void MessageListNodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5 pen falls outside the path, so an inset of 0.25 keeps the whole outline
    // within the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(bounds, 8, 8);
    p.fillPath(path, ui::toQColor(messagelistview::kPanelFill));
    p.setPen(QPen(ui::toQColor(ui::Color::white(0.08)), 0.5));
    p.drawPath(path);
}

void MessageListNodeView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutSubviews();
}

// Watches the children, because presses land on them and not on the view. Returning false lets the
// child handle the event; returning true keeps it from the child, so a press in an edge zone
// cannot also select a row or move a divider.
bool MessageListNodeView::eventFilter(QObject* watched, QEvent* e) {
    const auto type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, e);
    auto* mouse = static_cast<QMouseEvent*>(e);
    auto* source = qobject_cast<QWidget*>(watched);
    if (!source) return false;
    // Mapped to the view's coordinates, where the zones are defined; for the surface this takes
    // the scroll offset into account.
    const QPointF local = source->mapTo(this, mouse->position().toPoint());
    std::optional<ui::Rect> button;
    if (!cornerButton_->isHidden()) {
        const QRect g = cornerButton_->geometry();
        button = ui::Rect{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    }
    if (!messagelistview::refusesPoint({local.x(), local.y()}, width(), height(), button)) {
        // A hover that has left the zones drops the resize cursor; while a button is held the
        // cursor stays as it is.
        if (type == QEvent::MouseMove && !mouse->buttons()) source->unsetCursor();
        return false;
    }
    const double x = local.x(), y = local.y();
    // The corner is tested before the bottom strip, as they overlap in y. At 560 x 300, (100, 285)
    // gets the vertical cursor, while (545, 100) and (530, 290) get the horizontal one.
    const bool rightOrCorner = x >= std::max(width() - 40, 0) && y >= std::max(height() - 40, 0);
    const bool bottom = !rightOrCorner && y >= std::max(height() - 30, 0);
    source->setCursor(bottom ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    // The widget underneath resizes the node: hand it the event.
    QWidget* under = parentWidget();
    if (!under) return true;
    const QPointF there = mapTo(under, local.toPoint());
    QMouseEvent forwarded(type, there, mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers());
    // sendEvent delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(under, &forwarded);
    return true;
}

}  // namespace qv
