#include "Quorvane/app/UpdateController.h"

#include <gtest/gtest.h>

#include "platform/ui/core/VirtualScheduler.h"

namespace qv::app {
namespace {

struct FakeAlert final : UpdateAlert {
    bool buttonsHidden = false;
    bool closable = true;
    bool visible = true;
    int raises = 0;
    void hideSkipAndRemindButtons() override { buttonsHidden = true; }
    void setClosable(bool c) override { closable = c; }
    bool isVisible() const override { return visible; }
    void raise() override { ++raises; }
};

struct FakeDriver final : UpdateUserDriver {
    std::shared_ptr<FakeAlert> alert = std::make_shared<FakeAlert>();
    std::shared_ptr<UpdateAlert> activeAlert() override { return alert; }
};

TEST(UpdaterUserDriverDelegate, MakesTheAlertMandatoryAndRaisesItEachSecondWhileActive) {
    ui::VirtualScheduler scheduler;
    bool active = true;
    auto delegate = std::make_shared<UpdaterUserDriverDelegate>(scheduler, [&] { return active; });
    auto driver = std::make_shared<FakeDriver>();
    delegate->userDriver = driver;

    delegate->willHandleShowingUpdate(false);  // the service does not show it itself
    EXPECT_FALSE(driver->alert->buttonsHidden);

    delegate->willHandleShowingUpdate(true);
    EXPECT_TRUE(driver->alert->buttonsHidden);
    EXPECT_FALSE(driver->alert->closable);
    scheduler.advance(0.99);
    EXPECT_EQ(driver->alert->raises, 0);
    scheduler.advance(0.01);
    EXPECT_EQ(driver->alert->raises, 1);
    active = false;  // another application is in front: left where it is
    scheduler.advance(2);
    EXPECT_EQ(driver->alert->raises, 1);
    active = true;
    scheduler.advance(1);
    EXPECT_EQ(driver->alert->raises, 2);

    driver->alert->visible = false;  // installed: the timer stops at the next tick
    scheduler.advance(1);
    EXPECT_FALSE(delegate->isNudging());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(UpdaterUserDriverDelegate, WithoutADriverOrAlertNothingChanges) {
    ui::VirtualScheduler scheduler;
    auto delegate = std::make_shared<UpdaterUserDriverDelegate>(scheduler, [] { return true; });
    delegate->willHandleShowingUpdate(true);
    struct NoAlert final : UpdateUserDriver {
        std::shared_ptr<UpdateAlert> activeAlert() override { return nullptr; }
    };
    auto driver = std::make_shared<NoAlert>();
    delegate->userDriver = driver;
    delegate->willHandleShowingUpdate(true);
    EXPECT_FALSE(delegate->isNudging());
}

}  // namespace
}  // namespace qv::app
