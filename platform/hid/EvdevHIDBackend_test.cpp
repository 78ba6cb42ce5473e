#include "platform/hid/EvdevHIDBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/hid/HIDManager.h"

namespace qv::hid {
namespace {

bool anyReadableEventNode() {
    DIR* dir = ::opendir("/dev/input");
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.starts_with("event") && ::access(("/dev/input/" + name).c_str(), R_OK) == 0) found = true;
    }
    ::closedir(dir);
    return found;
}

// Runs against the machine's real devices; most build machines have none.
TEST(EvdevHIDBackend, ListsAndOpensTheMachinesReadableInputNodes) {
    if (!anyReadableEventNode()) GTEST_SKIP() << "no readable /dev/input/event* node";
    auto loop = runtime::RunLoop::create();
    auto manager = HIDManager::create(loop, std::make_shared<EvdevHIDBackend>());
    // Every kind, so that nodes without udev kinds are still seen as devices
    // through the back end (the manager filters by usage).
    manager->setMatching({{1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}});
    manager->start();
    for (const auto& d : manager->devices()) {
        Status s = manager->open(d.id, [](const HIDDevice&, const HIDValue&) {});
        if (s.ok()) manager->close(d.id);
        else EXPECT_FALSE(s.error().message.empty());
    }
    manager->stop();
}

TEST(EvdevHIDBackend, StartsAndStopsWhateverTheMachineHas) {
    auto loop = runtime::RunLoop::create();
    auto manager = HIDManager::create(loop, std::make_shared<EvdevHIDBackend>());
    manager->setMatching({{1, 6}});
    ::testing::internal::CaptureStderr();  // no udev here is logged, not fatal
    manager->start();
    manager->start();
    ::testing::internal::GetCapturedStderr();
    loop->performDue();
    manager->stop();
    manager->start();  // a second run after a stop
    manager->stop();
}

TEST(EvdevHIDBackend, OpeningAnUnknownDeviceIsAnError) {
    EvdevHIDBackend backend;
    EXPECT_FALSE(backend.openDevice(42).ok());
    backend.closeDevice(42);  // harmless
}

}  // namespace
}  // namespace qv::hid
