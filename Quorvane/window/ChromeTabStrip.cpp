/*
 * Runs a strip of tabs whose order, titles and selection come from the view model. Input on a tab
 * calls the model or sets one of the strip's ids for the hovered, renamed or close-confirming tab,
 * then asks for a refresh; requests made within one event-loop turn join into one. refresh()
 * matches the widgets to the model's list, works out the state of each tab, applies it, lays the
 * tabs out and only then syncs the popovers. A tab refers back to its strip, so the strip's
 * destructor deletes the tabs before its own members go.
 */
#include "Quorvane/window/ChromeTabStrip.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/view/SidebarCheckStyle.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/window/ChromeTabRenameField.h"
#include "Quorvane/window/ChromeTabReorderDelegate.h"
#include "Quorvane/window/ChromeTabStripRules.h"
#include "Quorvane/window/TabMenuButton.h"
#include "Quorvane/window/TabOptionsMenu.h"
#include "Quorvane/window/TabRenameRules.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/DragThreshold.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Popover.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv::window {

namespace {

using monitor::PaintedButton;

constexpr int kAnimationMilliseconds = 200;
// The contents of a tab centre on y = 6 + 28 / 2 = 20: a control of 16 spans 12 to 28, a toggle of
// 20 spans 10 to 30.
constexpr double kContentTop = 6;
constexpr double kContentHeight = 28;
constexpr double kSidePadding = 12;
constexpr double kSpacing = 5;
constexpr double kIconWidth = 14;
constexpr double kControlSize = 16;
constexpr double kToggleSize = 20;

// Blends each channel in a straight line: t = 0 gives a, t = 1 gives b. Red 0.2 and 0.8 at t =
// 0.25 give 0.35.
ui::Color mixColor(ui::Color a, ui::Color b, double t) {
    return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
            a.alpha + (b.alpha - a.alpha) * t};
}

ui::Rect stripRectOf(const QWidget* w) {
    return {{0, 0}, {double(w->width()), double(w->height())}};
}

// A text button of the close confirmation, tinted.
PaintedButton* makeTintedTextButton(const std::string& title, ui::Color tint, const std::string& id, QWidget* parent) {
    const ui::Font font = ui::Font::system(14, ui::FontWeight::medium);
    // Rounded up with 4 spare pixels, so the untruncated title fits: a text 41.3 wide gets a
    // button of 42 + 4 = 46.
    const double width = std::ceil(ui::Fonts::textWidth(title, font)) + 4;
    const double height = std::ceil(ui::Fonts::lineHeight(font)) + 4;
    auto* button = new PaintedButton(
        [title, tint, font](ui::Painter& p, ui::Rect r, const PaintedButton& b) {
            p.drawText(title, r, font, b.isDown() ? tint.withAlpha(0.6) : tint,
                       {ui::TextAlignment::center, ui::Truncation::none, false, true});
        },
        QSize(int(width), int(height)), parent);
    button->setFixedSize(button->sizeHint());
    ui::setAccessibilityIdentifier(button, id);
    ui::setAccessibilityLabel(button, title);
    return button;
}

}  // namespace

// One tab of the strip: painted squarcle, icon, title and divider, with its
// controls as child widgets. It holds its AppTab and is re-applied on each
// refresh of the strip.
class ChromeTab : public QWidget {
public:
    // Worked out afresh by ChromeTabStrip::refresh() and handed in through apply(). The tab itself
    // does not change it; it changes the strip's ids and waits for the next refresh.
    struct State {
        bool selected = false;
        bool hovered = false;
        bool renaming = false;
        bool confirming = false;
        bool divider = false;
        bool operator==(const State&) const = default;
    };

    ChromeTab(ChromeTabStrip& strip, std::shared_ptr<AppTab> tab)
        : QWidget(&strip), strip_(strip), tab_(std::move(tab)), id_(tab_->id()) {
        const std::string idText = id_.string();
        setAttribute(Qt::WA_Hover, true);
        setAcceptDrops(true);
        setMouseTracking(true);
        ui::setAccessibilityIdentifier(this, chrome_tabs::tabIdentifier(id_));
        ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
        ui::setAccessibilityHelp(this, "Double-tap to select this tab");
        // Pressing a tab shows it, as a click does.
        ui::addAccessibilityAction(this, "Press", [this] { select(); });
        ui::addAccessibilityAction(this, "Toggle Enabled", [this] { toggleEnabled(); });
        // Starts the blend at the tab's present state, so a new widget for a disabled tab shows
        // the disabled colour at once instead of fading to it.
        enabledMix_ = tab_->isEnabled() ? 1.0 : 0.0;

        // Only a tab with an activity state gets the two mode toggles. Elsewhere both pointers
        // stay null, which layoutContents() and applyToggle() allow for.
        if (const auto& state = tab_->activityState()) {
            logToggle_ = makeViewModeToggle("Log", "tablecells", true);
            liveToggle_ = makeViewModeToggle("Live", "chart.bar.fill", false);
            subscriptions_.push_back(state->observe([this](ActivityTabState::Property property) {
                if (property == ActivityTabState::Property::showTable ||
                    property == ActivityTabState::Property::showDashboard)
                    strip_.setNeedsRefresh();
            }));
        }

        // The glyph is painted from enabledMix_, not from the enabled flag, so it follows the
        // colour animation step by step.
        power_ = new PaintedButton(
            [this](ui::Painter& p, ui::Rect r, const PaintedButton&) {
                const ui::Color color =
                    mixColor(chrome_tabs::powerGlyphColor(false), chrome_tabs::powerGlyphColor(true), enabledMix_);
                chrome_tabs::drawPowerGlyph(p, r.size.width, r.size.height, color);
            },
            QSize(int(kControlSize), int(kControlSize)), this);
        power_->setFixedSize(power_->sizeHint());
        ui::setAccessibilityIdentifier(power_, "tab-enabled-" + idText);
        ui::setAccessibilityRole(power_, ui::AccessibilityRole::checkBox);
        ui::setAccessibilityHelp(power_, "Toggle tab processing");
        connect(power_, &QAbstractButton::clicked, this, [this] { toggleEnabled(); });

        close_ = new PaintedButton(
            [this](ui::Painter& p, ui::Rect r, const PaintedButton&) {
                // The disc behind the cross shows only on the selected tab; elsewhere its alpha is
                // 0.
                p.fillPath(ui::Path::ellipse(r), ui::Color::white(state_.selected ? 0.08 : 0.0));
                p.drawSymbol("xmark", {{r.midX() - 4.5, r.midY() - 4.5}, {9, 9}}, ui::Color::white(0.6));
            },
            QSize(int(kControlSize), int(kControlSize)), this);
        close_->setFixedSize(close_->sizeHint());
        close_->setToolTip("Close tab");
        ui::setAccessibilityIdentifier(close_, "tab-close-" + idText);
        // A click only asks for confirmation. The tab is closed by the Close button in the popover
        // that makeConfirmation() fills.
        connect(close_, &QAbstractButton::clicked, this, [this] { strip_.setConfirmingCloseID(id_); });

        // By value: the popover may write its flag while this tab is going.
        ChromeTabStrip* owner = &strip_;
        const UUID id = id_;
        // Whether the popover shows is read from the strip's single confirming id. On closing, the
        // id is cleared only if it is still this tab's: if another tab has been asked about in the
        // meantime, the late close of this popover must not cancel that question.
        confirmation_ = new ui::Popover(
            close_, [owner, id] { return owner->confirmingCloseID_ == id; },
            [owner, id](bool shown) {
                if (shown)
                    owner->setConfirmingCloseID(id);
                else if (owner->confirmingCloseID_ == id)
                    owner->setConfirmingCloseID(std::nullopt);
            },
            [this] { return makeConfirmation(); }, ui::Edge::bottom);

        // Studio: follow the enabled flag, the display mode (icon) and the name.
        if (const auto& modular = tab_->modular()) {
            subscriptions_.push_back(modular->observeEnabled([this](const bool&) { strip_.setNeedsRefresh(); }));
            subscriptions_.push_back(
                modular->observeDisplayMode([this](const Modular::DisplayMode&) { strip_.setNeedsRefresh(); }));
        }
        // A new title changes both the painted text and the width it needs, and the refresh redoes
        // both through apply().
        subscriptions_.push_back(tab_->observeTitle([this](const std::string&) { strip_.setNeedsRefresh(); }));
        // Has to come after the controls are made, since it reaches only the children that exist
        // now. The menu button and the rename field are made later and get the filter where they
        // are created.
        for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    }

    ~ChromeTab() override {
        // The field's callbacks write to the strip, so they are cut before the field goes as a
        // child of this widget, when it could still report the end of editing.
        if (renameField_) renameField_->takeDown();
    }

    const std::shared_ptr<AppTab>& tab() const { return tab_; }
    const UUID& id() const { return id_; }
    const State& state() const { return state_; }

    // Brings the whole widget in line with the model and the given state. The strip calls it for
    // each tab on every refresh, so it has to be cheap and give the same result when nothing has
    // changed.
    void apply(const State& state) {
        // Compares with the animation's target, not with the colour now shown. Half way through a
        // fade to enabled the target is already 1.0, so another refresh does not start the fade
        // again.
        const bool enabledChanged = (tab_->isEnabled() ? 1.0 : 0.0) != enabledTarget_;
        state_ = state;
        setProperty("showsDivider", state.divider);
        const bool enabled = tab_->isEnabled();
        if (enabledChanged) animateEnabled(enabled);
        ui::setAccessibilityLabel(this, chrome_tabs::tabLabel(tab_->title()));
        ui::setAccessibilityValue(this, chrome_tabs::tabAccessibilityValue(state.selected, enabled));
        // The strip is one keyboard stop, the selected tab's; the arrows move along it.
        const Qt::FocusPolicy policy = state.selected ? Qt::TabFocus : Qt::NoFocus;
        // A tab that has the focus keeps its policy here; focusOutEvent() takes it away once the
        // focus leaves a tab that is not selected.
        if (focusPolicy() != policy && !hasFocus()) setFocusPolicy(policy);
        ui::setAccessibilityLabel(power_, chrome_tabs::enabledLabel(enabled));
        ui::setAccessibilityChecked(power_, enabled);
        ui::setAccessibilityLabel(close_, state.confirming ? "Close tab confirmation" : "Close tab");
        if (const auto& activity = tab_->activityState()) {
            applyToggle(logToggle_, activity->showTable());
            applyToggle(liveToggle_, activity->showDashboard());
        }
        // These two create or remove child widgets, so they run before layoutContents(), which
        // places whatever exists.
        applyRenameField();
        applyMenuButton();
        layoutContents();
        update();
        power_->update();
        close_->update();
    }

    // Called by the strip after the layout, so the popover opens against a close button that
    // already has its place.
    void syncPopover() { confirmation_->sync(); }
    ui::Popover* confirmation() const { return confirmation_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter qp(this);
        qp.setRenderHint(QPainter::Antialiasing);
        ui::QtPainter p(qp);
        const ui::Rect r = stripRectOf(this);
        if (state_.selected)
            p.fillPath(ChromeSquarcle::path(r), chrome_tabs::selectedFill());
        else if (state_.hovered)
            p.fillPath(ChromeSquarcle::path(r), chrome_tabs::hoveredFill());
        if (state_.selected) {
            // Inset by half the line so the whole outline is inside the shape.
            const ui::Rect frame = ChromeSquarcle::frame(r);
            ui::StrokeStyle outline;
            outline.color = chrome_tabs::selectedOutline();
            outline.width = 1;
            p.strokePath(ui::Path::roundedRect(
                             {{frame.minX() + 0.5, frame.minY() + 0.5}, {frame.size.width - 1, frame.size.height - 1}},
                             ChromeSquarcle::kCornerRadius - 0.5),
                         outline);
        }
        // Paints in layers: fill, outline, icon, title, divider and, on top, the focus ring. The
        // title goes into titleRect_ as layoutContents() left it.
        const ui::Color textColor = chrome_tabs::titleColor(state_.selected, state_.hovered);
        const double mid = kContentTop + kContentHeight / 2;
        // An activity tab has no icon; layoutContents() uses the same test, so the two must change
        // together.
        if (!tab_->isActivity())
            p.drawSymbol(std::string(tab_->icon()), {{kSidePadding, mid - 7}, {kIconWidth, 14}}, textColor);
        // While the tab is renamed the line edit stands in the title's place, so the text under it
        // is not painted.
        if (!state_.renaming && titleRect_.size.width > 0)
            p.drawText(tab_->title(), titleRect_, ui::Font::system(12), textColor,
                       {ui::TextAlignment::left, ui::Truncation::tail, false, true});
        if (state_.divider) p.fillRect(chrome_tabs::dividerRect(r), chrome_tabs::dividerColor());
        if (hasFocus()) {
            const ui::Rect frame = ChromeSquarcle::frame(r);
            ui::StrokeStyle ring;
            ring.color = ui::Theme::accent();
            // The line is 2 wide, so the path is inset by 1 and its radius reduced by 1 to keep
            // the ring inside the shape.
            ring.width = 2;
            p.strokePath(ui::Path::roundedRect(
                             {{frame.minX() + 1, frame.minY() + 1}, {frame.size.width - 2, frame.size.height - 2}},
                             ChromeSquarcle::kCornerRadius - 1),
                         ring);
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        // The keypad flag is ignored so that Enter and the arrows of the keypad work like the main
        // keys. Other modifiers, and keys the rename field passes up, are left to the base class.
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (state_.renaming || !plain) return QWidget::keyPressEvent(event);
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                // A held key selects once; its repeats are accepted but do nothing.
                if (!event->isAutoRepeat()) select();
                return event->accept();
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Home:
            case Qt::Key_End: {
                const auto widgets = strip_.tabWidgets();
                const auto it = std::find(widgets.begin(), widgets.end(), this);
                if (it == widgets.end()) return event->accept();
                // Moves the focus, not the selection, and stops at both ends. With three tabs,
                // Left on index 0 gives max(0, -1) = 0 and Right on index 2 gives min(2, 3) = 2;
                // the target is then this tab and nothing happens.
                std::ptrdiff_t at = it - widgets.begin();
                if (event->key() == Qt::Key_Home) at = 0;
                if (event->key() == Qt::Key_End) at = std::ssize(widgets) - 1;
                if (event->key() == Qt::Key_Left) at = std::max<std::ptrdiff_t>(0, at - 1);
                if (event->key() == Qt::Key_Right) at = std::min<std::ptrdiff_t>(std::ssize(widgets) - 1, at + 1);
                QWidget* to = widgets[static_cast<std::size_t>(at)];
                if (to != this) {
                    // Tab comes back to the tab the keyboard left, until one is selected.
                    to->setFocusPolicy(Qt::TabFocus);
                    to->setFocus(Qt::OtherFocusReason);
                    if (!state_.selected) setFocusPolicy(Qt::NoFocus);
                }
                return event->accept();
            }
            case Qt::Key_Menu:
                // There is no pointer position for the menu key, so the menu opens at the middle
                // of the tab.
                strip_.showContextMenu(id_, mapToGlobal(rect().center()));
                return event->accept();
            default:
                return QWidget::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        // Keeps the strip a single keyboard stop: a tab reached with the arrows gives up its place
        // in the Tab order once the focus leaves it, unless it is the selected one.
        if (!state_.selected) setFocusPolicy(Qt::NoFocus);
        update();
    }

    // The title width and the controls at the right depend on the tab's width.
    void resizeEvent(QResizeEvent*) override { layoutContents(); }

    // Going from one tab to the next clears the strip's id and sets it again, but both changes
    // fall into one queued refresh.
    void enterEvent(QEnterEvent*) override { strip_.setHoveredID(id_); }
    void leaveEvent(QEvent*) override { strip_.setHoveredID(std::nullopt); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A press on one of the tab's controls selects the tab as well; the
        // control still gets the press and acts.
        if (event->type() == QEvent::MouseButtonPress && watched != this) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) select();
        }
        // False lets the event go on to the control, so this filter only watches.
        return false;
    }

    // Selects on the press, not on the release, and also notes the point from which DragThreshold
    // measures.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        drag_.press({event->position().x(), event->position().y()});
        select();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || state_.renaming) return;
        if (drag_.move({event->position().x(), event->position().y()})) {
            // Let go before the drag starts, because the drag takes over the mouse and the release
            // may not come back to this widget.
            drag_.release();
            strip_.startDrag(id_);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { drag_.release(); }

    void contextMenuEvent(QContextMenuEvent* event) override {
        strip_.showContextMenu(id_, event->globalPos());
        event->accept();
    }

    // A tab drag carries its id as text, so drags without text are turned away. Text from
    // elsewhere finds no dragged tab in the strip, and dropEntered() then moves nothing.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!event->mimeData()->hasText()) return event->ignore();
        delegate().dropEntered();
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!event->mimeData()->hasText()) return event->ignore();
        (void)delegate().dropUpdated();
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { delegate().dropExited(); }
    void dropEvent(QDropEvent* event) override {
        if (!event->mimeData()->hasText()) return event->ignore();
        delegate().performDrop();
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }

private:
    // Made anew for each event: all that lasts between events is the strip's draggedTab_, which
    // the binding reads and writes. The lambdas hold the strip, not this tab.
    ChromeTabReorderDelegate delegate() {
        ChromeTabStrip* strip = &strip_;
        return ChromeTabReorderDelegate(tab_, strip_.viewModel_,
                                        ui::Binding<std::shared_ptr<AppTab>>(
                                            [strip] { return strip->draggedTab_; },
                                            [strip](std::shared_ptr<AppTab> t) { strip->draggedTab_ = std::move(t); }),
                                        [strip](const std::function<void()>& change) { strip->runAnimated(change); });
    }

    // Looks the tab up by id again, so input on a widget whose tab has already left the model
    // selects nothing.
    void select() {
        if (auto tab = strip_.findTab(id_)) strip_.viewModel_.selectTab(tab);
        strip_.setNeedsRefresh();
    }

    void toggleEnabled() {
        toggleTabEnabled(strip_.viewModel_, id_);
        strip_.setNeedsRefresh();
    }

    // The button is checkable only so that its painter can read isChecked(); the truth is the flag
    // in the activity state, and applyToggle() copies it to the button on each refresh.
    PaintedButton* makeViewModeToggle(const std::string& label, const std::string& symbol, bool table) {
        auto* button = new PaintedButton(
            [symbol](ui::Painter& p, ui::Rect r, const PaintedButton& b) {
                const bool on = b.isChecked();
                if (on) p.fillRoundedRect(r, 4, ui::Theme::systemBlue());
                p.drawSymbol(symbol, {{r.midX() - 5.5, r.midY() - 5.5}, {11, 11}},
                             on ? ui::Color::white() : ui::Color::white(0.25));
            },
            QSize(int(kToggleSize), int(kToggleSize)), this);
        button->setFixedSize(button->sizeHint());
        button->setCheckable(true);
        button->setToolTip(QString::fromStdString(label));
        ui::setAccessibilityIdentifier(button, "tab-" + std::string(table ? "log" : "live") + "-" + id_.string());
        ui::setAccessibilityLabel(button, label);
        ui::setAccessibilityRole(button, ui::AccessibilityRole::checkBox);
        std::string mode = table ? "log" : "live";
        connect(button, &QAbstractButton::clicked, this, [this, table, mode] {
            const auto& state = tab_->activityState();
            if (!state) return;
            // Taken from the state and not from the button, which Qt has already flipped by the
            // time clicked is sent.
            const bool value = !(table ? state->showTable() : state->showDashboard());
            if (table)
                state->setShowTable(value);
            else
                state->setShowDashboard(value);
            // Called after the flag is set, so that it sees the new mode.
            strip_.viewModel_.refreshTabRuntimes();
            trackUsageEvent("activity_mode_toggled", {{"mode", mode}, {"enabled", value}});
            strip_.setNeedsRefresh();
        });
        return button;
    }

    // Accepts null for tabs without mode toggles. setChecked() does not emit clicked, so this
    // cannot switch the mode back.
    static void applyToggle(PaintedButton* button, bool on) {
        if (!button) return;
        button->setChecked(on);
        ui::setAccessibilityValue(button, on ? "On" : "Off");
        button->update();
    }

    // Creates the field when renaming begins and removes it when it ends; between the two the same
    // field stays, so a refresh does not disturb the cursor or the typing.
    void applyRenameField() {
        if (state_.renaming && !renameField_) {
            // The typed text lives in the strip's renameText_, so it is there for commitRename()
            // and for a new field if the tab's widget is replaced during the rename.
            renameField_ = new ChromeTabRenameField(
                strip_.renameText_, [this](const std::string& text) { strip_.renameText_ = text; },
                [this] { strip_.commitRename(); }, [this] { strip_.cancelRename(); }, this);
            renameField_->installEventFilter(this);
            renameField_->show();
        } else if (!state_.renaming && renameField_) {
            // Disconnected before it goes: a focused field reports the end
            // of editing once more when it is hidden.
            renameField_->takeDown();
            renameField_->hide();
            renameField_->deleteLater();
            renameField_ = nullptr;
        }
    }

    // The options button exists only while the tab is selected or hovered and not renamed. An
    // existing one is updated on each refresh, so it acts on the present tab.
    void applyMenuButton() {
        const bool wanted = (state_.selected || state_.hovered) && !state_.renaming;
        ChromeTabStrip* strip = &strip_;
        // The closure takes the strip and the id by value, so it does not depend on this tab's
        // widget.
        const UUID id = id_;
        auto rename = [strip, id] { strip->beginRename(id); };
        if (wanted && !menuButton_) {
            menuButton_ = new TabMenuButton(tab_, strip_.weakModel_.lock(), rename, strip_.menus(), this);
            ui::setAccessibilityIdentifier(menuButton_, "tab-options-" + id_.string());
            menuButton_->installEventFilter(this);
            menuButton_->show();
        } else if (wanted) {
            menuButton_->update(tab_, rename);
        } else if (menuButton_) {
            menuButton_->hide();
            menuButton_->deleteLater();
            menuButton_ = nullptr;
        }
    }

    // Places the left group from the left edge and the buttons from the right edge, and gives the
    // title what is left. At a width of 240, with mode toggles and no options button, x is 12 + 47
    // = 59 and the title ends at 177, which leaves it at most 118.
    void layoutContents() {
        const double w = width();
        const double mid = kContentTop + kContentHeight / 2;
        double x = kSidePadding;
        if (!tab_->isActivity()) x += kIconWidth + kSpacing;
        const bool showControls = !state_.renaming;
        if (logToggle_) {
            logToggle_->setVisible(showControls);
            liveToggle_->setVisible(showControls);
            logToggle_->move(int(x), int(mid - kToggleSize / 2));
            liveToggle_->move(int(x + kToggleSize + 2), int(mid - kToggleSize / 2));
            // Two toggles of 20, the gap of 2 between them and the spacing of 5 make 47. While
            // renaming they are hidden and their room goes to the field.
            if (showControls) x += 2 * kToggleSize + 2 + kSpacing;
        }
        if (renameField_) {
            const double fieldHeight = 20;
            // The field reaches to the right padding, as the buttons are hidden during a rename.
            // The width is held at 0 or more for a very narrow tab.
            renameField_->setGeometry(int(x), int(mid - fieldHeight / 2), std::max(0, int(w - kSidePadding - x)),
                                      int(fieldHeight));
        }
        double right = w - kSidePadding;
        const bool closeShown = state_.selected || state_.hovered || state_.confirming;
        close_->move(int(right - kControlSize), int(mid - kControlSize / 2));
        close_->setVisible(showControls && closeShown);
        // The room is kept even while the close button is hidden, so its coming and going does not
        // shift the others.
        right -= kControlSize + kSpacing;
        if (menuButton_) {
            menuButton_->move(int(right - kControlSize), int(mid - kControlSize / 2));
            // Unlike the close button, the options button takes room only while it exists: when it
            // appears, the power button moves 16 + 5 = 21 to the left.
            right -= kControlSize + kSpacing;
        }
        power_->move(int(right - kControlSize), int(mid - kControlSize / 2));
        power_->setVisible(showControls);
        right -= kControlSize + kSpacing;
        // The flexible spacer is at least 4 wide, then one more spacing.
        const double titleEnd = right - 4 - kSpacing;
        const ui::Font font = ui::Font::system(12);
        const double textWidth = std::ceil(ui::Fonts::textWidth(tab_->title(), font));
        // No wider than the text needs and never negative; at 0 the title is not painted at all.
        const double titleWidth = std::max(0.0, std::min(textWidth, titleEnd - x));
        titleRect_ = showControls ? ui::Rect{{x, kContentTop}, {titleWidth, kContentHeight}} : ui::Rect{};
    }

    // Builds the popover's content afresh when asked. The layouts make the label and the buttons
    // children of the content widget, which the caller then owns.
    std::unique_ptr<QWidget> makeConfirmation() {
        auto content = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(content.get());
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(10);
        auto* question = new QLabel("Close this tab?");
        question->setFont(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::semibold)));
        column->addWidget(question);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        const std::string idText = id_.string();
        auto* cancel = makeTintedTextButton("Cancel", ui::Theme::systemGreen(), "tab-close-cancel-" + idText, nullptr);
        auto* confirm = makeTintedTextButton("Close", ui::Theme::systemRed(), "tab-close-confirm-" + idText, nullptr);
        row->addWidget(cancel);
        row->addSpacing(12);
        row->addStretch(1);
        row->addWidget(confirm);
        column->addLayout(row);
        ChromeTabStrip* strip = &strip_;
        // The buttons live in the popover's content, not in the strip, so they check that the
        // strip still exists.
        QPointer<ChromeTabStrip> guard(strip);
        const UUID id = id_;
        QObject::connect(cancel, &QAbstractButton::clicked, content.get(), [guard] {
            if (guard) guard->setConfirmingCloseID(std::nullopt);
        });
        QObject::connect(confirm, &QAbstractButton::clicked, content.get(), [guard, id] {
            if (!guard) return;
            // The question is withdrawn before the tab is closed. The tab is looked up again by
            // id, as it may have left the model while the question was open; then nothing is
            // closed.
            guard->setConfirmingCloseID(std::nullopt);
            if (auto tab = guard->findTab(id)) guard->viewModel_.closeTab(tab, true);
        });
        return content;
    }

    // Fades the power glyph to the new state. A change during a fade starts from the colour
    // reached so far: turned off at 0.4, it runs from 0.4 to 0 without a jump.
    void animateEnabled(bool enabled) {
        enabledTarget_ = enabled ? 1.0 : 0.0;
        if (!animation_) {
            animation_ = new QVariantAnimation(this);
            animation_->setDuration(kAnimationMilliseconds);
            animation_->setEasingCurve(QEasingCurve::InOutQuad);
            connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                enabledMix_ = v.toDouble();
                power_->update();
            });
        }
        animation_->stop();
        animation_->setStartValue(enabledMix_);
        animation_->setEndValue(enabledTarget_);
        animation_->start();
    }

    ChromeTabStrip& strip_;
    std::shared_ptr<AppTab> tab_;
    const UUID id_;
    State state_;
    std::vector<Subscription> subscriptions_;
    PaintedButton* logToggle_ = nullptr;
    PaintedButton* liveToggle_ = nullptr;
    PaintedButton* power_ = nullptr;
    PaintedButton* close_ = nullptr;
    TabMenuButton* menuButton_ = nullptr;
    ChromeTabRenameField* renameField_ = nullptr;
    ui::Popover* confirmation_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    double enabledMix_ = 1.0;
    double enabledTarget_ = 1.0;
    ui::Rect titleRect_;
    ui::DragThreshold drag_;
};

ChromeTabStrip::ChromeTabStrip(ActivityViewModel& viewModel, ui::Binding<bool> showNewTabMenu,
                               NewTabMenuContent newTabMenuContent, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      weakModel_(viewModel.weak_from_this()),
      showNewTabMenu_(std::move(showNewTabMenu)),
      newTabMenuContent_(std::move(newTabMenuContent)) {
    setObjectName("chrome-tab-strip");
    setFixedHeight(int(chrome_tabs::kStripHeight));
    // Qt then does not clear the background, so paintEvent() must fill the whole strip, as it
    // does.
    setAttribute(Qt::WA_OpaquePaintEvent, true);

    auto* plus = new PaintedButton(
        [](ui::Painter& p, ui::Rect r, const PaintedButton&) {
            p.drawSymbol("plus", {{r.midX() - 5.5, r.midY() - 5.5}, {11, 11}}, ui::Color::white(0.5));
        },
        QSize(int(chrome_tabs::kNewTabButtonSize), int(chrome_tabs::kNewTabButtonSize)), this);
    plus->setFixedSize(plus->sizeHint());
    plus->setToolTip("New Tab");
    ui::setAccessibilityIdentifier(plus, "new-tab-button");
    ui::setAccessibilityLabel(plus, "New Tab");
    ui::setAccessibilityRole(plus, ui::AccessibilityRole::button);
    newTabButton_ = plus;
    // The flag belongs to the binding's owner and may also change elsewhere; the popover is synced
    // here at once and again in every refresh.
    connect(plus, &QAbstractButton::clicked, this, [this] {
        showNewTabMenu_.set(!showNewTabMenu_.get());
        syncNewTabMenu();
    });
    newTabPopover_ = new ui::Popover(
        plus, [this] { return showNewTabMenu_.get(); }, [this](bool shown) { showNewTabMenu_.set(shown); },
        [this]() -> std::unique_ptr<QWidget> {
            // Without a content function the popover gets an empty widget, not null.
            return newTabMenuContent_ ? newTabMenuContent_() : std::make_unique<QWidget>();
        },
        ui::Edge::bottom);

    observeTabs();
    // Runs directly and not queued, so the tabs exist when the constructor returns.
    refresh();
}

ChromeTabStrip::~ChromeTabStrip() {
    // No model change may ask for a refresh while the tabs are being deleted.
    tabsSubscription_.reset();
    tabs_.clear();
    // Every tab, also those waiting to be deleted, goes while the strip's
    // state that their popovers and fields write still exists.
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (auto* tab = dynamic_cast<ChromeTab*>(child)) delete tab;
}

void ChromeTabStrip::observeTabs() {
    tabsSubscription_ = viewModel_.observeTabs([this](const ActivityViewModel::TabList&) { setNeedsRefresh(); });
}

void ChromeTabStrip::setMenuPresenter(ui::MenuPresenter* presenter) {
    presenter_ = presenter;
}

// Uses the presenter that was set, else makes its own on first use and keeps it. The router is
// made first because the presenter holds on to it.
ui::MenuPresenter& ChromeTabStrip::menus() {
    if (presenter_) return *presenter_;
    if (!ownPresenter_) {
        ownRouter_ = std::make_unique<ui::ActionRouter>();
        ownPresenter_ = std::make_unique<ui::QtMenuPresenter>(*ownRouter_, nullptr);
    }
    return *ownPresenter_;
}

// Queues one refresh however many changes ask for it in this turn. A direct refresh() clears the
// flag, and the queued call then does nothing.
void ChromeTabStrip::setNeedsRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QPointer<ChromeTabStrip> guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (guard && guard->refreshPending_) guard->refresh();
    });
}

// The flag is cleared first, so a change made during the refresh queues a new one. rebuildTabs()
// must run before the rest, which relies on tabs_ and order_ holding the same ids.
void ChromeTabStrip::refresh() {
    refreshPending_ = false;
    rebuildTabs();
    // Hover, rename and confirmation of a tab that has gone are forgotten.
    const auto gone = [this](const std::optional<UUID>& id) { return id && !tabs_.count(*id); };
    if (gone(hoveredID_)) hoveredID_.reset();
    if (gone(renamingTabID_)) renamingTabID_.reset();
    if (gone(confirmingCloseID_)) confirmingCloseID_.reset();

    const auto& selected = viewModel_.selectedTabID();
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const UUID& id = order_[i];
        ChromeTab::State state;
        state.selected = selected && *selected == id;
        state.hovered = hoveredID_ && *hoveredID_ == id;
        state.renaming = renamingTabID_ && *renamingTabID_ == id;
        state.confirming = confirmingCloseID_ && *confirmingCloseID_ == id;
        state.divider = chrome_tabs::showsDivider(order_, i, selected, hoveredID_);
        tabs_.at(id)->apply(state);
    }
    // exchange() uses the animation request up, so only the first layout after runAnimated()
    // slides.
    layoutTabs(std::exchange(animateNextLayout_, false));
    for (const UUID& id : order_) tabs_.at(id)->syncPopover();
    syncNewTabMenu();
    update();
}

// Reuses widgets by id, so a reorder keeps hover, focus and running animations. With widgets for
// A, B and C and the model's list C, A, D, the order becomes C, A, D: B is dropped and D is made.
void ChromeTabStrip::rebuildTabs() {
    const auto& list = viewModel_.tabs();
    std::map<UUID, ChromeTab*> kept;
    std::vector<UUID> order;
    for (const auto& tab : list) {
        // Null entries and a second tab with the same id are skipped; order_ thus holds each id
        // once.
        if (!tab || kept.count(tab->id())) continue;
        auto found = tabs_.find(tab->id());
        ChromeTab* widget = nullptr;
        if (found != tabs_.end()) {
            // A tab replaced by a fresh one of the same id gets a fresh widget.
            if (found->second->tab() == tab) {
                widget = found->second;
            } else {
                found->second->hide();
                found->second->deleteLater();
            }
            // Every widget dealt with leaves tabs_, so what remains after the loop belongs to tabs
            // that have gone.
            tabs_.erase(found);
        }
        if (!widget) {
            widget = new ChromeTab(*this, tab);
            widget->show();
        }
        kept[tab->id()] = widget;
        order.push_back(tab->id());
    }
    for (auto& [id, widget] : tabs_) {
        widget->hide();
        widget->deleteLater();
    }
    tabs_ = std::move(kept);
    order_ = std::move(order);
}

// Counts the tabs in order_, so it is right only after rebuildTabs().
double ChromeTabStrip::currentTabWidth() const {
    return chrome_tabs::tabWidth(width(), order_.size());
}

void ChromeTabStrip::layoutTabs(bool animated) {
    const double tabWidth = currentTabWidth();
    double x = chrome_tabs::kLeadingGap;
    for (const UUID& id : order_) {
        ChromeTab* tab = tabs_.at(id);
        // Rounds both edges rather than the width, so neighbours meet without gap or overlap. From
        // x = 10 with a width of 100.4, the first tab spans 10 to 110 and the second 110 to 211,
        // one pixel wider.
        const QRect target(int(std::round(x)), 0, int(std::round(x + tabWidth)) - int(std::round(x)),
                           int(chrome_tabs::kStripHeight));
        // Only a pure move slides. A tab whose size changes, such as after one is added, is placed
        // at once.
        if (animated && tab->geometry().size() == target.size() && tab->pos() != target.topLeft()) {
            auto* animation = new QPropertyAnimation(tab, "pos", tab);
            animation->setDuration(kAnimationMilliseconds);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->setStartValue(tab->pos());
            animation->setEndValue(target.topLeft());
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            tab->setGeometry(target);
        }
        x += tabWidth;
    }
    const double buttonY = (chrome_tabs::kStripHeight - chrome_tabs::kNewTabButtonSize) / 2;
    newTabButton_->move(int(std::round(x + chrome_tabs::kNewTabButtonPadding)), int(std::floor(buttonY)));
}

// Runs the change before returning and does not animate it directly: it only marks the next
// layout, which slides the tabs from their old places to the new ones.
void ChromeTabStrip::runAnimated(const std::function<void()>& change) {
    animateNextLayout_ = true;
    change();
    // Tabs move in the refresh the change asked for.
    setNeedsRefresh();
}

void ChromeTabStrip::syncNewTabMenu() {
    if (newTabPopover_) newTabPopover_->sync();
}

std::shared_ptr<AppTab> ChromeTabStrip::findTab(const UUID& id) const {
    for (const auto& tab : viewModel_.tabs())
        if (tab && tab->id() == id) return tab;
    return nullptr;
}

// The early return keeps repeated enter and leave events from causing refreshes.
void ChromeTabStrip::setHoveredID(std::optional<UUID> id) {
    if (hoveredID_ == id) return;
    hoveredID_ = id;
    setNeedsRefresh();
}

// Only notes the id and the starting text; the next refresh makes the field in applyRenameField().
void ChromeTabStrip::beginRename(const UUID& id) {
    auto tab = findTab(id);
    if (!tab) return;
    renameText_ = tab->title();
    renamingTabID_ = id;
    setNeedsRefresh();
}

void ChromeTabStrip::commitRename() {
    // The end of editing can be reported more than once, for Return and again for the loss of
    // focus. The first report clears the id, so later ones stop here.
    if (!renamingTabID_) return;
    const UUID id = *renamingTabID_;
    commitTabRename(viewModel_, id, renameText_);
    renamingTabID_.reset();
    setNeedsRefresh();
}

// The typed text is not cleared, as beginRename() overwrites it before the next use.
void ChromeTabStrip::cancelRename() {
    renamingTabID_.reset();
    setNeedsRefresh();
}

// One id for the whole strip, so at most one tab is asked about at a time. The early return also
// ends the round trip when a popover writes back the value it was just given.
void ChromeTabStrip::setConfirmingCloseID(std::optional<UUID> id) {
    if (confirmingCloseID_ == id) return;
    confirmingCloseID_ = id;
    setNeedsRefresh();
}

// Runs for the whole length of the drag, as exec() returns only when it has ended. draggedTab_ is
// set before that because the tabs entered on the way read it.
void ChromeTabStrip::startDrag(const UUID& id) {
    auto tab = findTab(id);
    if (!tab) return;
    draggedTab_ = tab;
    auto* mime = new QMimeData();
    mime->setText(QString::fromStdString(id.string()));
    QWidget* source = tabWidget(id);
    if (dragRunner_) {
        dragRunner_(source, mime);
        // The runner only borrows the mime data, so it is deleted here; in the other branch the
        // QDrag takes it over.
        delete mime;
    } else {
        auto* drag = new QDrag(source ? static_cast<QObject*>(source) : this);
        drag->setMimeData(mime);
        if (source) drag->setPixmap(source->grab());
        drag->exec(Qt::MoveAction);
        drag->deleteLater();
    }
    // However the drag ended, it is over: a later text drag from another
    // program must not find a dragged tab and reorder the strip.
    draggedTab_.reset();
    setNeedsRefresh();
}

void ChromeTabStrip::showContextMenu(const UUID& id, QPoint globalPos) {
    auto tab = findTab(id);
    if (!tab) return;
    QPointer<ChromeTabStrip> guard(this);
    // The menu may act after the strip is gone, so its rename action checks the guard first.
    auto menu = makeTabOptionsMenu(weakModel_.lock(), tab, [guard, id] {
        if (guard) guard->beginRename(id);
    });
    menus().popUp(menu, globalPos.x(), globalPos.y());
}

// In the order shown, from left to right, which the arrow keys rely on.
std::vector<QWidget*> ChromeTabStrip::tabWidgets() const {
    std::vector<QWidget*> out;
    for (const UUID& id : order_) out.push_back(tabs_.at(id));
    return out;
}

QWidget* ChromeTabStrip::tabWidget(const UUID& id) const {
    auto found = tabs_.find(id);
    return found == tabs_.end() ? nullptr : found->second;
}

QSize ChromeTabStrip::sizeHint() const {
    return {1000, int(chrome_tabs::kStripHeight)};
}
// A minimum width of 0 lets the window shrink regardless of how many tabs there are.
QSize ChromeTabStrip::minimumSizeHint() const {
    return {0, int(chrome_tabs::kStripHeight)};
}

void ChromeTabStrip::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter p(qp);
    p.fillRect(stripRectOf(this), chrome_tabs::stripBackground());
}

void ChromeTabStrip::resizeEvent(QResizeEvent*) {
    // Without animation, so the tabs stay in step with the edge being dragged.
    layoutTabs(false);
}

}  // namespace qv::window
