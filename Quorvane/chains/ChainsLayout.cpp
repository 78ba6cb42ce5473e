/*
 * Shows a studio's chains as a screen with a toolbar above either an empty state or a scrolling
 * list of rows. User actions go through the editing object, which changes the shared Modular; the
 * tab is then marked dirty and a refresh is requested for later. That refresh resolves the chain
 * order against a graph snapshot and reconciles the rows by anchor id, so rows follow the model
 * and are not edited directly. Changes to the order, the enabled state, or the canvas's nodes and
 * connections request the same refresh. The constructor must build the toolbar and the list first,
 * as the popover and the row keeper are created there.
 */
#include "Quorvane/chains/ChainsLayout.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cstdint>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/chains/ChainsChainRowView.h"
#include "Quorvane/chains/ChainsConfirmationButton.h"
#include "Quorvane/chains/ChainsEditing.h"
#include "Quorvane/chains/ChainsSymbols.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/AppTab.h"
#include "Quorvane/widgets/AbstractChainArtwork.h"
#include "Quorvane/widgets/EmptyStateButton.h"
#include "Quorvane/widgets/NonDetachablePopover.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/KeyedChildren.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {
namespace {

constexpr int kArtworkWidth = 338;
constexpr int kArtworkHeight = 169;

ui::Color paletteTint(AppColor color) {
    const RGBColor c = rgb(color);
    return ui::Color::rgb(c.red, c.green, c.blue);
}

// Derives the tint from the theme's label colour at the moment of the call, so the plates, which
// ask for it on each paint, follow a theme change when they repaint.
QColor screenPrimary(double opacity) {
    return ui::toQColor(ui::Theme::label().withAlpha(opacity));
}

// HexArgb writes the alpha first, as #AARRGGBB, a form that Qt style sheets read, so translucent
// theme colours keep their opacity.
QString colorStyle(ui::Color color) {
    return QString("color: %1;").arg(ui::toQColor(color).name(QColor::HexArgb));
}

// A symbol and a title on a rounded plate: the toolbar's Convert button and
// the list's Add Chain button.
class PlateButton : public QAbstractButton {
public:
    // The two buttons fill this by position, so reordering the fields would silently swap their
    // numbers. The fill and border values are opacities of the label colour, not widths.
    struct Look {
        std::string symbol;
        double symbolSize;
        ui::Font font;
        ui::Color color;
        int spacing;
        int padH;
        int padV;
        double radius;
        double fill;
        double border;
        double lineWidth;
    };
    PlateButton(const std::string& title, Look look, QWidget* parent = nullptr)
        : QAbstractButton(parent), look_(std::move(look)) {
        setText(QString::fromStdString(title));
        setCursor(Qt::PointingHandCursor);
        ui::makeKeyboardStop(this);
        ui::setAccessibilityLabel(this, title);
    }
    // The width is symbol, gap, text and padding on both sides, rounded up so the last letter is
    // not cut. With an 11 symbol, a gap of 5 and padding of 10, a text 100.4 wide gives 136.4 and
    // so 137. The height takes the taller of text line and symbol.
    QSize sizeHint() const override {
        const double text = ui::Fonts::textWidth(text_(), look_.font);
        const double line = std::max(ui::Fonts::lineHeight(look_.font), look_.symbolSize);
        return {static_cast<int>(std::ceil(look_.symbolSize + look_.spacing + text + 2 * look_.padH)),
                static_cast<int>(std::ceil(line + 2 * look_.padV))};
    }
    // Using the same size as the minimum keeps a narrow layout from squeezing the title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so half of it would fall outside the widget; moving the
        // path in by half the line width keeps the border whole.
        const double inset = look_.lineWidth / 2;
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), look_.radius, look_.radius);
        // Pressing doubles the fill's opacity, for example from 0.05 to 0.10, and is the sole
        // pressed feedback painted here.
        p.fillPath(plate, screenPrimary(isDown() ? look_.fill * 2 : look_.fill));
        p.setPen(QPen(screenPrimary(look_.border), look_.lineWidth));
        p.drawPath(plate);
        const QColor color = ui::toQColor(look_.color);
        const double s = look_.symbolSize;
        const QRectF symbol(look_.padH, (height() - s) / 2, s, s);
        ui::QtPainter::paintSymbol(p, look_.symbol, symbol, color);
        p.setFont(ui::Fonts::qfont(look_.font));
        p.setPen(color);
        // The text box starts after the symbol and gap and is as wide as the whole widget, so it
        // runs past the right edge. That does no harm, because the text is left aligned and
        // sizeHint() reserved its room.
        p.drawText(QRectF(symbol.right() + look_.spacing, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }

private:
    std::string text_() const { return text().toStdString(); }
    Look look_;
};

// The label is returned without a parent; the layout it is added to has to give it one.
QLabel* textLabel(const char* text, ui::Font font, ui::Color color) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setFont(ui::Fonts::qfont(font));
    label->setStyleSheet(colorStyle(color));
    return label;
}

}  // namespace

ChainsLayout::ChainsLayout(std::shared_ptr<ChainsEditing> editing, std::shared_ptr<AppTab> tab,
                           std::shared_ptr<Modular> modular, bool showTemplatePicker, Services services,
                           QWidget* parent)
    : QWidget(parent),
      editing_(std::move(editing)),
      tab_(std::move(tab)),
      modular_(std::move(modular)),
      services_(std::move(services)),
      showTemplatePicker_(showTemplatePicker) {
    setObjectName("chains-layout");
    // Comes before makeToolbar(), which renders its icon to a pixmap straight away.
    registerChainsSymbols();
    // A plain child widget does not paint its palette's window colour unless this is switched on.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QString("background: %1;").arg(ui::toQColor(ui::Theme::separator()).name(QColor::HexArgb)));
    column->addWidget(divider);
    auto* holder = new QWidget(this);
    // Holds both pages for the life of the screen; refresh() merely picks which one is visible.
    content_ = new QStackedLayout(holder);
    emptyState_ = makeEmptyState();
    list_ = makeList();
    content_->addWidget(emptyState_);
    content_->addWidget(list_);
    column->addWidget(holder, 1);

    orderSubscription_ = modular_->observeChainOrder([this](const auto&) { scheduleRefresh(); });
    // Not on the first appearance: only changes made while the screen lives.
    enabledSubscription_ = modular_->observeEnabled([this](const bool&) { markTabDirtyAndSave(); });
    // Runs directly and not through scheduleRefresh(), so the right page and rows are in place
    // when the constructor returns.
    refresh();
    // The flag was already set by the initialiser list; going through the setter is what creates
    // and opens the sheet.
    if (showTemplatePicker_) setShowTemplatePicker(true);
}

ChainsLayout::~ChainsLayout() {
    *alive_ = false;
}

// --- Actions ----------------------------------------------------------------------------------------

void ChainsLayout::addChain() {
    editing_->addChain(modular_);
    editing_->syncChainsCanvas(modular_, true);
    if (tab_) tab_->setIsDirty(true);
    editing_->markDirty();
    scheduleRefresh();
}

// Called from a row's own delete handler, and the anchor refers to a copy held by that row's
// callback. The row must therefore outlive this call, which is why its removal is left to the
// scheduled refresh.
void ChainsLayout::deleteChain(const UUID& anchor) {
    editing_->deleteChain(anchor, modular_);
    editing_->syncChainsCanvas(modular_, true);
    if (tab_) tab_->setIsDirty(true);
    editing_->markDirty();
    scheduleRefresh();
}

// Shared by the row callbacks and the enabled observer. Unlike adding or deleting a chain it does
// not sync the canvas, and it writes nothing itself: it sets the dirty marks and requests a
// refresh.
void ChainsLayout::markTabDirtyAndSave() {
    if (tab_) tab_->setIsDirty(true);
    editing_->markDirty();
    scheduleRefresh();
}

// Gathers the usage figures before converting, while the chain order still describes what the user
// had. Anchors that resolve to no chain count as chains but add no tools: three anchors, of which
// two resolve with 2 and 3 tools, report a chainCount of 3 and a totalToolCount of 5.
void ChainsLayout::convertToModular() {
    std::int64_t total = 0;
    const auto graph = graphSnapshot(*modular_);
    for (const auto& anchor : modular_->chainOrder())
        if (const auto chain = resolveChain(anchor, graph))
            total += static_cast<std::int64_t>(chain->userToolNodes.size());
    trackUsageEvent(
        "chains_convert_to_modular_clicked",
        {{"chainCount", static_cast<std::int64_t>(modular_->chainOrder().size())}, {"totalToolCount", total}});
    editing_->convertChainsToModular(modular_);
}

// An empty value means that no template was picked, so nothing is applied or refreshed.
void ChainsLayout::templateChosen(const std::optional<PresetTemplate>& preset) {
    if (!preset) return;
    editing_->applyChainTemplate(*preset, modular_);
    scheduleRefresh();
}

void ChainsLayout::switchToModularClicked() {
    // The test is on the order and not on visible rows, so an entry that resolves to no chain
    // still brings up the confirmation. With an empty order the conversion runs without asking.
    if (!modular_->chainOrder().empty()) {
        setShowingConvertConfirmation(true);
    } else {
        convertToModular();
    }
}

void ChainsLayout::setShowingConvertConfirmation(bool shown) {
    // The flag has to be set before sync(), because the popover learns through its binding whether
    // it should be open.
    showingConvertConfirmation_ = shown;
    convertPopover_->sync();
}

// Creates the sheet on first use and keeps it for later openings. Without a sheet factory in the
// services the flag is still stored, but nothing opens.
void ChainsLayout::setShowTemplatePicker(bool shown) {
    showTemplatePicker_ = shown;
    if (shown && !sheet_ && services_.templateSheet)
        sheet_ = services_.templateSheet(
            window(),
            ui::Binding<bool>([this] { return showTemplatePicker_; }, [this](bool v) { showTemplatePicker_ = v; }),
            [this, alive = std::weak_ptr<bool>(alive_)](std::optional<PresetTemplate> preset) {
                // The sheet is attached to the window and not to this widget, so a choice could
                // arrive after the layout has gone. The weak pointer expires with alive_, and the
                // callback then does nothing.
                if (!alive.expired()) templateChosen(preset);
            });
    if (sheet_) sheet_->sync();
}

// --- Reading the studio -------------------------------------------------------------------------------

bool ChainsLayout::showsEmptyState() const {
    return content_->currentWidget() == emptyState_;
}

std::vector<ChainsChainRowView*> ChainsLayout::rows() const {
    std::vector<ChainsChainRowView*> out;
    for (const auto& id : rows_->ids())
        if (auto* r = qobject_cast<ChainsChainRowView*>(rows_->child(id))) out.push_back(r);
    return out;
}

// Looks the row up by the anchor's text form, the same key refresh() uses. The result can be null,
// for instance when the cast finds no chain row.
ChainsChainRowView* ChainsLayout::row(const UUID& anchor) const {
    return qobject_cast<ChainsChainRowView*>(rows_->child(anchor.string()));
}

void ChainsLayout::scheduleRefresh() {
    // Actions run inside a row's own handlers: the rows change on the next turn.
    refreshTask_.request();
}

// Moves the node and connection subscriptions over when the Modular's canvas is a different one.
// The raw pointer serves just to recognise the canvas and is not dereferenced. With no canvas both
// subscriptions are replaced by empty ones.
void ChainsLayout::watchCanvas() {
    const auto canvas = DocumentBridge::canvasOf(*modular_);
    if (canvas.get() == watchedCanvas_) return;
    watchedCanvas_ = canvas.get();
    nodesSubscription_ = canvas ? canvas->observeNodes([this](const auto&) { scheduleRefresh(); }) : Subscription{};
    connectionsSubscription_ =
        canvas ? canvas->observeConnections([this](const auto&) { scheduleRefresh(); }) : Subscription{};
}

void ChainsLayout::refresh() {
    // Done on each refresh, because the canvas may have been swapped since the last one and its
    // edits would otherwise go unnoticed.
    watchCanvas();
    const auto& order = modular_->chainOrder();
    // An entry that resolves no chain shows nothing, yet the list is not empty.
    content_->setCurrentWidget(order.empty() ? emptyState_ : list_);
    // One snapshot serves the whole pass, so the rows are all resolved against the same state of
    // the graph.
    const auto graph = graphSnapshot(*modular_);
    std::vector<std::string> ids;
    std::map<std::string, std::pair<UUID, ChainSnapshotView>> chains;
    for (const auto& anchor : order) {
        auto chain = resolveChain(anchor, graph);
        if (!chain) continue;
        const std::string id = anchor.string();
        // Row keys must be unique, so a repeated anchor keeps its first place: an order of A, B, A
        // gives the ids A, B.
        if (chains.count(id)) continue;
        // The vector carries the display order, which the map cannot do as it sorts by key.
        ids.push_back(id);
        chains.emplace(id, std::pair{anchor, std::move(*chain)});
    }
    // Matches rows to ids: the first callback builds a row for an id, the second hands an existing
    // row its newly resolved chain. Both capture the local map by reference, so they may be used
    // during this call but not kept.
    rows_->reconcile(
        ids,
        [this, &chains](const std::string& id) -> std::unique_ptr<QWidget> {
            const auto& [anchor, chain] = chains.at(id);
            ChainsChainRowView::Inputs in;
            in.chain = chain;
            in.modular = modular_;
            in.editing = editing_;
            in.midiInNodeID = anchor;
            // The anchor is copied into the callback, since the binding above points into a map
            // that is gone once refresh() returns.
            in.onDelete = [this, anchor = anchor] { deleteChain(anchor); };
            in.onToolsChanged = [this] { markTabDirtyAndSave(); };
            in.onInputChanged = [this] { markTabDirtyAndSave(); };
            in.onOutputChanged = [this] { markTabDirtyAndSave(); };
            in.onEnabledChanged = [this] { markTabDirtyAndSave(); };
            in.chipServices = services_.chipServices;
            return std::make_unique<ChainsChainRowView>(std::move(in));
        },
        [&chains](QWidget& widget, const std::string& id) {
            if (auto* r = qobject_cast<ChainsChainRowView*>(&widget)) r->setChain(chains.at(id).second);
        });
}

// --- Building -------------------------------------------------------------------------------------------

QWidget* ChainsLayout::makeToolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("chains_toolbar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    auto* icon = new QLabel(bar);
    // Rendered for the current device pixel ratio so it stays sharp on dense screens, while the
    // label itself keeps its size of 13.
    icon->setPixmap(ui::QtPainter::symbolPixmap("slider.horizontal.below.square.fill", 13, ui::Theme::systemOrange(),
                                                devicePixelRatioF()));
    icon->setFixedSize(13, 13);
    row->addWidget(icon);
    row->addStretch(1);
    auto* convert = new PlateButton("Convert to Modular",
                                    {"arrow.forward.square", 11, ui::Font::system(11, ui::FontWeight::medium),
                                     ui::Theme::secondaryLabel(), 5, 10, 5, 6, 0.05, 0.10, 0.5},
                                    bar);
    ui::setAccessibilityIdentifier(convert, "chains_switch_to_modular_button");
    convert->setToolTip("Convert to Modular view");
    connect(convert, &QAbstractButton::clicked, this, [this] { switchToModularClicked(); });
    row->addWidget(convert);
    // The popover reads the flag through this binding and writes it back, so the flag also stays
    // right when the popover closes by itself. Its content comes from a factory and does not exist
    // yet at this point.
    convertPopover_ = widgets::nonDetachablePopover(
        convert,
        ui::Binding<bool>([this] { return showingConvertConfirmation_; },
                          [this](bool v) { showingConvertConfirmation_ = v; }),
        ui::Edge::top, [this]() -> std::unique_ptr<QWidget> {
            auto box = std::make_unique<QWidget>();
            box->setObjectName("chains_convert_confirmation");
            box->setFixedWidth(kConfirmationWidth);
            auto* column = new QVBoxLayout(box.get());
            column->setContentsMargins(12, 12, 12, 12);
            column->setSpacing(10);
            column->addWidget(
                textLabel(kConvertTitle, ui::Font::system(12, ui::FontWeight::semibold), ui::Theme::label()));
            auto* text = textLabel(kConvertText, ui::Font::system(11), ui::Theme::secondaryLabel());
            // Together with the fixed width of the box, wrapping lets the text grow downwards
            // instead of widening the popover.
            text->setWordWrap(true);
            column->addWidget(text);
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(8);
            auto cancel = std::make_unique<ChainsConfirmationButton>("Cancel", ui::Theme::systemGreen(),
                                                                     "chains_convert_cancel_button");
            auto go = std::make_unique<ChainsConfirmationButton>("Convert", ui::Theme::systemOrange(),
                                                                 "chains_convert_confirm_button");
            ui::onClick(cancel.get(), this, [this] { setShowingConvertConfirmation(false); });
            // Closes the popover before converting, so the confirmation is already withdrawn when
            // the screen's content changes.
            ui::onClick(go.get(), this, [this] {
                setShowingConvertConfirmation(false);
                convertToModular();
            });
            // Ownership passes to Qt here: once the button row is added to the column, the box
            // becomes the buttons' parent and deletes them.
            buttons->addWidget(cancel.release());
            buttons->addSpacing(12);
            buttons->addStretch(1);
            buttons->addWidget(go.release());
            column->addLayout(buttons);
            return box;
        });
    return bar;
}

// Built without a parent; the constructor's stacked layout adopts it. The stretches at the top and
// bottom keep the group centred vertically.
QWidget* ChainsLayout::makeEmptyState() {
    auto* empty = new QWidget;
    empty->setObjectName("chains_empty_state");
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(28);
    column->addStretch(1);
    auto* artwork = new AbstractChainArtwork(empty);
    artwork->setFixedSize(kArtworkWidth, kArtworkHeight);
    column->addWidget(artwork, 0, Qt::AlignHCenter);
    auto* text = textLabel(kEmptyText, ui::Font::system(13), ui::Theme::secondaryLabel());
    text->setObjectName("chains_empty_text");
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Runs the same addChain() as the list's button; the following refresh then swaps this page
    // for the list.
    auto* add = new EmptyStateButton(
        "Add Chain", paletteTint(AppColor::mint), [this] { addChain(); }, empty);
    ui::setAccessibilityIdentifier(add, "chains_empty_add_chain_button");
    auto* browse = new EmptyStateButton(
        "Browse Templates", paletteTint(AppColor::cerulean), [this] { setShowTemplatePicker(true); }, empty);
    ui::setAccessibilityIdentifier(browse, "chains_empty_browse_templates_button");
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(browse);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return empty;
}

QWidget* ChainsLayout::makeList() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName("chains_list");
    scroll->setFocusPolicy(Qt::NoFocus);  // the rows' controls are the keyboard's stops
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, which matters because the horizontal scroll bar is
    // off and anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setObjectName("chains_list_content");
    listLayout_ = new QVBoxLayout(content);
    listLayout_->setContentsMargins(20, 16, 20, 20);
    listLayout_->setSpacing(12);
    auto* add = new PlateButton("Add Chain",
                                {"plus.circle", 13, ui::Font::system(12, ui::FontWeight::medium),
                                 ui::Theme::systemGreen(), 6, 14, 8, 8, 0.02, 0.15, 1},
                                content);
    ui::setAccessibilityIdentifier(add, "chains_add_chain_button");
    connect(add, &QAbstractButton::clicked, this, [this] { addChain(); });
    listLayout_->addWidget(add, 0, Qt::AlignHCenter);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    listLayout_->addStretch(1);
    // Rows share this layout with the Add Chain button and the stretch. refresh() and the row
    // lookups dereference rows_, so the list has to be built before them.
    rows_ = std::make_unique<ui::KeyedChildren>(listLayout_, 0);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace qv
