/*
 * Gives widgets an accessible role, value, number, checked state and named actions. Setters for
 * these go through element(), which on first use hangs an ElementData child on the widget and puts
 * an ElementAccessible in place of its Qt interface. That interface keeps no copy: it looks the
 * data up on every call, so changes show at once. The identifier, label and help setters write
 * only Qt properties and leave the interface alone. Apart from this, a factory installed at
 * application start gives the application object an interface that also lists open context menus.
 */
#include "platform/ui/AccessibilitySupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace qv::ui {

namespace {

// The name dataOf searches for, so no other direct child of a widget may use it.
constexpr const char* kElementName = "qv.accessibility";

// What a self-drawn view tells assistive technology; a hidden child object,
// so it dies with its widget.
class ElementData : public QObject {
public:
    explicit ElementData(QWidget* owner) : QObject(owner) { setObjectName(kElementName); }
    AccessibilityRole role = AccessibilityRole::group;
    QString value;
    // Empty until setAccessibilityChecked is called; state() then falls back to a checkable
    // button's own state.
    std::optional<bool> checked;
    // While empty, the element offers no value interface.
    std::optional<AccessibilityNumber> number;
    std::function<void(double)> setNumber;
    // Names are unique and stay in the order they were first added.
    std::vector<std::pair<QString, std::function<void()>>> actions;
};

// Looks at direct children only; a recursive search could return the data of a widget nested
// inside this one. Gives null for a widget that element() has not prepared.
ElementData* dataOf(const QObject* object) {
    if (!object) return nullptr;
    return object->findChild<ElementData*>(kElementName, Qt::FindDirectChildrenOnly);
}

QAccessible::Role qtRole(AccessibilityRole role) {
    switch (role) {
        case AccessibilityRole::group:
            return QAccessible::Grouping;
        case AccessibilityRole::button:
            return QAccessible::Button;
        case AccessibilityRole::checkBox:
            return QAccessible::CheckBox;
        case AccessibilityRole::radioButton:
            return QAccessible::RadioButton;
        case AccessibilityRole::staticText:
            return QAccessible::StaticText;
        case AccessibilityRole::textField:
            return QAccessible::EditableText;
        case AccessibilityRole::slider:
            return QAccessible::Slider;
        case AccessibilityRole::list:
            return QAccessible::List;
        case AccessibilityRole::row:
            return QAccessible::Row;
        case AccessibilityRole::cell:
            return QAccessible::Cell;
        case AccessibilityRole::table:
            return QAccessible::Table;
        case AccessibilityRole::image:
            return QAccessible::Graphic;
        case AccessibilityRole::popUpButton:
            return QAccessible::ComboBox;
        case AccessibilityRole::tab:
            return QAccessible::PageTab;
        case AccessibilityRole::tabList:
            return QAccessible::PageTabList;
        case AccessibilityRole::scrollArea:
            return QAccessible::Pane;
        case AccessibilityRole::progressIndicator:
            return QAccessible::ProgressBar;
        case AccessibilityRole::menuButton:
            return QAccessible::ButtonMenu;
        case AccessibilityRole::canvas:
            return QAccessible::Canvas;
        case AccessibilityRole::spinBox:
            return QAccessible::SpinBox;
    }
    // Reached only by a value that has no case above.
    return QAccessible::Grouping;
}

// QAccessibleWidget is an action interface already; the actions are ours.
// An element given a number is a value interface too.
class ElementAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ElementAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}

    // The value interface depends on the number at the time of the call, so one set after the
    // interface was made is still found. The cast to QAccessibleValueInterface must stay: the
    // result travels as void*, and with two base classes a plain this would point at the wrong
    // one.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) {
            const auto* data = dataOf(widget());
            return data && data->number ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
        }
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return number().value; }
    QVariant maximumValue() const override { return number().maximum; }
    QVariant minimumValue() const override { return number().minimum; }
    QVariant minimumStepSize() const override { return number().step; }
    // Passes the number on without clamping it to the bounds, and drops anything that is not a
    // number. The stored number does not change here, so the setter has to call
    // setAccessibilityNumber for the new value to be reported.
    void setCurrentValue(const QVariant& value) override {
        const auto* data = dataOf(widget());
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!data || !data->setNumber || !ok) return;
        auto set = data->setNumber;  // the setter may replace itself
        set(v);
    }

    // Without data or a number this gives the defaults: zero for value and bounds, and a step of
    // 1.
    AccessibilityNumber number() const {
        const auto* data = dataOf(widget());
        return data && data->number ? *data->number : AccessibilityNumber{};
    }

    QAccessible::Role role() const override {
        const auto* data = dataOf(widget());
        return data ? qtRole(data->role) : QAccessible::Grouping;
    }

    // Adds check state for check boxes and radio buttons only. A state given through
    // setAccessibilityChecked wins over the button's own; with neither, the element is checkable
    // and reads as unchecked.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* data = dataOf(widget());
        if (!data || (data->role != AccessibilityRole::checkBox && data->role != AccessibilityRole::radioButton))
            return s;
        s.checkable = true;
        if (data->checked) {
            s.checked = *data->checked;
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget()); button && button->isCheckable()) {
            s.checked = button->isChecked();
        }
        return s;
    }

    // The value comes from the data alone, so an element given only a number has an empty value
    // text. Name, description and the rest come from Qt's widget properties.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const auto* data = dataOf(widget());
            return data ? data->value : QString();
        }
        return QAccessibleWidget::text(t);
    }

    // Registered actions replace the default list instead of adding to it. doAction still accepts
    // the press action of a button when it is not listed.
    QStringList actionNames() const override {
        QStringList names;
        if (const auto* data = dataOf(widget())) {
            for (const auto& [name, run] : data->actions) names << name;
        }
        if (!names.isEmpty()) return names;
        // A button given a role of its own still presses, as Qt's own button interface does.
        if (qobject_cast<const QAbstractButton*>(widget()) && widget()->isEnabled())
            return QStringList{pressAction()} + QAccessibleWidget::actionNames();
        return QAccessibleWidget::actionNames();
    }

    // Tries the registered actions first, then a button's press, then Qt's defaults, so a
    // registered action with the press name takes the place of the click. An entry with an empty
    // function is passed over and the later steps get their turn.
    void doAction(const QString& name) override {
        const auto* data = dataOf(widget());
        if (data) {
            for (const auto& [actionName, run] : data->actions) {
                if (actionName == name && run) {
                    auto copy = run;  // the action may replace the list
                    copy();
                    // Must return without another look at the loop or the data, as the action may
                    // have changed the list under the iterators.
                    return;
                }
            }
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget()); button && name == pressAction()) {
            // A disabled button swallows the press here; it is not handed on to Qt's defaults.
            if (button->isEnabled()) button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// The first call for a widget deletes the interface Qt had for it, so a pointer queried earlier is
// no longer valid and must be queried again. Later calls return the same data and leave the
// interface in place.
ElementData* element(QWidget* widget) {
    if (auto* data = dataOf(widget)) return data;
    auto* data = new ElementData(widget);  // owned by the widget
    // Ours replaces whatever interface Qt made or would make for the widget;
    // Qt's cache hands it out from now on and drops it with the widget.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(widget);
    // The old interface has to leave the cache before the new one is registered for the same
    // widget.
    if (current) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
    QAccessible::registerAccessibleInterface(new ElementAccessible(widget));  // owned by Qt's cache
    return data;
}

// Qt leaves pop-up windows out of the application's children, so a context
// menu, which has no parent widget, is nowhere in the tree a screen reader
// walks, although the menu names the application as its parent. The open
// context menus are added after the windows Qt lists.
class ApplicationAccessible final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }
    // Indexes run through Qt's windows first, then the menus: with two windows and one open menu,
    // index 2 is the menu. The menus are listed afresh on each call, so an index from an earlier
    // count may now be past the end and gives null.
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        index -= windows;
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A null child returns here with Qt's answer, before child->object() is reached.
        if (const int index = QAccessibleApplication::indexOfChild(child); index >= 0 || !child) return index;
        // An object that is not a menu casts to null, which the list does not hold, so the result
        // is -1.
        const qsizetype menu = openMenus().indexOf(qobject_cast<QMenu*>(child->object()));
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + int(menu);
    }

private:
    // Shown context menus: top-level pop-up menus (a menu bar's menus are its children already).
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        // child() and indexOfChild() both take their order from this list, which keeps their
        // indexes in step while the same menus are open.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible() && !menu->parentWidget())
                menus.push_back(menu);
        return menus;
    }
};

QAccessibleInterface* applicationAccessible(const QString& className, QObject* object) {
    // Returning null lets Qt go on to its other factories and its own interfaces, so every object
    // but the application is unaffected.
    if (!object || object != QCoreApplication::instance() || className != QLatin1String("QApplication")) return nullptr;
    return new ApplicationAccessible;  // owned by Qt's cache
}

// Installed as each program's application is made, before anything asks for its interface.
void installApplicationAccessible() {
    QAccessible::installFactory(applicationAccessible);
}
Q_COREAPP_STARTUP_FUNCTION(installApplicationAccessible)

QString qs(std::string_view text) {
    // Passes the size because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The object name is what findByIdentifier matches; the description carries the same id to
// assistive technology.
void setAccessibilityIdentifier(QWidget* widget, std::string_view id) {
    if (!widget) return;
    widget->setObjectName(qs(id));
    widget->setAccessibleDescription(qs(id));
}

void setAccessibilityLabel(QWidget* widget, std::string_view label) {
    if (widget) widget->setAccessibleName(qs(label));
}

void setAccessibilityHelp(QWidget* widget, std::string_view help) {
    if (widget) widget->setToolTip(qs(help));
}

void setAccessibilityRole(QWidget* widget, AccessibilityRole role) {
    if (widget) element(widget)->role = role;
}

void setAccessibilityValue(QWidget* widget, std::string_view value) {
    if (!widget) return;
    auto* data = element(widget);
    const QString text = qs(value);
    // Setting an equal value again announces nothing.
    if (data->value == text) return;
    // Stored before the event goes out, since a listener may read the value back through the
    // interface while handling it.
    data->value = text;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, text);
        QAccessible::updateAccessibility(&event);
    }
}

void setAccessibilityNumber(QWidget* widget, const AccessibilityNumber& number) {
    if (!widget) return;
    auto* data = element(widget);
    // Compares all four fields, so a change of bounds or step alone is stored and announced too.
    if (data->number == number) return;
    data->number = number;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, number.value);
        QAccessible::updateAccessibility(&event);
    }
}

// An empty function takes the setter away, and setCurrentValue then does nothing.
void setAccessibilityNumberSetter(QWidget* widget, std::function<void(double)> set) {
    if (widget) element(widget)->setNumber = std::move(set);
}

void setAccessibilityChecked(QWidget* widget, bool checked) {
    if (!widget) return;
    auto* data = element(widget);
    // An unset state differs from false, so a first call with false is still stored and announced.
    if (data->checked == checked) return;
    data->checked = checked;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // In this event the bit says which state changed, not its new value; listeners read that
        // from state().
        changed.checked = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void addAccessibilityAction(QWidget* widget, std::string_view name, std::function<void()> run) {
    if (!widget) return;
    auto* data = element(widget);
    const QString n = qs(name);
    for (auto& action : data->actions) {
        if (action.first == n) {
            // Replacing in place keeps the action's position in the list.
            action.second = std::move(run);
            return;
        }
    }
    data->actions.emplace_back(n, std::move(run));
}

std::string accessibilityIdentifier(const QWidget* widget) {
    return widget ? widget->objectName().toStdString() : std::string();
}

QWidget* findByIdentifier(QWidget* root, std::string_view id) {
    const QString name = qs(id);
    if (!root) {
        // Each top-level widget is passed as a non-null root, so the recursion goes one level
        // deep.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (QWidget* found = findByIdentifier(top, id)) return found;
        }
        return nullptr;
    }
    if (root->objectName() == name) return root;
    return root->findChild<QWidget*>(name, Qt::FindChildrenRecursively);
}

}  // namespace qv::ui
