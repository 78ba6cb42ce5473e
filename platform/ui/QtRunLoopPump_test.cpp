#include "platform/ui/QtRunLoopPump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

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
