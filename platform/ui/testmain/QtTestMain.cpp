// The main of every view test binary: one offscreen QApplication with a fixed
// font, device pixel ratio 1 and no animations, so grabs and metrics are the
// same on every machine, then the GoogleTest run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <cstdlib>
#include <memory>

#include "platform/testmain/TestWatchdog.h"
#include "platform/ui/QtRunLoopPump.h"

namespace {

// Many tests share one process (ctest runs the binary in shards): what a test
// left to delete later goes at its end, not during a later test's event loop.
class DeferredDeletes final : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

int main(int argc, char** argv) {
    qv::testing::dropShardsForFilteredRuns(argc, argv);
    // A test binary never needs a display: tests that want one start Xvfb.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("QT_ACCESSIBILITY", "1", 0);
    // No session bus in tests: Qt must not wait for one.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0", 0);
    testing::InitGoogleTest(&argc, argv);
    qv::testing::installTestWatchdog();
    QApplication app(argc, argv);
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateToolBox, false);
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    QApplication::setFont(font);
    // The main run loop is pumped by Qt, as in the application.
    qv::ui::QtRunLoopPump pump;
    testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeletes);
    return RUN_ALL_TESTS();
}
