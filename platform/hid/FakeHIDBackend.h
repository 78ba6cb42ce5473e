// FakeHIDBackend: a scripted HID back end for tests. Devices added before
// start() are reported as present at start; later ones as hot-plugged. Reports
// go through the manager, so callbacks still arrive on its run loop.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/hid/HIDBackend.h"

namespace qv::hid {

class FakeHIDBackend final : public HIDBackend {
public:
    Status start(HIDBackendSink& sink) override;
    void stop() override;
    Status openDevice(DeviceId id) override;
    void closeDevice(DeviceId id) override;

    DeviceId addDevice(HIDDeviceProperties properties, std::vector<HIDUsage> usages,
                       std::vector<HIDElement> elements = {});
    void removeDevice(DeviceId id);
    // Emits a value of the device's element with this cookie. False when the
    // device or element is unknown. Values of unopened devices are dropped,
    // as real hardware input is.
    bool emit(DeviceId id, std::uint32_t cookie, std::int64_t value);
    // Emits a value as given (for odd lengths or elements the device lacks).
    void emitValue(HIDValue value);

    // Makes later opens of the device fail (as with missing permission).
    void setOpenFails(DeviceId id, bool fails);
    bool isOpen(DeviceId id) const;
    int openCount(DeviceId id) const;

private:
    struct Device {
        HIDDevice device;
        std::vector<HIDElement> elements;
        bool openFails = false;
        bool open = false;
        int opens = 0;
    };

    // Held across every report, so that stop() waits for one in progress.
    std::mutex reportMutex_;
    mutable std::mutex mutex_;
    HIDBackendSink* sink_ = nullptr;
    std::map<DeviceId, Device> devices_;
    DeviceId nextId_ = 1;
};

}  // namespace qv::hid
