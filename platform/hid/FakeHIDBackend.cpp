/*
 * Plays the hardware for the manager: devices_ holds the scripted devices, and adding, removing or
 * emitting turns into calls on the sink given to start(). Where both locks are needed,
 * reportMutex_ is taken first and held through the sink call, while mutex_ covers only the look at
 * the state. openDevice() and closeDevice() take mutex_ alone, so the manager can call them from
 * inside a report.
 */
#include "platform/hid/FakeHIDBackend.h"

#include <utility>

namespace qv::hid {

// Reports to the sink happen outside mutex_: the manager's own lock is taken
// inside a report, and the manager calls back into openDevice/closeDevice.

Status FakeHIDBackend::start(HIDBackendSink& sink) {
    std::lock_guard reporting(reportMutex_);
    std::vector<HIDDevice> present;
    {
        std::lock_guard lock(mutex_);
        sink_ = &sink;
        for (const auto& [id, d] : devices_) present.push_back(d.device);
    }
    for (auto& d : present) sink.deviceAttached(std::move(d));
    return Status::success();
}

void FakeHIDBackend::stop() {
    std::lock_guard reporting(reportMutex_);
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
    // The devices stay in the map, so another start() reports them again, but closed.
    for (auto& [id, d] : devices_) d.open = false;
}

Status FakeHIDBackend::openDevice(DeviceId id) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return Status::failure("no such fake HID device");
    if (it->second.openFails) return Status::failure("permission denied opening fake HID device");
    it->second.open = true;
    // Counts successful opens only; a refused one has returned above, and closing does not lower
    // the count.
    ++it->second.opens;
    return Status::success();
}

void FakeHIDBackend::closeDevice(DeviceId id) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it != devices_.end()) it->second.open = false;
}

DeviceId FakeHIDBackend::addDevice(HIDDeviceProperties properties, std::vector<HIDUsage> usages,
                                   std::vector<HIDElement> elements) {
    std::lock_guard reporting(reportMutex_);
    HIDBackendSink* sink = nullptr;
    HIDDevice device;
    {
        std::lock_guard lock(mutex_);
        device = HIDDevice{nextId_++, std::move(properties), std::move(usages)};
        // Ids count up from 1 and are not reused. Before start() the device is only stored here,
        // and start() reports it.
        devices_[device.id] = Device{device, std::move(elements)};
        sink = sink_;
    }
    if (sink) sink->deviceAttached(device);
    return device.id;
}

void FakeHIDBackend::removeDevice(DeviceId id) {
    std::lock_guard reporting(reportMutex_);
    HIDBackendSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (devices_.erase(id) == 0) return;
        sink = sink_;
    }
    if (sink) sink->deviceDetached(id);
}

bool FakeHIDBackend::emit(DeviceId id, std::uint32_t cookie, std::int64_t value) {
    HIDValue v;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end()) return false;
        const HIDElement* element = nullptr;
        for (const auto& e : it->second.elements) {
            if (e.cookie == cookie) element = &e;
        }
        if (!element) return false;
        // The element is copied while mutex_ is held, since the pointer would dangle after a
        // removal. The lock must be free again before emitValue(), which takes reportMutex_ and
        // then mutex_ itself.
        v = HIDValue{id, *element, value, element->length, clock::hostTimeNow()};
    }
    emitValue(std::move(v));
    // True says that the element was found; emitValue() may still have dropped the value.
    return true;
}

void FakeHIDBackend::emitValue(HIDValue value) {
    std::lock_guard reporting(reportMutex_);
    HIDBackendSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(value.device);
        if (it == devices_.end() || !it->second.open) return;
        sink = sink_;
    }
    if (sink) sink->inputValue(std::move(value));
}

void FakeHIDBackend::setOpenFails(DeviceId id, bool fails) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it != devices_.end()) it->second.openFails = fails;
}

bool FakeHIDBackend::isOpen(DeviceId id) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    return it != devices_.end() && it->second.open;
}

int FakeHIDBackend::openCount(DeviceId id) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    return it == devices_.end() ? 0 : it->second.opens;
}

}  // namespace qv::hid
