/*
 * Draws one tool of a chain as a chip: a header with icon and name, and, while expanded, buttons,
 * a divider and the tool's controls. A tap only calls the owner's toggle callback; the shown state
 * changes when the owner calls setExpanded, which leads through applyExpansion to applyFrame.
 * Changes to the canvas's nodes take a second path, from the observer through a scheduled refresh
 * to the same applyExpansion. The controls view reports its height later, and that value, kept in
 * bodyHeight_, sets the size of the expanded chip. The widgets must be built before the first
 * refresh, which writes to them.
 */
#include "Quorvane/chains/ChainsToolChip.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Quorvane/app/LooperHelpWindow.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/chains/ChainsNodeControlsView.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/nodeviews/ToolHelpPopover.h"
#include "Quorvane/scripteditor/ScriptHelpWindowController.h"
#include "Quorvane/session/ChainsToolChip.h"
#include "Quorvane/session/Modular.h"
#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {
namespace {

using ui::Font;
using ui::FontWeight;

constexpr Font kChipNameFont = Font::system(13, FontWeight::medium);

class SystemFontMeasurer final : public TextMeasurer {
public:
    // Measures at semibold, while the name label is drawn with kChipNameFont at medium. The two
    // are separate settings, so a new label font does not change the width the chip reserves.
    double chipNameWidth(std::string_view text) const override {
        return ui::Fonts::textWidth(std::string(text), Font::system(13, FontWeight::semibold));
    }
};

QColor chipCategoryColor(ToolType type) {
    const RGBColor c = rgb(AppPalette::colorForCategory(category(type)));
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

QColor chipLabel(double opacity) {
    return ui::toQColor(ui::Theme::label().withAlpha(opacity));
}

QString qs(std::string_view text) {
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string idText(const UUID& id) {
    return id.string();
}

}  // namespace

// The header: a tap anywhere outside its buttons expands or collapses. To
// the keyboard and to screen readers it is a button named by the tool, which
// Return or Space presses.
class ChainsToolChip::Header final : public QWidget {
public:
    // Mouse, keyboard and the accessibility action all end in the same onTap callback, so the
    // three cannot drift apart.
    Header(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
        setMinimumWidth(90);
        setFocusPolicy(Qt::TabFocus);
        ui::showFocusRing(this, 8);
        ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
        ui::addAccessibilityAction(this, "press", [this] { onTap_(); });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Enter on the numeric keypad carries the keypad modifier, so that one is masked out. With
        // Shift, Ctrl or another modifier the key goes to the base class.
        const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool press = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
        // Auto-repeat is turned away because a held key would otherwise expand and collapse the
        // chip over and over.
        if (!plain || !press || e->isAutoRepeat()) return QWidget::keyPressEvent(e);
        e->accept();
        onTap_();
    }
    // Every button's press is accepted, so none goes on to the parent, but only the left one arms
    // a tap. Pressing the right button while the left is held disarms it. Qt's default
    // double-click handler calls this too, so a double click counts as two taps.
    void mousePressEvent(QMouseEvent* e) override {
        pressed_ = e->button() == Qt::LeftButton;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The release must fall inside the header: dragging out before letting go cancels the tap.
        const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
        pressed_ = false;
        e->accept();
        // The callback runs last, after the state is reset, so no member is touched once the owner
        // has reacted.
        if (tap) onTap_();
    }

private:
    std::function<void()> onTap_;
    bool pressed_ = false;
};

// A plain button that draws one symbol.
class ChainsToolChip::SymbolButton final : public QAbstractButton {
public:
    enum class Look { help, minus, xmark };
    SymbolButton(Look look, QWidget* parent) : QAbstractButton(parent), look_(look) {
        setCursor(Qt::ArrowCursor);
        ui::makeKeyboardStop(this);
    }
    QSize sizeHint() const override { return look_ == Look::help ? QSize(16, 16) : QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Insetting by one pixel leaves room for antialiased edges and round line caps. At the
        // hinted 14 by 14, the minus runs from x = 3 to 11, and its caps reach 2 and 12.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        // The higher opacity is the pressed feedback of the minus and the cross; the help look
        // does not use this colour.
        const QColor secondary = chipLabel(isDown() ? 0.8 : 0.55);
        switch (look_) {
            case Look::help: {
                // Two layers: a yellow disc under a dark question mark.
                const double side = std::min(r.width(), r.height());
                // The disc takes the shorter side and is centred, so it stays round if the layout
                // gives the button an uneven size.
                const QRectF disc(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
                p.setPen(Qt::NoPen);
                p.setBrush(ui::toQColor(ui::Theme::systemYellow()));
                p.drawEllipse(disc);
                QFont f = ui::Fonts::qfont(Font::system(10, FontWeight::bold));
                p.setFont(f);
                // A fixed dark grey instead of the theme's label colour, because the mark sits on
                // yellow in every theme and a light label colour would be hard to read there.
                p.setPen(QColor::fromRgbF(0.25f, 0.25f, 0.25f));
                p.drawText(disc, Qt::AlignCenter, "?");
                break;
            }
            case Look::minus: {
                p.setPen(QPen(secondary, 2, Qt::SolidLine, Qt::RoundCap));
                const double y = r.center().y();
                p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
                break;
            }
            case Look::xmark:
                // If paintSymbol returns false, two crossing lines stand in for the symbol, so the
                // button is not left blank.
                if (!ui::QtPainter::paintSymbol(p, "xmark", r.adjusted(2, 2, -2, -2), secondary)) {
                    p.setPen(QPen(secondary, 2, Qt::SolidLine, Qt::RoundCap));
                    p.drawLine(r.topLeft() + QPointF(2, 2), r.bottomRight() - QPointF(2, 2));
                    p.drawLine(r.topRight() + QPointF(-2, 2), r.bottomLeft() + QPointF(2, -2));
                }
                break;
        }
    }

private:
    Look look_;
};

ChainsToolChip::ChainsToolChip(ModularGraphNodeSnapshot node, std::shared_ptr<Modular> modular, bool isExpanded,
                               std::function<void()> onToggleExpand, std::function<void()> onDelete, Services services,
                               QWidget* parent)
    : QWidget(parent),
      node_(std::move(node)),
      modular_(std::move(modular)),
      isExpanded_(isExpanded),
      onToggleExpand_(std::move(onToggleExpand)),
      onDelete_(std::move(onDelete)),
      services_(std::move(services)) {
    ui::setAccessibilityIdentifier(this, "chains_tool_" + idText(node_.id) + "_chip");
    build();
    watchCanvas();
    refresh();
}

// The flag turns false before any member is destroyed, so a height report that arrives during
// teardown returns without touching the chip.
ChainsToolChip::~ChainsToolChip() {
    *alive_ = false;
}

// Makes the parts that last as long as the chip. The controls view is left to applyExpansion,
// since it comes and goes with expansion, and the help popover to refresh, since it depends on the
// tool's type.
void ChainsToolChip::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Icon, name and buttons are children of the header. The labels let mouse presses through to
    // it, while a button keeps its own left clicks, so pressing a button is not also a tap.
    header_ = new Header([this] { tapHeader(); }, this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(6);
    icon_ = new QLabel(header_);
    name_ = new QLabel(header_);
    name_->setFont(ui::Fonts::qfont(kChipNameFont));
    QPalette pal = name_->palette();
    pal.setColor(QPalette::WindowText, chipLabel(0.85));
    name_->setPalette(pal);
    row->addWidget(icon_);
    row->addWidget(name_);
    row->addStretch(1);

    // Its label and tooltip name the tool, so refresh sets them once the type is known.
    helpButton_ = new SymbolButton(SymbolButton::Look::help, header_);
    ui::onClick(helpButton_, this, [this] { showHelp(); });
    collapseButton_ = new SymbolButton(SymbolButton::Look::minus, header_);
    ui::setAccessibilityIdentifier(collapseButton_, "chains_tool_" + idText(node_.id) + "_collapse_button");
    ui::setAccessibilityLabel(collapseButton_, "Collapse");
    ui::onClick(collapseButton_, this, [this] { collapse(); });
    deleteButton_ = new SymbolButton(SymbolButton::Look::xmark, header_);
    ui::setAccessibilityIdentifier(deleteButton_, "chains_tool_" + idText(node_.id) + "_delete_button");
    deleteButton_->setToolTip("Remove this tool");
    ui::setAccessibilityLabel(deleteButton_, "Remove this tool");
    ui::onClick(deleteButton_, this, [this] { askToDelete(); });
    row->addWidget(helpButton_);
    row->addWidget(collapseButton_);
    row->addWidget(deleteButton_);
    column->addWidget(header_);

    // The popover holds no state of its own here: it reads the flag through the first callback and
    // reports changes through the second. Its content is built by the third.
    confirmation_ = new ui::Popover(
        deleteButton_, [this] { return showingDeleteConfirmation_; },
        [this](bool shown) { setShowingDeleteConfirmation(shown); },
        [this] {
            auto content = std::make_unique<QWidget>();
            auto* stack = new QVBoxLayout(content.get());
            stack->setContentsMargins(12, 12, 12, 12);
            stack->setSpacing(10);
            auto* question = new QLabel("Remove this tool?", content.get());
            question->setFont(ui::Fonts::qfont(Font::system(12, FontWeight::semibold)));
            stack->addWidget(question);
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(8);
            auto cancel = ui::makeButton("Cancel", ui::ButtonStyle::plain, "chains_tool_remove_cancel");
            auto remove = ui::makeButton("Remove", ui::ButtonStyle::plain, "chains_tool_remove_confirm");
            for (auto* b : {cancel.get(), remove.get()})
                b->setFont(ui::Fonts::qfont(Font::system(14, FontWeight::medium)));
            cancel->setStyleSheet(QString("color: %1;").arg(ui::toQColor(ui::Theme::systemGreen()).name()));
            remove->setStyleSheet(QString("color: %1;").arg(ui::toQColor(ui::Theme::systemRed()).name()));
            ui::onClick(cancel.get(), content.get(), [this] { cancelDelete(); });
            ui::onClick(remove.get(), content.get(), [this] { confirmDelete(); });
            // The row has no parent widget yet, so the released buttons get one only when
            // addLayout below puts the row into the content's layout.
            buttons->addWidget(cancel.release());
            buttons->addSpacing(12);
            buttons->addStretch(1);
            buttons->addWidget(remove.release());
            stack->addLayout(buttons);
            return content;
        },
        ui::Edge::top);

    divider_ = new QWidget(this);
    auto* dividerRow = new QHBoxLayout(divider_);
    dividerRow->setContentsMargins(4, 0, 4, 0);
    auto* line = new QWidget(divider_);
    line->setFixedHeight(1);
    // Without this a child widget shows its parent's background, and the separator colour set
    // below would not appear.
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, ui::toQColor(ui::Theme::separator()));
    line->setPalette(linePalette);
    dividerRow->addWidget(line);
    column->addWidget(divider_);

    body_ = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(12, 12, 12, 12);
    column->addWidget(body_);
    // Takes up spare height, so the header stays at the top.
    column->addStretch(1);
}

// The canvas's node wins over the snapshot given at construction, which may be out of date. The
// snapshot serves when there is no modular, no canvas or no node under this id, as in the middle
// of a document load.
ToolType ChainsToolChip::liveToolType() const {
    const auto canvas = modular_ ? DocumentBridge::canvasOf(*modular_) : nullptr;
    if (const auto node = canvas ? canvas->node(node_.id) : nullptr) return node->toolType();
    return node_.toolType;
}

std::string ChainsToolChip::liveName() const {
    const auto canvas = modular_ ? DocumentBridge::canvasOf(*modular_) : nullptr;
    if (const auto node = canvas ? canvas->node(node_.id) : nullptr) return node->name();
    return node_.name;
}

// Empty while collapsed, which callers read as "use the header's own size". The width is the
// larger of the tool's default and what the name needs: a default of 200 and a name needing 230
// give 230.
std::optional<ui::Size> ChainsToolChip::expandedSize() const {
    if (!isExpanded_) return std::nullopt;
    static const SystemFontMeasurer systemFont;
    const TextMeasurer& measurer = services_.measurer ? *services_.measurer : systemFont;
    const ToolType type = liveToolType();
    const double nameWidth = chainsToolChipWidth(liveName(), rawValue(type) == "Script", measurer);
    return ui::Size{std::max(defaultNodeSize(type).width, nameWidth), bodyHeight_ + kChromeHeight};
}

void ChainsToolChip::setExpanded(bool expanded) {
    // Repeating the current state does nothing, so an owner may call this on each of its own
    // updates.
    if (expanded == isExpanded_) return;
    isExpanded_ = expanded;
    // The question is anchored to the delete button, which is about to be hidden.
    if (!expanded) setShowingDeleteConfirmation(false);
    applyExpansion();
}

void ChainsToolChip::tapHeader() {
    // The event is named after what the tap will do, so it is read before the callback, which may
    // change isExpanded_.
    trackUsageEvent(isExpanded_ ? "chains_tool_collapsed" : "chains_tool_expanded",
                    {{"toolType", std::string(rawValue(liveToolType()))}});
    if (onToggleExpand_) onToggleExpand_();
}

// The button is visible only while the chip is expanded, so the event name needs no test.
void ChainsToolChip::collapse() {
    trackUsageEvent("chains_tool_collapsed", {{"toolType", std::string(rawValue(liveToolType()))}});
    if (onToggleExpand_) onToggleExpand_();
}

void ChainsToolChip::showHelp() {
    const auto raw = rawValue(liveToolType());
    // Script and Looper have guides of their own, opened through a service if the owner supplied
    // one. Other tools toggle the popover.
    if (raw == "Script") {
        if (services_.showScriptingGuide)
            services_.showScriptingGuide();
        else
            showScriptingGuide();
    } else if (raw == "Looper") {
        if (services_.showLooperManual)
            services_.showLooperManual();
        else
            app::LooperHelpWindowController::shared().show();
    } else {
        setShowingHelp(!showingHelp_);
    }
}

void ChainsToolChip::askToDelete() {
    setShowingDeleteConfirmation(true);
}

void ChainsToolChip::cancelDelete() {
    setShowingDeleteConfirmation(false);
}

// The popover is closed first and the callback comes last, because deleting the tool may take this
// chip with it.
void ChainsToolChip::confirmDelete() {
    setShowingDeleteConfirmation(false);
    if (onDelete_) onDelete_();
}

void ChainsToolChip::setShowingHelp(bool shown) {
    // Also ends the round trip: if sync makes the popover report the same value back, nothing more
    // happens. The flag is stored before sync because the popover reads it from there.
    if (showingHelp_ == shown) return;
    showingHelp_ = shown;
    if (help_) help_->sync();
}

void ChainsToolChip::setShowingDeleteConfirmation(bool shown) {
    if (showingDeleteConfirmation_ == shown) return;
    showingDeleteConfirmation_ = shown;
    if (confirmation_) confirmation_->sync();
}

void ChainsToolChip::watchCanvas() {
    const auto canvas = modular_ ? DocumentBridge::canvasOf(*modular_) : nullptr;
    // The same canvas keeps its subscription, so calling this on every refresh is cheap and picks
    // up a canvas that was attached or exchanged since.
    if (canvas.get() == watchedCanvas_) return;
    watchedCanvas_ = canvas.get();
    nodesSubscription_ =
        canvas ? canvas->observeNodes([this](const CanvasState::NodeMap&) { scheduleRefresh(); }) : Subscription{};
}

void ChainsToolChip::scheduleRefresh() {
    // A document load empties and refills the table; read it once it settled.
    refreshTask_.request();
}

void ChainsToolChip::refresh() {
    watchCanvas();
    const ToolType type = liveToolType();
    // Icon, help text and popover depend on the type alone and are remade only when it changes.
    // The name and the controls are brought up to date on every refresh.
    if (shownType_ != type) {
        shownType_ = type;
        const double side = 16;
        // The device pixel ratio is passed so the icon stays sharp: at a ratio of 2, its 16
        // logical pixels cover 32 device pixels.
        icon_->setPixmap(ui::QtPainter::symbolPixmap(std::string(iconName(type)), side,
                                                     ui::fromQColor(chipCategoryColor(type)), devicePixelRatioF()));
        icon_->setFixedSize(static_cast<int>(side), static_cast<int>(side));
        const std::string label = "Help for " + std::string(displayName(type));
        ui::setAccessibilityLabel(helpButton_, label);
        helpButton_->setToolTip(qs(label));
        // A popover is bound to one tool type, so a new type needs a new one. The shown flag lives
        // in the chip and carries over.
        help_ = std::make_unique<ToolHelpPopover>(
            helpButton_, type, [this] { return showingHelp_; }, [this](bool shown) { setShowingHelp(shown); },
            ui::Edge::trailing);
    }
    name_->setText(qs(liveName()));
    ui::setAccessibilityLabel(header_, liveName());
    applyExpansion();
}

// Runs on every refresh as well as on a change of expansion, so it must bear repeating: the view
// is made only if absent, while its update is called each time.
void ChainsToolChip::applyExpansion() {
    for (QWidget* w : std::initializer_list<QWidget*>{helpButton_, collapseButton_, deleteButton_, divider_, body_})
        w->setVisible(isExpanded_);
    if (isExpanded_) {
        if (!controls_) {
            // The menu presenter and the Tab predecessor are set before update below builds the
            // first controls.
            controls_ = new ChainsNodeControlsView(body_);
            if (services_.menus) controls_->setMenuPresenter(services_.menus);
            // Tab goes from the chip's buttons on to its steppers.
            controls_->setKeyboardPredecessor(deleteButton_);
            body_->layout()->addWidget(controls_);
        }
        controls_->setFixedHeight(static_cast<int>(std::ceil(bodyHeight_)));
        // The report comes on a later turn. An expired pointer means the chip is gone, a false
        // flag that it is being destroyed.
        std::weak_ptr<bool> alive = alive_;
        // The report goes to applyFrame, not back here, since applyExpansion would call update
        // again.
        controls_->update(node_.id, modular_, [this, alive](double height) {
            if (alive.expired() || !*alive.lock()) return;
            bodyHeight_ = height;
            applyFrame();
        });
    } else if (controls_) {
        // The host and its controls exist only while the chip is expanded.
        controls_->dismantle();
        // Deletion is deferred because a collapse may start while one of the view's own event
        // handlers is still running. Hiding it takes it out of the layout meanwhile, and the null
        // pointer makes the next expansion build a new view.
        controls_->deleteLater();
        controls_->hide();
        controls_ = nullptr;
        bodyHeight_ = kStartingBodyHeight;
    }
    applyFrame();
}

void ChainsToolChip::applyFrame() {
    if (const auto size = expandedSize()) {
        // Repeated here because a height report reaches this method without passing through
        // applyExpansion.
        if (controls_) controls_->setFixedHeight(static_cast<int>(std::ceil(bodyHeight_)));
        // Rounded up so that nothing is cut off: a height of 90.4 becomes 91.
        setFixedSize(static_cast<int>(std::ceil(size->width)), static_cast<int>(std::ceil(size->height)));
    } else {
        // A fixed size sets both the minimum and the maximum, so both must be lifted, or
        // adjustSize could not shrink the chip to its header.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        adjustSize();
    }
    updateGeometry();
    update();
}

// Rounds as applyFrame does, so the hint and the fixed size agree.
QSize ChainsToolChip::sizeHint() const {
    if (const auto size = expandedSize())
        return {static_cast<int>(std::ceil(size->width)), static_cast<int>(std::ceil(size->height))};
    return header_->sizeHint();
}

void ChainsToolChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset is half the 0.5 pen, which keeps the outline inside the widget: at a width of 200
    // the path ends at 199.75 and the stroke at 200.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    p.fillPath(path, ui::toQColor(ui::Theme::windowBackground()));
    p.setPen(QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.3f), 0.5));
    p.drawPath(path);
}

}  // namespace qv
