/*
 * Drives a manager with the scripted back end and checks what reaches its callbacks. The fixture
 * records device callbacks as strings and input values as they come, and nothing arrives until a
 * test runs the loop, so checks before and after that show what was posted and what was dropped.
 * One test feeds values from a second thread, and the last one checks the choice of back end.
 */
#include "platform/hid/HIDManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/FakeHIDBackend.h"

namespace qv::hid {
namespace {

// All on page 1, so the tests' sensors on page 0x20 do not match.
const std::vector<HIDUsage> kDesktopKinds = {{1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}};

// Cookie 0x30003 with values from 0 to 255, each 4 bytes long.
HIDElement stickX() { return HIDElement{0x30003, kPageGenericDesktop, 0x30, 0, 255, 4}; }

struct HIDManagerTest : ::testing::Test {
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
    std::shared_ptr<FakeHIDBackend> fake = std::make_shared<FakeHIDBackend>();
    std::shared_ptr<HIDManager> manager = HIDManager::create(loop, fake);
    std::vector<std::string> events;
    std::vector<HIDValue> values;

    // Does not call start(), so that a test can add devices before it.
    void SetUp() override {
        manager->setMatching(kDesktopKinds);
        // An added device is recorded as a plus sign and its product name, a removed one with a
        // minus sign; without a product name only the sign is left.
        manager->setDeviceAddedCallback([this](const HIDDevice& d) { events.push_back("+" + d.properties.product); });
        manager->setDeviceRemovedCallback([this](const HIDDevice& d) { events.push_back("-" + d.properties.product); });
    }
    void drain() {
        while (loop->performDue()) {
        }
    }
    HIDManager::ValueCallback recordValues() {
        return [this](const HIDDevice&, const HIDValue& v) { values.push_back(v); };
    }
};

TEST_F(HIDManagerTest, OnlyDevicesOfAMatchedUsageAreReportedAndCallbacksWaitForTheLoop) {
    fake->addDevice({"Pad", "Maker", 1, 2, "USB"}, {{1, 5}});
    fake->addDevice({"Sensor", "", 0, 0, "USB"}, {{0x20, 0x73}});
    manager->start();
    fake->addDevice({"Keys", "", 0, 0, "Bluetooth"}, {{1, 6}, {1, 2}});
    EXPECT_TRUE(events.empty()) << "no callback may run inside a call";
    drain();
    EXPECT_EQ(events, (std::vector<std::string>{"+Pad", "+Keys"}));
    auto devices = manager->devices();
    ASSERT_EQ(devices.size(), 2u);
    // devices() follows the order of ids. Pad has id 1, the sensor 2 and Keys 3, so Pad comes
    // first.
    EXPECT_EQ(devices[0].properties, (HIDDeviceProperties{"Pad", "Maker", 1, 2, "USB"}));
}

TEST_F(HIDManagerTest, OpenedDeviceDeliversValuesUntilClosed) {
    manager->start();
    auto id = fake->addDevice({"Pad", "", 0, 0, "USB"}, {{1, 5}}, {stickX()});
    drain();
    fake->emit(id, 0x30003, 7);  // not open: dropped like real input
    ASSERT_TRUE(manager->open(id, recordValues()).ok());
    EXPECT_TRUE(fake->isOpen(id));
    EXPECT_TRUE(fake->emit(id, 0x30003, 128));
    EXPECT_FALSE(fake->emit(id, 0x99, 1)) << "unknown element";
    drain();
    // Only 128 is left: 7 came before the open, and cookie 0x99 names no element.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].element, stickX());
    EXPECT_EQ(values[0].integerValue, 128);
    EXPECT_EQ(values[0].device, id);

    // A value already posted when close() returns is not delivered.
    fake->emit(id, 0x30003, 129);
    // The task for 129 is already posted, but it finds no entry in opened_ when drain() runs it.
    manager->close(id);
    drain();
    EXPECT_EQ(values.size(), 1u);
    EXPECT_FALSE(fake->isOpen(id));
}

TEST_F(HIDManagerTest, OpenFailuresAreErrorsAndLeaveTheDeviceClosed) {
    manager->start();
    auto id = fake->addDevice({"Pad", "", 0, 0, "USB"}, {{1, 5}}, {stickX()});
    auto other = fake->addDevice({"Sensor", "", 0, 0, "USB"}, {{0x20, 1}});
    fake->setOpenFails(id, true);
    Status failed = manager->open(id, recordValues());
    ASSERT_FALSE(failed.ok());
    // The back end's own reason must come through open() to the caller.
    EXPECT_NE(failed.error().message.find("permission"), std::string::npos);
    EXPECT_FALSE(manager->isOpen(id));
    EXPECT_FALSE(manager->open(other, recordValues()).ok()) << "unmatched devices cannot be opened";
    // Only ids 1 and 2 have been given out here.
    EXPECT_FALSE(manager->open(999, recordValues()).ok());
    // The failed open left no entry behind, so the next one goes to the back end again.
    fake->setOpenFails(id, false);
    EXPECT_TRUE(manager->open(id, recordValues()).ok()) << "a later retry works";
}

TEST_F(HIDManagerTest, RemovingAnOpenDeviceClosesItAndReportsItsProperties) {
    manager->start();
    auto id = fake->addDevice({"", "Maker", 0, 0, "USB"}, {{1, 4}}, {stickX()});
    ASSERT_TRUE(manager->open(id, recordValues()).ok());
    fake->emit(id, 0x30003, 5);
    // The added task and the value 5 are both still waiting at this point, and each finds the
    // device gone when it runs.
    fake->removeDevice(id);
    drain();
    EXPECT_TRUE(values.empty()) << "values of a removed device are dropped";
    EXPECT_FALSE(manager->isOpen(id));
    EXPECT_FALSE(fake->isOpen(id));
    EXPECT_EQ(events, (std::vector<std::string>{"-"})) << "added was superseded; removed carries the record";
    EXPECT_TRUE(manager->devices().empty());

    // Plugged in again: a new id, reported as added.
    auto again = fake->addDevice({"", "Maker", 0, 0, "USB"}, {{1, 4}});
    drain();
    EXPECT_NE(again, id);
    EXPECT_EQ(manager->devices().size(), 1u);
}

TEST_F(HIDManagerTest, StopDropsPendingCallbacksAndAFailedBackEndLeavesAnEmptyList) {
    manager->start();
    fake->addDevice({"Pad", "", 0, 0, "USB"}, {{1, 5}});
    // The added task is still waiting, and the new run number makes it drop itself.
    manager->stop();
    drain();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(manager->devices().empty());

    // Fails in start() without reporting a device; its message must show up in the log on stderr.
    struct Broken : HIDBackend {
        Status start(HIDBackendSink&) override { return Status::failure("udev is not available"); }
        void stop() override {}
        Status openDevice(DeviceId) override { return Status::failure("no"); }
        void closeDevice(DeviceId) override {}
    };
    auto broken = HIDManager::create(loop, std::make_shared<Broken>());
    ::testing::internal::CaptureStderr();
    broken->start();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("udev is not available"), std::string::npos);
    EXPECT_TRUE(broken->devices().empty());
}

TEST_F(HIDManagerTest, ValuesFromAnotherThreadStopAtClose) {
    manager->start();
    auto id = fake->addDevice({"Pad", "", 0, 0, "USB"}, {{1, 5}}, {stickX()});
    ASSERT_TRUE(manager->open(id, recordValues()).ok());
    std::atomic<bool> done{false};
    std::thread input([&] {
        // Goes on emitting after close(), until done is set; i % 256 stays within the element's
        // range.
        for (int i = 0; !done.load(); ++i) fake->emit(id, 0x30003, i % 256);
    });
    // Callbacks run inside runOnce() and performDue() on this thread, so values needs no lock.
    ASSERT_TRUE(loop->runOnce(5.0));
    while (values.size() < 10) loop->runOnce(5.0);
    manager->close(id);
    // No callback can run between close() and this line, as both are on the loop's thread, so the
    // count must be final.
    std::size_t atClose = values.size();
    loop->performDue();
    loop->performDue();
    done = true;
    // Joined before the last drain, so that no value can be posted behind it.
    input.join();
    drain();
    EXPECT_EQ(values.size(), atClose);
}

TEST(HIDManagerBackends, FakeOnlyWhenAsked) {
    // Neither back end is started; only its type is checked.
    EXPECT_NE(dynamic_cast<FakeHIDBackend*>(makeHIDBackend(HIDBackendChoice::fake).get()), nullptr);
    EXPECT_EQ(dynamic_cast<FakeHIDBackend*>(makeHIDBackend(HIDBackendChoice::evdev).get()), nullptr);
}

}  // namespace
}  // namespace qv::hid
