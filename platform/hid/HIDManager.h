// HIDManager: the machine's HID devices that match a set of usages, with
// device-added and device-removed callbacks and per-device input values.
//
// Every callback runs on the run loop given at creation (the main loop in the
// application), never inline inside a call. Once close() or stop() returns on
// that loop's thread, no callback for that device (or the manager) runs.
// The manager is never opened as a whole; devices are opened one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/hid/HIDBackend.h"
#include "platform/hid/HIDTypes.h"
#include "platform/runtime/RunLoop.h"

namespace qv::hid {

enum class HIDBackendChoice {
    evdev,  // the machine's input devices through udev and evdev
    fake,   // a FakeHIDBackend, for tests and demos
};

// The back end to use at start-up: fake only when asked for.
std::shared_ptr<HIDBackend> makeHIDBackend(HIDBackendChoice choice);

class HIDManager : public std::enable_shared_from_this<HIDManager>, private HIDBackendSink {
public:
    using DeviceCallback = std::function<void(const HIDDevice&)>;
    using ValueCallback = std::function<void(const HIDDevice&, const HIDValue&)>;

    static std::shared_ptr<HIDManager> create(std::shared_ptr<runtime::RunLoop> loop,
                                              std::shared_ptr<HIDBackend> backend);
    ~HIDManager() override;
    HIDManager(const HIDManager&) = delete;
    HIDManager& operator=(const HIDManager&) = delete;

    // A device matches when one of its usages equals one of these. Without a
    // call, nothing matches (as with an empty list). Set before start(); a
    // change later applies to devices attached after it.
    void setMatching(std::vector<HIDUsage> usages);
    void setDeviceAddedCallback(DeviceCallback callback);
    void setDeviceRemovedCallback(DeviceCallback callback);

    // Starts the back end; devices already attached are reported as added. A
    // back end that cannot start is logged and leaves an empty device list:
    // the program goes on without HID input.
    void start();
    void stop();

    // The matching devices attached now.
    std::vector<HIDDevice> devices() const;
    std::optional<HIDDevice> device(DeviceId id) const;

    // Opens a matching attached device; its values go to `callback` until
    // close() or its removal. Opening an open device replaces its callback.
    Status open(DeviceId id, ValueCallback callback);
    void close(DeviceId id);
    bool isOpen(DeviceId id) const;

private:
    struct Key {};  // only create() can construct, through make_shared

public:
    HIDManager(Key, std::shared_ptr<runtime::RunLoop> loop, std::shared_ptr<HIDBackend> backend);

private:

    void deviceAttached(HIDDevice device) override;
    void deviceDetached(DeviceId id) override;
    void inputValue(HIDValue value) override;

    bool matchesLocked(const HIDDevice& device) const;

    struct Opened {
        ValueCallback callback;
        std::uint64_t generation = 0;
    };
    struct Attached {
        HIDDevice device;
        bool matched = false;
    };

    std::shared_ptr<runtime::RunLoop> loop_;
    std::shared_ptr<HIDBackend> backend_;

    mutable std::mutex mutex_;
    std::vector<HIDUsage> matching_;
    DeviceCallback added_;
    DeviceCallback removed_;
    std::map<DeviceId, Attached> attached_;
    std::map<DeviceId, Opened> opened_;
    std::uint64_t nextGeneration_ = 1;
    // Bumped by stop(), so device callbacks posted before it are dropped.
    std::uint64_t runGeneration_ = 0;
    bool running_ = false;
};

}  // namespace qv::hid
