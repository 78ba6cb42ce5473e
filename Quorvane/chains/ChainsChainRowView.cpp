/*
 * Builds and runs the widget for one MIDI chain: a switch, a scrolling strip of endpoint slots and
 * tool chips, the insertion buttons between them, and a delete button with a confirmation. A new
 * chain enters through setChain, which stores it, rebuilds what changed in the strip, checks which
 * canvas is observed and refreshes the opacities. User edits travel the other way: a child
 * widget's callback reaches a row operation, which edits through in_.editing, syncs the canvas and
 * then notifies the owner. Hover and layout events feed toolMidXs_ and activeInsertIndex_, and
 * these decide which insertion point shows its plus. The slots must be in the strip before its
 * middle is built, because the middle is inserted between them.
 */
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

#include "Quorvane/chains/ChainsChainRowView.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/chains/ChainsChainRowRules.h"
#include "Quorvane/chains/ChainsConfirmationButton.h"
#include "Quorvane/chains/ChainsEditing.h"
#include "Quorvane/chains/ChainsEndpointSlots.h"
#include "Quorvane/chains/ChainsToolPickerView.h"
#include "Quorvane/chains/TrackableHScrollView.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/widgets/NonDetachablePopover.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/HoverTracker.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {
namespace {

constexpr double kPlusSymbolSize = 15;
constexpr double kPlusPadding = 6;
constexpr double kChevronSize = 10;
constexpr double kDeleteSymbolSize = 15;

QColor rowPrimary(double opacity) {
    return ui::toQColor(ui::Theme::label().withAlpha(opacity));
}

std::string anchorText(const UUID& anchor) {
    return anchor.string();
}

// Gives null when there is no canvas, when the canvas lacks the node, or when its processor is of
// another type than P. Callers therefore test one pointer instead of three conditions.
template <typename P>
std::shared_ptr<P> processorOf(const std::shared_ptr<CanvasState>& canvas, const UUID& node) {
    if (!canvas) return nullptr;
    const auto n = canvas->node(node);
    return n ? std::dynamic_pointer_cast<P>(n->processor()) : nullptr;
}

}  // namespace

// --- Plus button ----------------------------------------------------------------------------------

ChainsPlusButton::ChainsPlusButton(std::function<void(ToolType)> onSelect, QWidget* parent)
    : QAbstractButton(parent), onSelect_(std::move(onSelect)) {
    ui::setAccessibilityIdentifier(this, "chains_add_tool_button");
    ui::setAccessibilityLabel(this, "Add effect here");
    setToolTip("Add effect here");
    setCursor(Qt::PointingHandCursor);
    ui::makeKeyboardStop(this);
    // The popover reads and writes showingPicker_ through this binding, so a dismissal by the
    // popover itself also lands in the flag. The picker widget is made by the factory, and its
    // choice comes back through pick().
    popover_ = widgets::nonDetachablePopover(
        this, ui::Binding<bool>([this] { return showingPicker_; }, [this](bool shown) { showingPicker_ = shown; }),
        ui::Edge::bottom, [this]() -> std::unique_ptr<QWidget> {
            return std::make_unique<ChainsToolPickerView>([this](ToolType type) { pick(type); });
        });
    connect(this, &QAbstractButton::clicked, this, [this] { setShowingPicker(true); });
}

void ChainsPlusButton::setShowingPicker(bool shown) {
    // The flag must change before sync(), since the popover reads its wanted state from the flag
    // through the binding.
    showingPicker_ = shown;
    popover_->sync();
}

// The button must still exist when onSelect_ returns, as the picker is closed afterwards. An
// insertion can make the row drop its lone plus during that call, which is why the row uses
// deleteLater() there.
void ChainsPlusButton::pick(ToolType type) {
    // The choice first: the popover's content is this call's caller.
    if (onSelect_) onSelect_(type);
    setShowingPicker(false);
}

void ChainsPlusButton::setDrawn(bool drawn) {
    if (drawn_ == drawn) return;
    drawn_ = drawn;
    // With this attribute, mouse events pass to what lies beneath. Hiding the button instead would
    // also affect the picker anchored to it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !drawn);
    update();
}

QSize ChainsPlusButton::sizeHint() const {
    // 15 for the symbol plus 6 of padding on both sides gives a square of 27.
    const int side = static_cast<int>(kPlusSymbolSize + 2 * kPlusPadding);
    return {side, side};
}

void ChainsPlusButton::paintEvent(QPaintEvent*) {
    if (!drawn_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 0.25 is half the 0.5 pen width, so the outline drawn on this same circle stays
    // within the widget and is not clipped.
    const QRectF circle = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QColor accent = ui::toQColor(ui::Theme::accent());
    QColor fill = hovering_ ? accent : rowPrimary(0.04);
    // The fill is a copy of the accent, so thinning it to 10% here leaves the full-strength accent
    // for the plus symbol below.
    if (hovering_) fill.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(rowPrimary(0.15), 0.5));
    p.drawEllipse(circle);
    const QRectF symbol = QRectF(rect()).adjusted(kPlusPadding, kPlusPadding, -kPlusPadding, -kPlusPadding);
    ui::QtPainter::paintSymbol(p, "plus", symbol, hovering_ ? accent : rowPrimary(0.6));
}

void ChainsPlusButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChainsPlusButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// --- Insertion point ------------------------------------------------------------------------------

ChainsInsertPoint::ChainsInsertPoint(bool isActive, std::function<void(ToolType)> onSelect, QWidget* parent)
    : QWidget(parent), isActive_(isActive), onSelect_(std::move(onSelect)) {
    setObjectName("chains_insert_point");
    plus_ = new ChainsPlusButton(
        [this](ToolType type) {
            // Reads the member at the moment of the pick rather than capturing the handler passed
            // to the constructor. That is how a handler set later through setOnSelect takes effect
            // without touching the button.
            if (onSelect_) onSelect_(type);
        },
        this);
    plus_->setDrawn(isActive_);
    // The size is the same for chevron and plus, so switching between them does not shift the
    // chips, whose measured centres decide which point is active.
    setFixedSize(plus_->sizeHint());
}

void ChainsInsertPoint::setActive(bool active) {
    if (isActive_ == active) return;
    isActive_ = active;
    // The button stays, with its picker: only its look and its hits go.
    plus_->setDrawn(active);
    update();
}

QSize ChainsInsertPoint::sizeHint() const {
    return plus_->sizeHint();
}

void ChainsInsertPoint::paintEvent(QPaintEvent*) {
    // While active, the child plus button does the drawing; a chevron here would show through its
    // nearly transparent fill.
    if (isActive_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the chevron: in a 27 wide widget it starts at (27 - 10) / 2 = 8.5.
    const QRectF chevron((width() - kChevronSize) / 2, (height() - kChevronSize) / 2, kChevronSize, kChevronSize);
    ui::QtPainter::paintSymbol(p, "chevron.right", chevron, ui::toQColor(ui::Theme::tertiaryLabel()));
}

// --- Row parts --------------------------------------------------------------------------------------

class ChainsChainRowView::DeleteButton : public QAbstractButton {
public:
    explicit DeleteButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        ui::makeKeyboardStop(this);
        const int side = static_cast<int>(kDeleteSymbolSize + 4);
        setFixedSize(side, side);
    }
    // Written by the row's applyOpacity(), which must call update() afterwards because a plain
    // field triggers no repaint. At 0 nothing is painted, yet the widget keeps its place in the
    // row's layout.
    double opacity = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        if (opacity <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        const QRectF symbol((width() - kDeleteSymbolSize) / 2, (height() - kDeleteSymbolSize) / 2, kDeleteSymbolSize,
                            kDeleteSymbolSize);
        ui::QtPainter::paintSymbol(p, "xmark.circle.fill", symbol, ui::toQColor(ui::Theme::secondaryLabel()));
    }
};

// Reports its height once its layout settled, and moves of its parts.
class ChainsChainRowView::StripContent : public QWidget {
public:
    explicit StripContent(ChainsChainRowView* row) : row_(row) { setObjectName("chains_strip"); }

protected:
    bool event(QEvent* event) override {
        // The base class goes first, so the row reads sizes and positions after the widget has
        // handled the event.
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest) row_->stripHeightMeasured(sizeHint().height());
        // Scrolling moves this widget inside the scroller, which shifts every chip in row
        // coordinates although the chips keep their place in the strip.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) row_->measureToolCentres();
        return handled;
    }

private:
    ChainsChainRowView* row_;
};

// --- Row ------------------------------------------------------------------------------------------

ChainsChainRowView::ChainsChainRowView(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), stripContentHeight_(chains::kStartingStripHeight) {
    const std::string id = "chains_chain_" + anchorText(in_.midiInNodeID);
    ui::setAccessibilityIdentifier(this, id);
    setAttribute(Qt::WA_Hover);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignTop);

    switch_ = new ui::Switch(QString(), this);
    ui::setAccessibilityIdentifier(switch_, id + "_enabled_toggle");
    ui::setAccessibilityLabel(switch_, "Chain Enabled");
    switch_->setChecked(isChainEnabled());
    // Uses clicked, not toggled: setChecked() does not emit clicked, so the many places that set
    // the switch from code cannot start another edit.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { applyEnabled(on); });
    row->addWidget(switch_, 0, Qt::AlignTop);
    row->addSpacing(8);

    stripArea_ = new QWidget(this);
    stripArea_->setObjectName("chains_strip_area");
    auto* areaLayout = new QVBoxLayout(stripArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    strip_ = new StripContent(this);
    stripLayout_ = new QHBoxLayout(strip_);
    stripLayout_->setContentsMargins(0, 0, 0, 0);
    stripLayout_->setSpacing(4);
    stripLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Ties the strip's minimum and maximum size to those of its layout. Without this the strip
    // could be squeezed to the visible width and there would be nothing to scroll.
    stripLayout_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    scroller_ = new TrackableHScrollView(
        strip_, [this](double offset) { setScrollOffset(offset); },
        [this](double content, double visible) { setScrollSizes(content, visible); }, nullptr, stripArea_);
    scroller_->setFixedHeight(static_cast<int>(stripContentHeight_));
    areaLayout->addWidget(scroller_, 0, Qt::AlignTop);
    areaLayout->addStretch(1);
    stripArea_->installEventFilter(this);
    // Loops over the addresses of the two members, so the labels made here are stored straight
    // into leftHint_ and rightHint_. They ignore the mouse, so the strip beneath them stays
    // clickable, and start hidden until updateHints() shows them.
    for (auto** hint : {&leftHint_, &rightHint_}) {
        *hint = new QLabel(stripArea_);
        (*hint)->setAttribute(Qt::WA_TransparentForMouseEvents);
        const bool left = hint == &leftHint_;
        (*hint)->setObjectName(left ? "chains_scroll_hint_left" : "chains_scroll_hint_right");
        (*hint)->setPixmap(ui::QtPainter::symbolPixmap(left ? "chevron.left" : "chevron.right", 9, ui::Theme::label(),
                                                       devicePixelRatioF()));
        (*hint)->setFixedSize(9, 9);
        (*hint)->hide();
    }
    row->addWidget(stripArea_, 1);
    row->addSpacing(8);

    delete_ = new DeleteButton(this);
    ui::setAccessibilityIdentifier(delete_, id + "_delete_button");
    ui::setAccessibilityLabel(delete_, "Remove this chain");
    delete_->setToolTip("Remove this chain");
    connect(delete_, &QAbstractButton::clicked, this, [this] { setConfirmingDelete(true); });
    deletePopover_ = widgets::nonDetachablePopover(
        delete_,
        ui::Binding<bool>([this] { return confirmingDelete_; },
                          [this](bool shown) {
                              // Runs when the popover itself changes its state, for instance on
                              // dismissal. No sync() is needed, but the opacity is, since
                              // confirmingDelete_ is one of the two reasons the delete button is
                              // visible.
                              confirmingDelete_ = shown;
                              applyOpacity();
                          }),
        ui::Edge::top, [this]() -> std::unique_ptr<QWidget> {
            auto box = std::make_unique<QWidget>();
            box->setObjectName("chains_chain_delete_confirmation");
            auto* column = new QVBoxLayout(box.get());
            column->setContentsMargins(12, 12, 12, 12);
            column->setSpacing(10);
            auto* title = new QLabel("Remove this chain?");
            title->setFont(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::semibold)));
            column->addWidget(title);
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(8);
            auto cancel = std::make_unique<ChainsConfirmationButton>("Cancel", ui::Theme::systemGreen(),
                                                                     "chains_chain_delete_cancel_button");
            auto remove = std::make_unique<ChainsConfirmationButton>("Remove", ui::Theme::systemRed(),
                                                                     "chains_chain_delete_remove_button");
            ui::onClick(cancel.get(), this, [this] { setConfirmingDelete(false); });
            ui::onClick(remove.get(), this, [this] { confirmRemoval(); });
            // release() hands the button over to Qt: once the inner layout joins the column, the
            // widgets in it become children of box and are deleted with it.
            buttons->addWidget(cancel.release());
            buttons->addSpacing(12);
            buttons->addStretch(1);
            buttons->addWidget(remove.release());
            column->addLayout(buttons);
            return box;
        });
    row->addWidget(delete_, 0, Qt::AlignTop);

    // The effect covers the row with all its children, so one value dims the whole card.
    // setGraphicsEffect() takes ownership of it.
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);

    new ui::HoverTracker(
        this, [this](bool hovered) { setHovering(hovered); }, [this](QPoint at) { pointerMoved(at.x()); });

    const UUID anchor = in_.midiInNodeID;
    // Follows enable changes announced under kToolEnabledDidChangeViaCC, which do not pass through
    // applyEnabled(). A notification that yields no flag for this anchor is ignored. The callback
    // holds alive_ weakly and returns once the row's members have gone.
    enabledObserver_ =
        ScopedObserver(NotificationCenter::defaultCenter(),
                       NotificationCenter::defaultCenter().addObserver(
                           std::string(kToolEnabledDidChangeViaCC), nullptr,
                           [this, anchor, alive = std::weak_ptr<bool>(alive_)](const Notification& note) {
                               if (alive.expired()) return;
                               const auto flag = chains::enabledFlagFor(note, anchor);
                               if (!flag) return;
                               displayedChainIsEnabled_ = *flag;
                               switch_->setChecked(*flag);
                           }));
    // Chips take later expansion changes from here, including those made by toggleExpanded(). A
    // chip created afterwards gets its starting state in rebuildMiddle(). The null test is needed
    // because chips_ holds QPointers, which clear themselves when a chip is destroyed.
    if (in_.modular)
        expandedSubscription_ = in_.modular->observeExpandedNodeIDs([this](const std::set<UUID>& ids) {
            for (const auto& [node, chip] : chips_)
                if (chip) chip->setExpanded(ids.count(node) > 0);
        });

    // These calls come last because they use the switch, scroller, strip layout, delete button and
    // opacity effect created above.
    buildStrip();
    watchCanvas();
    applyOpacity();
}

ChainsChainRowView::~ChainsChainRowView() {
    *alive_ = false;
    // Stops the notifications before the members that the callback uses are destroyed.
    enabledObserver_.reset();
}

void ChainsChainRowView::setChain(ChainSnapshotView chain) {
    // Must be stored first, since the three calls below read the chain from in_.
    in_.chain = std::move(chain);
    buildStrip();
    watchCanvas();
    applyOpacity();
}

bool ChainsChainRowView::isChainEnabled() const {
    const auto canvas = in_.modular ? DocumentBridge::canvasOf(*in_.modular) : nullptr;
    if (canvas)
        if (const auto node = canvas->node(in_.midiInNodeID)) return node->isEnabled();
    return in_.chain.midiInNode.isEnabled;
}

double ChainsChainRowView::rowOpacity() const {
    return chains::rowOpacity(isChainEnabled());
}

// --- Operations -----------------------------------------------------------------------------------

void ChainsChainRowView::insertTool(ToolType type, std::int64_t position) {
    (void)in_.editing->insertChainTool(type, position, in_.midiInNodeID, in_.modular);
    in_.editing->syncChainsCanvas(in_.modular, true);
    if (in_.onToolsChanged) in_.onToolsChanged();
}

// Structural edits follow one order: change the session, sync the canvas with the rebuild flag
// set, then tell the owner. The chip is not removed here; it goes when setChain() delivers a chain
// without this node.
void ChainsChainRowView::removeTool(const UUID& node) {
    in_.editing->removeChainTool(node, in_.midiInNodeID, in_.modular, true);
    in_.editing->syncChainsCanvas(in_.modular, true);
    if (in_.onToolsChanged) in_.onToolsChanged();
}

void ChainsChainRowView::toggleExpanded(const UUID& node) {
    if (!in_.modular) return;
    auto ids = in_.modular->expandedNodeIDs();
    // erase() returns how many entries it removed, so 0 means the node was collapsed and has to be
    // added. With {A, B}, toggling B leaves {A}, and toggling it again restores {A, B}.
    if (!ids.erase(node)) ids.insert(node);
    // No chip is touched here; the expandedSubscription_ callback updates them from the new set.
    in_.modular->setExpandedNodeIDs(std::move(ids));
}

// The displayed value is set before the model edit, so applyOpacity() at the end finds it and does
// not fall back to the model. The sync passes false because switching a chain leaves its structure
// as it was.
void ChainsChainRowView::applyEnabled(bool enabled) {
    displayedChainIsEnabled_ = enabled;
    switch_->setChecked(enabled);
    in_.editing->setChainEnabled(in_.midiInNodeID, enabled, in_.modular);
    in_.editing->syncChainsCanvas(in_.modular, false);
    if (in_.onEnabledChanged) in_.onEnabledChanged();
    applyOpacity();
}

void ChainsChainRowView::inputChannelChanged(std::uint16_t mask) {
    in_.editing->setChainInputChannelFilter(mask, in_.midiInNodeID, in_.modular);
    in_.editing->syncChainsCanvas(in_.modular, true);
    if (in_.onInputChanged) in_.onInputChanged();
}

void ChainsChainRowView::outputChannelChanged(int channel) {
    in_.editing->setChainOutputChannelRouter(channel, in_.midiInNodeID, in_.modular);
    in_.editing->syncChainsCanvas(in_.modular, true);
    if (in_.onOutputChanged) in_.onOutputChanged();
}

// --- Pointer -------------------------------------------------------------------------------------

void ChainsChainRowView::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    // Leaving the row drops the chosen position, so every insertion point returns to its chevron.
    // Entering chooses none until pointerMoved() supplies an x.
    if (!hovering) activeInsertIndex_.reset();
    applyActiveIndex();
    applyOpacity();
    update();
}

// A chain without tools has the lone plus and no insertion points, so there is no index to choose.
void ChainsChainRowView::pointerMoved(double x) {
    if (in_.chain.userToolNodes.empty()) {
        activeInsertIndex_.reset();
    } else {
        activeInsertIndex_ = insertIndex(x);
    }
    applyActiveIndex();
}

// x and the measured centres are both in row coordinates. The tool count is passed separately
// because toolMidXs_ can hold fewer entries than there are tools, for example before the first
// layout.
std::int64_t ChainsChainRowView::insertIndex(double x) const {
    return chains::insertIndex(toolMidXs_, x, static_cast<std::int64_t>(in_.chain.userToolNodes.size()));
}

// Compares each point with the one active index, so at most one is lit. With two tools there are
// three points, and index 2 is the one after the last tool. An empty index turns all of them off.
void ChainsChainRowView::applyActiveIndex() {
    for (std::size_t i = 0; i < insertPoints_.size(); ++i)
        if (insertPoints_[i])
            insertPoints_[i]->setActive(activeInsertIndex_ && *activeInsertIndex_ == static_cast<std::int64_t>(i));
}

// --- Delete -----------------------------------------------------------------------------------------

void ChainsChainRowView::setConfirmingDelete(bool shown) {
    confirmingDelete_ = shown;
    // Called after the flag is set, since the popover reads confirmingDelete_ through its binding.
    deletePopover_->sync();
    applyOpacity();
}

void ChainsChainRowView::confirmRemoval() {
    // Closes the confirmation before calling the owner, whose onDelete may get rid of this row;
    // nothing here uses the row after that call.
    setConfirmingDelete(false);
    if (in_.onDelete) in_.onDelete();
}

// The button stays visible during the confirmation even when the pointer has moved off the row and
// onto the popover.
double ChainsChainRowView::deleteButtonOpacity() const {
    return hovering_ || confirmingDelete_ ? 1.0 : 0.0;
}

QAbstractButton* ChainsChainRowView::deleteButton() const {
    return delete_;
}

// --- Scrolling -------------------------------------------------------------------------------------

bool ChainsChainRowView::canScrollRight() const {
    return chains::canScrollRight(scrollOffsetX_, scrollContentWidth_, scrollContainerWidth_);
}

bool ChainsChainRowView::showsLeftHint() const {
    return chains::canScrollLeft(scrollOffsetX_);
}

void ChainsChainRowView::setScrollOffset(double offset) {
    scrollOffsetX_ = offset;
    updateHints();
    // The centres are in row coordinates and so depend on the scroll position. Old ones would make
    // the pointer pick the wrong insertion point.
    measureToolCentres();
}

void ChainsChainRowView::setScrollSizes(double contentWidth, double visibleWidth) {
    scrollContentWidth_ = contentWidth;
    scrollContainerWidth_ = visibleWidth;
    updateHints();
}

void ChainsChainRowView::stripHeightMeasured(double height) {
    // No value means the current height stands, and returning then leaves the scroller's layout
    // undisturbed.
    const auto next = chains::nextStripHeight(stripContentHeight_, height);
    if (!next) return;
    stripContentHeight_ = *next;
    // Rounds up so that a fractional height does not cut off the last row of pixels: 41.2 becomes
    // 42.
    scroller_->setFixedHeight(static_cast<int>(std::ceil(stripContentHeight_)));
}

void ChainsChainRowView::updateHints() {
    leftHint_->setVisible(showsLeftHint());
    rightHint_->setVisible(canScrollRight());
}

void ChainsChainRowView::measureToolCentres() {
    std::map<std::int64_t, double> mids;
    // Only laid-out chips have a place; none before the first layout.
    if (strip_->testAttribute(Qt::WA_WState_Created) || strip_->isVisible()) {
        for (std::size_t i = 0; i < in_.chain.userToolNodes.size(); ++i) {
            const auto it = chips_.find(in_.chain.userToolNodes[i].id);
            // A chip that was never given a size has no meaningful centre. It is left out, and
            // because the map is keyed by tool index the other entries still belong to the right
            // tools.
            if (it == chips_.end() || !it->second || !it->second->testAttribute(Qt::WA_Resized)) continue;
            const QWidget* chip = it->second;
            // A chip 80 wide whose left edge is at x = 120 in the row gets the centre 120 + 40 =
            // 160.
            mids[static_cast<std::int64_t>(i)] = chip->mapTo(this, QPointF(chip->width() / 2.0, 0)).x();
        }
    }
    // Replaces the whole map, so centres of removed tools do not linger.
    toolMidXs_ = std::move(mids);
}

// --- Building ---------------------------------------------------------------------------------------

void ChainsChainRowView::buildStrip() {
    // The order matters: rebuildMiddle() expects the input slot first and the output slot last in
    // the layout. The measuring comes after, when chips_ matches the new chain.
    rebuildSlots();
    rebuildMiddle();
    measureToolCentres();
}

void ChainsChainRowView::rebuildSlots() {
    const auto canvas = in_.modular ? DocumentBridge::canvasOf(*in_.modular) : nullptr;
    const auto engine = canvas ? canvas->engine() : nullptr;
    const auto& chain = in_.chain;
    const auto inProc = processorOf<MidiInProcessor>(canvas, chain.midiInNode.id);
    const auto filter =
        chain.channelFilterNode ? processorOf<ChannelFilterProcessor>(canvas, chain.channelFilterNode->id) : nullptr;
    const auto outProc = processorOf<MidiOutProcessor>(canvas, chain.midiOutNode.id);
    const auto router =
        chain.channelRouterNode ? processorOf<ChannelRouterProcessor>(canvas, chain.channelRouterNode->id) : nullptr;
    // The key records which processors and engine a slot was built for, with null for a missing
    // one. Adding a channel filter turns {in, null, engine} into {in, filter, engine}, so the
    // input slot is made again; an equal key keeps the widget and its state.
    const std::vector<const void*> inKey{inProc.get(), filter.get(), engine.get()};
    const std::vector<const void*> outKey{outProc.get(), router.get(), engine.get()};
    const auto manager = in_.editing->midiManager();
    const auto ports = in_.editing->virtualPortManager();

    if (!inputSlot_ || inKey != inputKey_) {
        inputKey_ = inKey;
        ChainsInputSlot::Inputs slot;
        slot.processor = inProc;
        slot.channelFilterProcessor = filter;
        slot.nodeID = chain.midiInNode.id;
        slot.engine = engine;
        slot.midiManager = manager;
        slot.virtualPortManager = ports;
        slot.onEndpointChanged = [this] {
            if (in_.onInputChanged) in_.onInputChanged();
        };
        slot.onChannelChanged = [this](std::uint16_t mask) { inputChannelChanged(mask); };
        if (inProc) slot.config = inProc->configuration();
        auto* fresh = new ChainsInputSlot(std::move(slot), strip_);
        if (inputSlot_) {
            // replaceWidget() returns the old layout item, which the caller must delete. The old
            // slot itself is not deleted by that, and it goes through deleteLater() because this
            // rebuild may have been started from one of its own callbacks.
            delete stripLayout_->replaceWidget(inputSlot_, fresh);
            inputSlot_->hide();
            inputSlot_->deleteLater();
        } else {
            stripLayout_->insertWidget(0, fresh, 0, Qt::AlignTop);
        }
        inputSlot_ = fresh;
    }
    if (!outputSlot_ || outKey != outputKey_) {
        outputKey_ = outKey;
        ChainsOutputSlot::Inputs slot;
        slot.processor = outProc;
        slot.channelRouterProcessor = router;
        slot.nodeID = chain.midiOutNode.id;
        slot.engine = engine;
        slot.midiManager = manager;
        slot.virtualPortManager = ports;
        slot.onEndpointChanged = [this] {
            if (in_.onOutputChanged) in_.onOutputChanged();
        };
        slot.onChannelChanged = [this](int channel) { outputChannelChanged(channel); };
        if (outProc) slot.config = outProc->configuration();
        auto* fresh = new ChainsOutputSlot(std::move(slot), strip_);
        if (outputSlot_) {
            delete stripLayout_->replaceWidget(outputSlot_, fresh);
            outputSlot_->hide();
            outputSlot_->deleteLater();
        } else {
            // Appending puts the output slot at the end; the middle is later inserted in front of
            // it.
            stripLayout_->addWidget(fresh, 0, Qt::AlignTop);
        }
        outputSlot_ = fresh;
    }
}

void ChainsChainRowView::rebuildMiddle() {
    const auto& tools = in_.chain.userToolNodes;
    std::vector<UUID> ids;
    for (const auto& t : tools) ids.push_back(t.id);
    // The same ids in the same order mean that chips and insertion points can stay as they are.
    // middleBuilt_ is needed because a first chain without tools equals the initially empty
    // shownTools_, and its lone plus would otherwise never be created.
    if (middleBuilt_ && ids == shownTools_) {
        for (std::size_t i = 0; i < insertPoints_.size(); ++i)
            if (insertPoints_[i])
                insertPoints_[i]->setOnSelect(
                    [this, i](ToolType type) { insertTool(type, static_cast<std::int64_t>(i)); });
        return;
    }
    middleBuilt_ = true;
    shownTools_ = ids;

    // Take the middle out (everything between the slots), keeping the
    // widgets that stay.
    while (stripLayout_->count() > 2) {
        // Index 1 is whatever follows the input slot, so repeating this until two items remain
        // leaves the input and output slots. Deleting a layout item does not delete its widget,
        // which is why chips can be reinserted below.
        QLayoutItem* item = stripLayout_->takeAt(1);
        delete item;
    }
    std::map<UUID, QPointer<ChainsToolChip>> kept;
    for (auto& [node, chip] : chips_) {
        if (!chip) continue;
        if (std::find(ids.begin(), ids.end(), node) != ids.end()) {
            kept[node] = chip;
        } else {
            chip->hide();
            chip->deleteLater();
        }
    }
    chips_ = std::move(kept);
    // Insertion points are kept by position, so an open picker survives.
    const std::size_t points = tools.empty() ? 0 : tools.size() + 1;
    // Trims from the end. Going from three tools to one takes the points from 4 to 2, and those at
    // positions 0 and 1 survive.
    while (insertPoints_.size() > points) {
        if (auto p = insertPoints_.back()) {
            p->hide();
            p->deleteLater();
        }
        insertPoints_.pop_back();
    }
    if (!tools.empty() && lonePlus_) {
        // Deletion is deferred because the insertion that brought in the first tool may still be
        // running inside this button's pick().
        lonePlus_->hide();
        lonePlus_->deleteLater();
        lonePlus_ = nullptr;
    }

    // Layout position 0 is the input slot. Tools A and B fill positions 1 to 5 as point, A, point,
    // B, point, which pushes the output slot to 6.
    int at = 1;
    if (tools.empty()) {
        if (!lonePlus_) lonePlus_ = new ChainsPlusButton([this](ToolType type) { insertTool(type, 0); }, strip_);
        stripLayout_->insertWidget(at++, lonePlus_, 0, Qt::AlignTop);
    }
    // The conditional yields a temporary set, and binding it to a const reference keeps it alive
    // to the end of the method.
    const auto& expanded = in_.modular ? in_.modular->expandedNodeIDs() : std::set<UUID>{};
    // Runs one step past the last tool to place the closing insertion point; the break below then
    // leaves before tools[i] would be out of range.
    for (std::size_t i = 0; i <= tools.size() && !tools.empty(); ++i) {
        const auto position = static_cast<std::int64_t>(i);
        auto onSelect = [this, position](ToolType type) { insertTool(type, position); };
        if (i >= insertPoints_.size()) insertPoints_.push_back(new ChainsInsertPoint(false, onSelect, strip_));
        // A kept point gets its handler anew, so that it inserts at its current position.
        insertPoints_[i]->setOnSelect(onSelect);
        stripLayout_->insertWidget(at++, insertPoints_[i], 0, Qt::AlignTop);
        if (i == tools.size()) break;
        const auto& node = tools[i];
        auto& chip = chips_[node.id];
        if (!chip) {
            // Copied for the callbacks: node refers into in_.chain, which setChain() replaces
            // while the chip lives on.
            const UUID id = node.id;
            chip = new ChainsToolChip(
                node, in_.modular, expanded.count(id) > 0, [this, id] { toggleExpanded(id); },
                [this, id] { removeTool(id); }, in_.chipServices, strip_);
            // Lets eventFilter() see the chip move or resize and measure the centres again.
            chip->installEventFilter(this);
        }
        stripLayout_->insertWidget(at++, chip, 0, Qt::AlignTop);
        chip->show();
    }
    // New points start inactive and the set may have changed, so the current index is applied
    // again.
    applyActiveIndex();
}

void ChainsChainRowView::watchCanvas() {
    const auto canvas = in_.modular ? DocumentBridge::canvasOf(*in_.modular) : nullptr;
    // The same canvas keeps its subscription. For a different one the assignment below replaces
    // the old subscription, and without a canvas it becomes an empty one.
    if (canvas.get() == watchedCanvas_) return;
    watchedCanvas_ = canvas.get();
    nodesSubscription_ =
        canvas ? canvas->observeNodes([this](const CanvasState::NodeMap&) { scheduleRefresh(); }) : Subscription{};
}

void ChainsChainRowView::scheduleRefresh() {
    refreshTask_.request();
}

// A change of canvas nodes refreshes only the opacities and the switch. The strip's contents
// change through setChain().
void ChainsChainRowView::refreshState() {
    applyOpacity();
}

void ChainsChainRowView::applyOpacity() {
    opacity_->setOpacity(rowOpacity());
    delete_->opacity = deleteButtonOpacity();
    delete_->update();
    // The switch shows its own value once it has one, whatever the model says.
    switch_->setChecked(displayedChainIsEnabled_.value_or(isChainEnabled()));
}

// --- Events -----------------------------------------------------------------------------------------

void ChainsChainRowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show fixes the switch's own value, unless a click or a notification has already
    // done so. From then on applyOpacity() uses that value, while the row's dimming keeps
    // following isChainEnabled().
    if (!displayedChainIsEnabled_) {
        displayedChainIsEnabled_ = isChainEnabled();
        switch_->setChecked(*displayedChainIsEnabled_);
    }
    scroller_->updateHost([this](double offset) { setScrollOffset(offset); },
                          [this](double content, double visible) { setScrollSizes(content, visible); });
}

bool ChainsChainRowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stripArea_ && event->type() == QEvent::Resize) {
        // Centres the 9 high hint on the strip rather than on the whole area: with an area of 60
        // and a strip of 40, y is (40 - 9) / 2, cut to 15. The clamp to 0 covers areas lower than
        // the hint.
        const int y = static_cast<int>((std::min<double>(stripArea_->height(), stripContentHeight_) - 9) / 2);
        leftHint_->move(4, std::max(0, y));
        rightHint_->move(std::max(0, stripArea_->width() - 4 - rightHint_->width()), std::max(0, y));
        leftHint_->raise();
        rightHint_->raise();
    }
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        if (qobject_cast<ChainsToolChip*>(watched)) measureToolCentres();
    // The filter observes without consuming, so the watched widgets still get their events.
    return QWidget::eventFilter(watched, event);
}

void ChainsChainRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    // The fill depends on hovering_, which is why setHovering() asks for a repaint.
    p.fillPath(card, rowPrimary(hovering_ ? 0.04 : 0.02));
    p.setPen(QPen(ui::toQColor(ui::Theme::systemGray().withAlpha(0.3)), 0.5));
    p.drawPath(card);
}

}  // namespace qv

namespace qv {

std::vector<ChainsInsertPoint*> ChainsChainRowView::insertPoints() const {
    std::vector<ChainsInsertPoint*> out;
    // Skips points that have been destroyed, so a position in the result can differ from the
    // insertion index if one is missing.
    for (const auto& p : insertPoints_)
        if (p) out.push_back(p);
    return out;
}

// Null both for a node without a chip and for a chip that has since been destroyed.
ChainsToolChip* ChainsChainRowView::chip(const UUID& node) const {
    const auto it = chips_.find(node);
    return it == chips_.end() ? nullptr : it->second.data();
}

}  // namespace qv
