#include "platform/ui/QtRunLoopPump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/runtime/RunLoop.h"

namespace qv::ui {
namespace {

// Processes Qt events until done() or 20 s pass (a loaded machine is slow).
template <typename Done>
bool spinUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

TEST(QtRunLoopPump, RunLoopTimerFiresInsideTheQtEventLoop) {
    auto loop = runtime::RunLoop::main();
    bool fired = false;
    loop->addTimer(0.01, 0, [&] { fired = true; });
    EXPECT_TRUE(spinUntil([&] { return fired; }));
}

TEST(QtRunLoopPump, ATimerThatMayComeEarlyRidesAWakeUpOfQtsOwn) {
    auto loop = runtime::RunLoop::main();
    int fires = 0;
    // Due in an hour: only a pass made early can fire it within the test.
    const auto id = loop->addTimer(3600, 3600, [&] { ++fires; });
    QCoreApplication::processEvents();
    // Set now, it wakes nothing: the RunLoop is not woken before a deadline for it.
    loop->setTimerTolerance(id, 7200);
    // Qt's own loop, woken by Qt's own timer alone (processEvents with a
    // bound never waits, so it would not show what a sleeping loop does).
    QEventLoop qt;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (fires > 0) qt.quit();
    });
    look.start(5);
    QTimer::singleShot(20000, &qt, &QEventLoop::quit);
    qt.exec();
    EXPECT_EQ(fires, 1);
    loop->cancelTimer(id);
}

TEST(QtRunLoopPump, PostFromAnotherThreadRunsOnTheMainThread) {
    auto loop = runtime::RunLoop::main();
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> ran{false};
    std::thread other([&] {
        loop->post([&] {
            ranOnMain = runtime::RunLoop::isMainThread();
            ran = true;
        });
    });
    other.join();
    EXPECT_TRUE(spinUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranOnMain.load());
}

}  // namespace
}  // namespace qv::ui
