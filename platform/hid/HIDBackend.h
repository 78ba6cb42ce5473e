// HIDBackend: what a source of HID devices (evdev, the scripted fake) gives
// the HIDManager. Back ends report from any thread; the manager moves every
// report onto its run loop.
#pragma once

#include "platform/base/Result.h"
#include "platform/hid/HIDTypes.h"

namespace qv::hid {

class HIDBackendSink {
public:
    virtual ~HIDBackendSink() = default;
    virtual void deviceAttached(HIDDevice device) = 0;
    virtual void deviceDetached(DeviceId id) = 0;
    // Only values of devices opened through openDevice are reported.
    virtual void inputValue(HIDValue value) = 0;
};

class HIDBackend {
public:
    virtual ~HIDBackend() = default;
    // Reports the devices attached now, then hot-plug, until stop(). The sink
    // outlives the run between start and stop.
    virtual Status start(HIDBackendSink& sink) = 0;
    // After stop returns, the sink is never called again.
    virtual void stop() = 0;
    virtual Status openDevice(DeviceId id) = 0;
    virtual void closeDevice(DeviceId id) = 0;
};

}  // namespace qv::hid
