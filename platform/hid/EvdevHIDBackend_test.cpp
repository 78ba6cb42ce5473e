#include "platform/hid/EvdevHIDBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The event nodes the kernel lists, as udev enumerates them from sysfs.
std::size_t sysfsEventNodeCount() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/sys/class/input")) {
        while (dirent* e = ::readdir(dir)) n += std::string_view(e->d_name).starts_with("event");
        ::closedir(dir);
    }
    return n;
}

// Keeps what the back end reports.
struct RecordingSink final : HIDBackendSink {
    std::mutex mutex;
    std::vector<DeviceId> attached;
    int detached = 0;
    int values = 0;
    void deviceAttached(HIDDevice device) override {
        std::lock_guard lock(mutex);
        attached.push_back(device.id);
    }
    void deviceDetached(DeviceId) override {
        std::lock_guard lock(mutex);
        ++detached;
    }
    void inputValue(HIDValue) override {
        std::lock_guard lock(mutex);
        ++values;
    }
    std::vector<DeviceId> ids() {
        std::lock_guard lock(mutex);
        return attached;
    }
};

// Runs against whatever the machine has (most build machines: no nodes).
TEST(EvdevHIDBackend, ReportsEachEventNodeOnceAndAgainAfterARestart) {
    const std::size_t nodes = sysfsEventNodeCount();
    EvdevHIDBackend backend;
    RecordingSink sink;
    ::testing::internal::CaptureStderr();  // no udev monitor here is logged, not fatal
    ASSERT_TRUE(backend.start(sink).ok());
    EXPECT_TRUE(backend.start(sink).ok());  // a second start while running changes nothing
    ::testing::internal::GetCapturedStderr();
    auto ids = sink.ids();
    EXPECT_EQ(ids.size(), nodes);
    EXPECT_EQ(std::set<DeviceId>(ids.begin(), ids.end()).size(), ids.size());  // distinct ids
    EXPECT_EQ(std::count(ids.begin(), ids.end(), DeviceId{0}), 0);
    backend.stop();
    // After stop nothing is known any more; a new run lists the nodes again.
    if (!ids.empty()) {
        EXPECT_FALSE(backend.openDevice(ids.front()).ok());
    }
    RecordingSink again;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(backend.start(again).ok());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again.ids().size(), nodes);
    backend.stop();
    EXPECT_EQ(sink.values, 0);  // nothing was opened
}

TEST(EvdevHIDBackend, OpeningAnUnknownDeviceIsAnError) {
    EvdevHIDBackend backend;
    EXPECT_FALSE(backend.openDevice(42).ok());
    backend.closeDevice(42);  // harmless
}

}  // namespace
}  // namespace qv::hid
