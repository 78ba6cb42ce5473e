/*
 * Stands in for one canvas element by turning presses, steps and menu requests from assistive
 * technology, the mouse and the keyboard into calls of the handlers its owner installs. State
 * flows the other way through refreshAccessibilityState, which reads the providers and publishes
 * role, focus policy and value to the kit. A press or step handler may delete the proxy, so those
 * paths keep a weak copy of self_ and touch the object afterwards only while it has not expired.
 * Writing a handler or semanticRole publishes nothing by itself: the owner calls
 * refreshAccessibilityState and updateMouseTransparency afterwards.
 */
#include "Quorvane/canvas/view/AccessibilityActionProxyView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/SpinButton.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

namespace {

ui::AccessibilityRole kitRole(AccessibilityActionProxyView::SemanticRole role) {
    using R = AccessibilityActionProxyView::SemanticRole;
    switch (role) {
        case R::button:
            return ui::AccessibilityRole::button;
        case R::checkbox:
            return ui::AccessibilityRole::checkBox;
        case R::staticText:
            return ui::AccessibilityRole::staticText;
        case R::group:
            return ui::AccessibilityRole::group;
        case R::spinBox:
            return ui::AccessibilityRole::spinBox;
    }
    // Reached only by a value outside the enumerators, since the switch names all five; the
    // function still has to return something.
    return ui::AccessibilityRole::button;
}

// What the mouse may press when the hit-test switch is on.
bool takesPresses(AccessibilityActionProxyView::SemanticRole role) {
    using R = AccessibilityActionProxyView::SemanticRole;
    return role == R::button || role == R::checkbox || role == R::spinBox;
}

}  // namespace

// self_ is a shared cell holding this pointer, not ownership of the widget; a weak copy of it
// tells later code whether the proxy still exists.
AccessibilityActionProxyView::AccessibilityActionProxyView(QWidget* parent, ui::Scheduler& scheduler,
                                                           ui::MenuPresenter* menus)
    : QWidget(parent),
      scheduler_(scheduler),
      menus_(menus),
      self_(std::make_shared<AccessibilityActionProxyView*>(this)) {
    // Draws nothing: no background, no paint.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // A new proxy is no keyboard stop until refreshAccessibilityState sets the policy that fits
    // its role.
    setFocusPolicy(Qt::NoFocus);
    // This publishes the default role, button, because the owner can set semanticRole only after
    // construction.
    ui::setAccessibilityRole(this, kitRole(semanticRole));
    ui::addAccessibilityAction(this, "press", [this] { (void)accessibilityPerformPress(); });
    ui::addAccessibilityAction(this, "Show Menu", [this] { (void)accessibilityPerformShowMenu(); });
    updateMouseTransparency();
}

AccessibilityActionProxyView::~AccessibilityActionProxyView() {
    self_.reset();  // a pending menu finds no proxy
}

const char* AccessibilityActionProxyView::roleName(SemanticRole role) {
    switch (role) {
        case SemanticRole::button:
            return "button";
        case SemanticRole::checkbox:
            return "check box";
        case SemanticRole::staticText:
            return "static text";
        case SemanticRole::group:
            return "group";
        case SemanticRole::spinBox:
            return "spin box";
    }
    return "button";
}

// A static text without a provider has an empty value, while a group or spin box without one has
// none at all.
std::optional<std::string> AccessibilityActionProxyView::accessibilityValue() const {
    switch (semanticRole) {
        case SemanticRole::checkbox:
            // The && binds before the ?:, so without a provider the result is "Disabled" and no
            // empty std::function is called, which would throw.
            return stateProvider && stateProvider() ? "Enabled" : "Disabled";
        case SemanticRole::staticText:
            return textProvider ? textProvider() : std::string();
        case SemanticRole::group:
        case SemanticRole::spinBox:
            if (textProvider) return textProvider();
            return std::nullopt;
        case SemanticRole::button:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string AccessibilityActionProxyView::accessibilityIdentifier() const {
    return ui::accessibilityIdentifier(this);
}

std::string AccessibilityActionProxyView::accessibilityLabel() const {
    return label_;
}

void AccessibilityActionProxyView::setAccessibilityIdentifier(const std::string& id) {
    // The comparison is with the identifier the kit holds, so a pass that sets the same key again
    // changes nothing.
    if (accessibilityIdentifier() != id) ui::setAccessibilityIdentifier(this, id);
}

// label_ is the copy that accessibilityLabel returns and that the comparison uses, so labels have
// to be set through here to stay in step with the kit.
void AccessibilityActionProxyView::setAccessibilityLabel(const std::string& label) {
    if (label_ == label) return;
    label_ = label;
    ui::setAccessibilityLabel(this, label);
}

void AccessibilityActionProxyView::refreshAccessibilityState() {
    ui::setAccessibilityRole(this, kitRole(semanticRole));
    // What can be pressed is a keyboard stop; a text is only read.
    const Qt::FocusPolicy policy = semanticRole == SemanticRole::staticText ? Qt::NoFocus : Qt::TabFocus;
    if (focusPolicy() != policy) setFocusPolicy(policy);
    switch (semanticRole) {
        case SemanticRole::button:
            return;
        case SemanticRole::staticText: {
            const std::string text = textProvider ? textProvider() : std::string();
            // The text becomes both label and value, which makes accessibilityLabel return what
            // the provider gave at the last refresh.
            setAccessibilityLabel(text);
            ui::setAccessibilityValue(this, text);
            return;
        }
        case SemanticRole::group:
            if (textProvider) ui::setAccessibilityValue(this, textProvider());
            return;
        case SemanticRole::checkbox:
            // The dereference holds because accessibilityValue returns a string for a check box in
            // both of its branches.
            ui::setAccessibilityValue(this, *accessibilityValue());
            ui::setAccessibilityChecked(this, stateProvider && stateProvider());
            return;
        case SemanticRole::spinBox:
            ui::publishSpinButton(this, spinButtonActions());
            return;
    }
}

bool AccessibilityActionProxyView::accessibilityPerformStep(int direction) {
    if (semanticRole != SemanticRole::spinBox) return false;
    auto step = stepHandler;  // the handler may reconfigure this proxy
    if (!step) return false;
    // Taken before the call: afterwards self_ itself may belong to a destroyed object. The closing
    // return then touches no member either.
    const std::weak_ptr<AccessibilityActionProxyView*> alive = self_;
    step(direction);
    if (!alive.expired()) refreshAccessibilityState();
    return true;
}

bool AccessibilityActionProxyView::accessibilityPerformPress() {
    // Publishes state that changed since the last refresh before the handler runs; the refresh at
    // the end then shows what the press changed.
    refreshAccessibilityState();
    // Copies: a handler may reconfigure this proxy, or remove it.
    const std::weak_ptr<AccessibilityActionProxyView*> alive = self_;
    // The plain handler wins here because assistive technology gives no point. With only a point
    // handler, the centre stands in: {20, 15} for a proxy of 40 by 30.
    if (auto press = pressHandler) {
        press();
    } else if (auto pointPress = pointPressHandler) {
        pointPress({width() / 2.0, height() / 2.0});
    }
    if (!alive.expired()) refreshAccessibilityState();
    return true;
}

bool AccessibilityActionProxyView::accessibilityPerformShowMenu() {
    auto menu = menuProvider ? menuProvider() : nullptr;
    if (!menu) return false;
    // The menu is built now and shown later, so true means that one was queued, not that it is
    // open.
    showMenuLater(std::move(menu), {width() / 2.0, height() / 2.0});
    return true;
}

void AccessibilityActionProxyView::mouseDown(ui::Point at) {
    refreshAccessibilityState();
    const std::weak_ptr<AccessibilityActionProxyView*> alive = self_;
    // The reverse order of accessibilityPerformPress: the mouse knows where it pressed, so the
    // plain handler serves only when there is no point handler.
    if (auto pointPress = pointPressHandler) {
        pointPress(at);
    } else if (auto press = pressHandler) {
        press();
    }
    if (!alive.expired()) refreshAccessibilityState();
}

bool AccessibilityActionProxyView::rightMouseDown(ui::Point at) {
    auto menu = menuProvider ? menuProvider() : nullptr;
    if (!menu) return false;
    showMenuLater(std::move(menu), at);
    return true;
}

std::shared_ptr<ui::Menu> AccessibilityActionProxyView::menuForEvent() const {
    return menuProvider ? menuProvider() : nullptr;
}

// The posted task owns the menu but holds the proxy weakly, so the menu is dropped if the proxy
// has gone. menus_ is read when the task runs, so a presenter set in the meantime is the one used,
// and a null one shows nothing.
void AccessibilityActionProxyView::showMenuLater(std::shared_ptr<ui::Menu> menu, ui::Point at) {
    std::weak_ptr<AccessibilityActionProxyView*> weak = self_;
    scheduler_.post([weak, menu = std::move(menu), at] {
        const auto strong = weak.lock();
        AccessibilityActionProxyView* proxy = strong ? *strong : nullptr;
        if (!proxy || !proxy->menus_) return;
        // The casts cut off the fraction: {20.5, 15} pops up at local pixel 20, 15.
        const QPoint global = proxy->mapToGlobal(QPoint(static_cast<int>(at.x), static_cast<int>(at.y)));
        proxy->menus_->popUp(menu, global.x(), global.y());
    });
}

bool AccessibilityActionProxyView::mouseHitTestSwitch() {
    const char* value = std::getenv("QUORVANE_AX_PROXY_MOUSE_HITTEST");
    // Any other value does not turn the switch off; it only leaves the decision to the argument
    // test below.
    if (value && std::strcmp(value, "1") == 0) return true;
    if (!QCoreApplication::instance()) return false;
    return QCoreApplication::arguments().contains(QStringLiteral("--uitesting"));
}

bool AccessibilityActionProxyView::hitTest(ui::Point at) const {
    if (!mouseHitTestSwitch() || !takesPresses(semanticRole)) return false;
    // The right and bottom edges are outside: a width of 40 takes x from 0 up to but not including
    // 40.
    return at.x >= 0 && at.y >= 0 && at.x < width() && at.y < height();
}

void AccessibilityActionProxyView::updateMouseTransparency() {
    const bool takesHits = mouseHitTestSwitch() && takesPresses(semanticRole);
    // The attribute is the inverse of takesHits, so equal values mean that it is out of step. With
    // both false, for instance, the proxy takes no hits but still catches the mouse, and the
    // attribute gets set.
    if (testAttribute(Qt::WA_TransparentForMouseEvents) == takesHits)
        setAttribute(Qt::WA_TransparentForMouseEvents, !takesHits);
}

void AccessibilityActionProxyView::mousePressEvent(QMouseEvent* event) {
    const ui::Point at{event->position().x(), event->position().y()};
    // The switch may have gone off since the last pass: the canvas gets the click.
    if (!hitTest(at)) {
        event->ignore();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        mouseDown(at);
        // Only the event is touched after mouseDown, since the handler may have removed this
        // proxy.
        event->accept();
    } else if (event->button() == Qt::RightButton && rightMouseDown(at)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void AccessibilityActionProxyView::mouseReleaseEvent(QMouseEvent* event) {
    // Qt hands mouse events over as accepted, so only a release that is not for the proxy needs a
    // call.
    if (!hitTest({event->position().x(), event->position().y()})) event->ignore();
}

void AccessibilityActionProxyView::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
}

void AccessibilityActionProxyView::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries KeypadModifier; masking it out lets that key count as
    // unmodified.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // A spin box's own keys go first, so that a Return taken there does not also press the proxy
    // below.
    if (semanticRole == SemanticRole::spinBox && ui::spinButtonKey(*event, spinButtonActions())) return event->accept();
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A held key presses once: its repeats, like chords such as Ctrl+Return, go on to
            // ignore() at the end.
            if (!plain || event->isAutoRepeat()) break;
            (void)accessibilityPerformPress();
            event->accept();
            return;
        case Qt::Key_Menu:
            if (accessibilityPerformShowMenu()) return event->accept();
            break;
        case Qt::Key_F10:
            if (event->modifiers() == Qt::ShiftModifier && accessibilityPerformShowMenu()) return event->accept();
            break;
        default:
            break;
    }
    // Delete, copy, undo and the rest are the canvas's.
    event->ignore();
}

ui::SpinButtonActions AccessibilityActionProxyView::spinButtonActions() {
    // Through this proxy, so that what it reads is fresh after each action.
    ui::SpinButtonActions actions;
    actions.text = textProvider;
    actions.number = numberProvider;
    // Step and edit stay empty functions without a handler, whereas set is installed regardless
    // and looks for its handler when it runs.
    if (stepHandler) actions.step = [this](int direction) { (void)accessibilityPerformStep(direction); };
    if (editHandler)
        actions.edit = [this](const std::string& typed) {
            if (auto edit = editHandler) edit(typed);
        };
    actions.set = [this](double value) {
        auto set = setNumberHandler;
        // The role is tested again because this function may be called after the proxy has been
        // given another role.
        if (!set || semanticRole != SemanticRole::spinBox) return;
        const std::weak_ptr<AccessibilityActionProxyView*> alive = self_;
        set(value);
        if (!alive.expired()) refreshAccessibilityState();
    };
    return actions;
}

void AccessibilityActionProxyView::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ui::toQColor(ui::Theme::accent()));
    pen.setWidthF(2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath ring;
    // The inset of 1 is half the pen's width of 2, so the stroke's outer edge meets the widget's
    // bounds instead of being clipped.
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    p.drawPath(ring);
}

// paintEvent draws the ring from hasFocus() alone, so a change of focus has to ask for a repaint.
void AccessibilityActionProxyView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void AccessibilityActionProxyView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace qv
