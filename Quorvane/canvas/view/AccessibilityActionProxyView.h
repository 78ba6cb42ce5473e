// AccessibilityActionProxyView: an invisible widget standing in for one
// layer-drawn element of the canvas (a node, a header button, a control) so
// assistive technology and interface tests can see and press it. Its
// providers read the live state and perform the element's actions. Mouse
// presses pass through to the canvas below unless the hit-test switch is on,
// and then only buttons, check boxes and spin boxes take them. Nodes,
// buttons, check boxes and spin boxes are keyboard stops: Return or Space
// presses them, the Menu key (or Shift+F10) shows their menu, and a focus
// ring shows where the keyboard is. A spin box steps with Up and Down or +
// and -, and Return, F2 or a digit opens its editor.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/SpinButton.h"
#include "platform/ui/core/Events.h"

namespace qv {

namespace ui {
class Menu;
class MenuPresenter;
class Scheduler;
}  // namespace ui

class AccessibilityActionProxyView final : public QWidget {
public:
    enum class SemanticRole { button, checkbox, staticText, group, spinBox };

    // Menus are shown through `menus` on the next turn of `scheduler`.
    AccessibilityActionProxyView(QWidget* parent, ui::Scheduler& scheduler, ui::MenuPresenter* menus);
    ~AccessibilityActionProxyView() override;

    std::function<void()> pressHandler;
    std::function<void(ui::Point)> pointPressHandler;  // proxy coordinates
    std::function<std::shared_ptr<ui::Menu>()> menuProvider;
    SemanticRole semanticRole = SemanticRole::button;
    std::function<bool()> stateProvider;
    std::function<std::string()> textProvider;
    // A spin box's: its number, a step (+1 or -1), its editor opened with
    // what was typed, and a number set by assistive technology.
    std::function<std::optional<ui::AccessibilityNumber>()> numberProvider;
    std::function<void(int)> stepHandler;
    std::function<void(const std::string&)> editHandler;
    std::function<void(double)> setNumberHandler;

    void setMenuPresenter(ui::MenuPresenter* menus) { menus_ = menus; }

    // "button", "check box", "static text", "group", "spin box": what the role reports.
    static const char* roleName(SemanticRole role);
    // None where the element has no value of its own (buttons, groups without text).
    std::optional<std::string> accessibilityValue() const;
    std::string accessibilityIdentifier() const;
    std::string accessibilityLabel() const;
    void setAccessibilityIdentifier(const std::string& id);
    void setAccessibilityLabel(const std::string& label);

    // True, also without handlers.
    bool accessibilityPerformPress();
    // A spin box's step; false for other roles or without a handler.
    bool accessibilityPerformStep(int direction);
    // False without a menu; else the menu shows on the next main-queue turn.
    bool accessibilityPerformShowMenu();
    // The mouse's press: the point handler first. `at` is in proxy coordinates.
    void mouseDown(ui::Point at);
    // False when there is no menu and the click belongs to the canvas.
    bool rightMouseDown(ui::Point at);
    std::shared_ptr<ui::Menu> menuForEvent() const;
    // Whether the proxy takes a mouse hit at `at` (read afresh each time).
    bool hitTest(ui::Point at) const;
    // On when "QUORVANE_AX_PROXY_MOUSE_HITTEST" is exactly "1" or "--uitesting" is an argument.
    static bool mouseHitTestSwitch();

    // Copies the providers' state into the kit's label and value.
    void refreshAccessibilityState();
    // Follows the switch and the role: transparent unless it takes hits.
    void updateMouseTransparency();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A spin box's keys and accessibility, those of every stepped number.
    ui::SpinButtonActions spinButtonActions();
    void showMenuLater(std::shared_ptr<ui::Menu> menu, ui::Point at);

    ui::Scheduler& scheduler_;
    ui::MenuPresenter* menus_;
    std::string label_;
    std::shared_ptr<AccessibilityActionProxyView*> self_;
};

}  // namespace qv
