#include "platform/ui/ActionRouter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <string>

#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/ShortcutKeys.h"
#include "platform/ui/core/Menu.h"

namespace qv::ui {

namespace {

constexpr std::uint64_t kEquivalentModifiers = modifier::command | modifier::option | modifier::control;

}  // namespace

ActionRouter::ActionRouter()
    : monitor_(std::make_unique<LocalEventMonitor>(
          std::initializer_list<QEvent::Type>{QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease},
          [this](QObject* receiver, QEvent* event) { return filter(receiver, event); })) {}

ActionRouter::~ActionRouter() = default;

QWidget* ActionRouter::focusWidget() {
    if (auto* w = QApplication::focusWidget()) return w;
    if (auto* window = QApplication::activeWindow()) return window->focusWidget();
    return nullptr;
}

bool ActionRouter::filter(QObject* receiver, QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() != QEvent::ShortcutOverride) {
        if (!swallowReceiver_) return false;
        const bool same = swallowReceiver_ == receiver && swallowKey_ == key->key();
        swallowReceiver_ = nullptr;
        swallowKey_ = 0;
        return same && event->type() == QEvent::KeyPress;
    }
    // The override is sent to the focus object only; offer it along the chain.
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget) return false;
    const auto keyEvent = keyEventFromQt(*key);
    if (!keyEvent || (keyEvent->modifierFlags & kEquivalentModifiers) == 0) return false;
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        auto* responder = dynamic_cast<KeyEquivalentResponder*>(w);
        if (responder && responder->performKeyEquivalent(*keyEvent)) {
            // Accepting the override stops the shortcut; the key press that Qt
            // then delivers was handled already.
            event->accept();
            swallowReceiver_ = receiver;
            swallowKey_ = key->key();
            return true;
        }
    }
    return false;
}

bool ActionRouter::sendStandardAction(std::string_view action) {
    if (action.empty()) return false;
    for (QWidget* w = focusWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (auto* responder = dynamic_cast<KeyEquivalentResponder*>(w)) {
            if (responder->performStandardAction(action)) return true;
        }
        // Qt's text widgets answer the standard actions through slots of the
        // same names (copy(), cut(), paste(), selectAll()).
        const std::string signature = std::string(action) + "()";
        if (w->metaObject()->indexOfSlot(signature.c_str()) >= 0) {
            return QMetaObject::invokeMethod(w, std::string(action).c_str(), Qt::DirectConnection);
        }
    }
    return false;
}

void ActionRouter::perform(const MenuItem& item) {
    if (item.kind != MenuItem::Kind::action || !item.enabled) return;
    if (sendStandardAction(item.standardAction)) return;
    if (item.handler) {
        auto handler = item.handler;  // the handler may rebuild the menu that holds the item
        handler();
    }
}

}  // namespace qv::ui
