// EvdevHIDBackend: the machine's input event nodes (/dev/input/event*) as HID
// devices. udev enumerates them and reports hot-plug; opened nodes are read
// through libevdev. One thread of the back end serves the udev monitor and
// every opened node; reports leave it through the sink.
//
// Device kinds come from udev's ID_INPUT_* properties, so a system without a
// udev database lists its nodes without usages (they match nothing).
#pragma once

#include <memory>

#include "platform/hid/HIDBackend.h"

namespace qv::hid {

class EvdevHIDBackend final : public HIDBackend {
public:
    EvdevHIDBackend();
    ~EvdevHIDBackend() override;
    EvdevHIDBackend(const EvdevHIDBackend&) = delete;
    EvdevHIDBackend& operator=(const EvdevHIDBackend&) = delete;

    Status start(HIDBackendSink& sink) override;
    void stop() override;
    // Needs read permission on the node; without it, a readable error.
    Status openDevice(DeviceId id) override;
    void closeDevice(DeviceId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::hid
