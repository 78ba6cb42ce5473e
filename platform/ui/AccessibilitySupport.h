// Accessibility of our widgets, through Qt's accessibility (AT-SPI on Linux):
// identifiers (the object name, also set as the accessible description),
// labels (the accessible name), and for views that draw themselves a role, a
// value and named actions. A widget given a role, value or action is exposed
// by our own accessible interface from then on; widgets given only an id and
// a label keep Qt's standard one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class QObject;
class QWidget;

namespace qv::ui {

enum class AccessibilityRole {
    group,
    button,
    checkBox,
    radioButton,
    staticText,
    textField,
    slider,
    list,
    row,
    cell,
    table,
    image,
    popUpButton,
    tab,
    tabList,
    scrollArea,
    progressIndicator,
    menuButton,
    canvas,
    spinBox
};

// A number a spin box or slider shows, with its bounds and one step.
struct AccessibilityNumber {
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    double step = 1;
    bool operator==(const AccessibilityNumber&) const = default;
};

void setAccessibilityIdentifier(QWidget* widget, std::string_view id);
void setAccessibilityLabel(QWidget* widget, std::string_view label);
void setAccessibilityHelp(QWidget* widget, std::string_view help);
void setAccessibilityRole(QWidget* widget, AccessibilityRole role);
// Announces the change to assistive technology.
void setAccessibilityValue(QWidget* widget, std::string_view value);
// For a check box or radio button: whether it is checked, as a screen reader
// reads it (announced on change). A checkable Qt button that is never given
// one reports its own checked state.
void setAccessibilityChecked(QWidget* widget, bool checked);
// The number a self-drawn spin box shows (announced on change), and what
// setting one from assistive technology does (nothing without it).
void setAccessibilityNumber(QWidget* widget, const AccessibilityNumber& number);
void setAccessibilityNumberSetter(QWidget* widget, std::function<void(double)> set);
// A named action ("increment", "press", "Show Menu"); the same name replaces.
void addAccessibilityAction(QWidget* widget, std::string_view name, std::function<void()> run);

std::string accessibilityIdentifier(const QWidget* widget);

// The widget with that identifier: `root` itself or a descendant, depth first;
// with a null root, every top-level widget is searched.
QWidget* findByIdentifier(QWidget* root, std::string_view id);

}  // namespace qv::ui
