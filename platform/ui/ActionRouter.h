// ActionRouter: offers shortcuts and standard menu actions to the focused view
// before the menu bar, as a responder chain would. A key press with Cmd
// (Ctrl), Option (Alt) or Control (Meta) goes first to the focused widget and
// then its ancestors that implement KeyEquivalentResponder; the first that
// handles it ends it, and no menu item runs. Otherwise Qt's shortcuts run the
// menu item, whose standard action ("copy", ...) is again offered to the
// chain (responders, then Qt text widgets' own slots) before its handler.
#pragma once

#include <QPointer>

#include <memory>
#include <string_view>

#include "platform/ui/core/Events.h"

class QWidget;
class QObject;
class QEvent;

namespace qv::ui {

struct MenuItem;
class LocalEventMonitor;

class KeyEquivalentResponder {
public:
    virtual ~KeyEquivalentResponder() = default;
    // True when the view handled the shortcut.
    virtual bool performKeyEquivalent(const KeyEvent& event) = 0;
    // A standard action sent from a menu ("copy", "cut", "paste", "selectAll").
    virtual bool performStandardAction(std::string_view action) {
        (void)action;
        return false;
    }
};

class ActionRouter {
public:
    ActionRouter();
    ~ActionRouter();
    ActionRouter(const ActionRouter&) = delete;
    ActionRouter& operator=(const ActionRouter&) = delete;

    // Runs a menu item chosen by click or shortcut: its standard action goes
    // to the focus chain first; otherwise, or when nobody takes it, its handler.
    void perform(const MenuItem& item);
    // Offers a standard action to the focus chain; true when someone took it.
    bool sendStandardAction(std::string_view action);

    // The widget that has the keyboard focus: the application's, else that of
    // the active window.
    static QWidget* focusWidget();

private:
    bool filter(QObject* receiver, QEvent* event);

    std::unique_ptr<LocalEventMonitor> monitor_;
    // The key press that follows a shortcut a responder took is swallowed.
    QPointer<QObject> swallowReceiver_;
    int swallowKey_ = 0;
};

}  // namespace qv::ui
