// LocalEventMonitor: sees the chosen kinds of event for every object of the
// application before their receivers do (an application-wide event filter)
// and may swallow them. Removed when destroyed.
#pragma once

#include <QEvent>
#include <QObject>

#include <functional>
#include <initializer_list>
#include <vector>

namespace qv::ui {

class LocalEventMonitor : public QObject {
    Q_OBJECT
public:
    // Returns true to swallow the event.
    using Handler = std::function<bool(QObject* receiver, QEvent* event)>;

    LocalEventMonitor(std::initializer_list<QEvent::Type> types, Handler handler, QObject* parent = nullptr);
    ~LocalEventMonitor() override;

    // Sees nothing more from now on; safe inside the handler, which stays
    // alive until the monitor is destroyed (later, from the event loop).
    void stop();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    std::vector<QEvent::Type> types_;
    Handler handler_;
    bool stopped_ = false;
};

}  // namespace qv::ui
