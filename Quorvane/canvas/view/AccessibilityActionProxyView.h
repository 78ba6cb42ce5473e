// AccessibilityActionProxyView: an invisible widget standing in for one
// layer-drawn element of the canvas (a node, a header button, a control) so
// assistive technology and interface tests can see and press it. Its
// providers read the live state and perform the element's actions. Mouse
// presses pass through to the canvas below unless the hit-test switch is on,
// and then only buttons and check boxes take them. Nodes, buttons and check
// boxes are keyboard stops: Return or Space presses them, the Menu key (or
// Shift+F10) shows their menu, and a focus ring shows where the keyboard is.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "platform/ui/core/Events.h"

namespace qv {

namespace ui {
class Menu;
class MenuPresenter;
class Scheduler;
}  // namespace ui

class AccessibilityActionProxyView final : public QWidget {
public:
    enum class SemanticRole { button, checkbox, staticText, group };

    // Menus are shown through `menus` on the next turn of `scheduler`.
    AccessibilityActionProxyView(QWidget* parent, ui::Scheduler& scheduler, ui::MenuPresenter* menus);
    ~AccessibilityActionProxyView() override;

    std::function<void()> pressHandler;
    std::function<void(ui::Point)> pointPressHandler;  // proxy coordinates
    std::function<std::shared_ptr<ui::Menu>()> menuProvider;
    SemanticRole semanticRole = SemanticRole::button;
    std::function<bool()> stateProvider;
    std::function<std::string()> textProvider;

    void setMenuPresenter(ui::MenuPresenter* menus) { menus_ = menus; }

    // "button", "check box", "static text", "group": what the role reports.
    static const char* roleName(SemanticRole role);
    // None where the element has no value of its own (buttons, groups without text).
    std::optional<std::string> accessibilityValue() const;
    std::string accessibilityIdentifier() const;
    std::string accessibilityLabel() const;
    void setAccessibilityIdentifier(const std::string& id);
    void setAccessibilityLabel(const std::string& label);

    // True, also without handlers.
    bool accessibilityPerformPress();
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
    void showMenuLater(std::shared_ptr<ui::Menu> menu, ui::Point at);

    ui::Scheduler& scheduler_;
    ui::MenuPresenter* menus_;
    std::string label_;
    std::shared_ptr<AccessibilityActionProxyView*> self_;
};

}  // namespace qv
