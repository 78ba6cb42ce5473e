/*
 * Registers itself as an event filter on the application object and passes events of the listed
 * types to one handler, whose result decides whether the receiver still gets them.
 */
#include "platform/ui/LocalEventMonitor.h"

#include <QCoreApplication>

#include <algorithm>

namespace qv::ui {

LocalEventMonitor::LocalEventMonitor(std::initializer_list<QEvent::Type> types, Handler handler, QObject* parent)
    : QObject(parent), types_(types), handler_(std::move(handler)) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

LocalEventMonitor::~LocalEventMonitor() {
    stop();
}

void LocalEventMonitor::stop() {
    if (stopped_) return;
    stopped_ = true;
    // Null once the application object is gone, so a monitor that outlives it skips the removal.
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool LocalEventMonitor::eventFilter(QObject* receiver, QEvent* event) {
    if (stopped_ || !handler_ || std::find(types_.begin(), types_.end(), event->type()) == types_.end()) return false;
    return handler_(receiver, event);
}

}  // namespace qv::ui
