#include "platform/ui/QtRunLoopPump.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/clock/HostClock.h"
#include "platform/runtime/RunLoop.h"

namespace qv::ui {

struct QtRunLoopPump::Impl {
    std::shared_ptr<runtime::RunLoop> loop;
    QSocketNotifier notifier;
    QTimer deadline;
    // What `deadline` was started for: a pass that leaves the next deadline
    // where it was does not restart Qt's timer (each start re-registers it).
    clock::HostTime armedFor = 0;

    explicit Impl(std::shared_ptr<runtime::RunLoop> l)
        : loop(std::move(l)), notifier(loop->wakeFd(), QSocketNotifier::Read) {
        deadline.setSingleShot(true);
        // Precise: a 1/60 s redraw or a 1 ms engine hop must not be rounded.
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] { pump(); });
        QObject::connect(&deadline, &QTimer::timeout, [this] { pump(); });
        // Qt wakes for its own work too (a frame, input): before it sleeps
        // again, timers that may come early ride that wake-up rather than
        // waking the thread once more at their deadline.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &notifier, [this] {
                if (loop->hasTimerDue()) pump();
            });
        pump();
    }

    void pump() {
        if (loop->isStopped()) return;
        loop->performDue();
        arm();
    }

    void arm() {
        auto next = loop->nextDeadline();
        if (!next) {
            deadline.stop();
            return;
        }
        if (deadline.isActive() && *next == armedFor) return;
        armedFor = *next;
        const clock::HostTime now = clock::hostTimeNow();
        const double seconds = *next > now ? clock::hostTimeToSeconds(*next - now) : 0.0;
        // Under a virtual clock the deadline may sit far ahead; the test's
        // advance wakes the loop through its wake fd instead.
        const double ms = std::clamp(std::ceil(seconds * 1000.0), 0.0, 24.0 * 3600.0 * 1000.0);
        deadline.start(static_cast<int>(ms));
    }
};

QtRunLoopPump::QtRunLoopPump() : QtRunLoopPump(runtime::RunLoop::main()) {}

QtRunLoopPump::QtRunLoopPump(std::shared_ptr<runtime::RunLoop> loop) : impl_(std::make_unique<Impl>(std::move(loop))) {}

QtRunLoopPump::~QtRunLoopPump() = default;

void QtRunLoopPump::pumpNow() {
    impl_->pump();
}

}  // namespace qv::ui
