/*
 * Filters the back end's reports by usage and turns them into callbacks on the run loop. A report
 * updates attached_ or looks in opened_ under mutex_, then posts a task; the task locks again,
 * checks that the report still counts, copies the callback and calls it with the lock released.
 * That check rests on two counters: runGeneration_ for device reports, and a generation per open
 * for input values.
 */
#include "platform/hid/HIDManager.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/hid/EvdevHIDBackend.h"
#include "platform/hid/FakeHIDBackend.h"

namespace qv::hid {

std::shared_ptr<HIDBackend> makeHIDBackend(HIDBackendChoice choice) {
    if (choice == HIDBackendChoice::fake) return std::make_shared<FakeHIDBackend>();
    return std::make_shared<EvdevHIDBackend>();
}

std::shared_ptr<HIDManager> HIDManager::create(std::shared_ptr<runtime::RunLoop> loop,
                                               std::shared_ptr<HIDBackend> backend) {
    // The posted tasks use weak_from_this(), which works only while a shared_ptr owns the manager.
    return std::make_shared<HIDManager>(Key{}, std::move(loop), std::move(backend));
}

HIDManager::HIDManager(Key, std::shared_ptr<runtime::RunLoop> loop, std::shared_ptr<HIDBackend> backend)
    : loop_(std::move(loop)), backend_(std::move(backend)) {}

// The back end holds a reference to this object as its sink, so it must be stopped before the
// object goes.
HIDManager::~HIDManager() { stop(); }

void HIDManager::setMatching(std::vector<HIDUsage> usages) {
    std::lock_guard lock(mutex_);
    matching_ = std::move(usages);
}

void HIDManager::setDeviceAddedCallback(DeviceCallback callback) {
    std::lock_guard lock(mutex_);
    added_ = std::move(callback);
}

void HIDManager::setDeviceRemovedCallback(DeviceCallback callback) {
    std::lock_guard lock(mutex_);
    removed_ = std::move(callback);
}

void HIDManager::start() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return;
        // Set before the back end starts, because deviceAttached() ignores reports while it is
        // false.
        running_ = true;
    }
    // Outside the lock: a back end may report its devices from inside start().
    if (!backend_) return;
    Status started = backend_->start(*this);
    if (!started) {
        std::fprintf(stderr, "quorvane: HID input unavailable: %s\n", started.error().message.c_str());
    }
}

void HIDManager::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        ++runGeneration_;
        attached_.clear();
        // Value tasks still waiting on the loop find no entry here and drop themselves.
        opened_.clear();
    }
    // Outside the lock: the back end's thread may be waiting for it in a report.
    if (backend_) backend_->stop();
}

// Call with mutex_ held. Page and usage must both be equal: with {1, 5} and {1, 6} wanted, a
// device with {1, 6} and {1, 2} matches through its first usage.
bool HIDManager::matchesLocked(const HIDDevice& device) const {
    return std::any_of(device.usages.begin(), device.usages.end(), [&](const HIDUsage& u) {
        return std::find(matching_.begin(), matching_.end(), u) != matching_.end();
    });
}

std::vector<HIDDevice> HIDManager::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<HIDDevice> out;
    for (const auto& [id, entry] : attached_) {
        if (entry.matched) out.push_back(entry.device);
    }
    return out;
}

std::optional<HIDDevice> HIDManager::device(DeviceId id) const {
    std::lock_guard lock(mutex_);
    auto it = attached_.find(id);
    if (it == attached_.end() || !it->second.matched) return std::nullopt;
    return it->second.device;
}

// Checks, opens, then checks again, because the device may be removed or the manager stopped while
// mutex_ is free. The entry is stored only if the second check passes; otherwise closeDevice()
// undoes the open.
Status HIDManager::open(DeviceId id, ValueCallback callback) {
    {
        std::lock_guard lock(mutex_);
        auto it = attached_.find(id);
        if (!running_ || it == attached_.end() || !it->second.matched) {
            return Status::failure("HID device " + std::to_string(id) + " is not attached");
        }
        auto open = opened_.find(id);
        if (open != opened_.end()) {
            // The generation stays the same, so values already posted go to the new callback.
            open->second.callback = std::move(callback);
            return Status::success();
        }
    }
    // Outside the lock: opening touches the file system.
    Status status = backend_->openDevice(id);
    if (!status) return status;
    {
        std::lock_guard lock(mutex_);
        if (running_ && attached_.contains(id)) {
            // If a device opened as generation 1 is closed and opened again as 2, a waiting value
            // stamped 1 no longer matches and is dropped.
            opened_[id] = Opened{std::move(callback), nextGeneration_++};
            return Status::success();
        }
    }
    // Removed while opening.
    backend_->closeDevice(id);
    return Status::failure("HID device " + std::to_string(id) + " went away while opening");
}

void HIDManager::close(DeviceId id) {
    bool wasOpen = false;
    {
        std::lock_guard lock(mutex_);
        // Erasing the entry is what ends delivery; the back end is told only if there was one, so
        // a second close() does nothing.
        wasOpen = opened_.erase(id) > 0;
    }
    if (wasOpen) backend_->closeDevice(id);
}

bool HIDManager::isOpen(DeviceId id) const {
    std::lock_guard lock(mutex_);
    return opened_.contains(id);
}

void HIDManager::deviceAttached(HIDDevice device) {
    std::uint64_t run = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        bool matched = matchesLocked(device);
        attached_[device.id] = Attached{device, matched};
        // An unmatched device keeps its entry, so that deviceDetached() can see the flag and stay
        // silent about it too.
        if (!matched) return;
        run = runGeneration_;
    }
    // The weak pointer keeps a waiting task from prolonging the manager's life; self then holds it
    // for the length of the callback.
    loop_->post([weak = weak_from_this(), device = std::move(device), run] {
        auto self = weak.lock();
        if (!self) return;
        DeviceCallback callback;
        {
            std::lock_guard lock(self->mutex_);
            // Gone again, or the manager stopped, before this could run.
            auto it = self->attached_.find(device.id);
            if (self->runGeneration_ != run || it == self->attached_.end()) return;
            // Copied so that the call happens without mutex_, which lets a callback use open() or
            // close().
            callback = self->added_;
        }
        if (callback) callback(device);
    });
}

void HIDManager::deviceDetached(DeviceId id) {
    HIDDevice device;
    bool wasOpen = false;
    std::uint64_t run = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = attached_.find(id);
        if (!running_ || it == attached_.end()) return;
        bool matched = it->second.matched;
        // Taken out before the erase, since the removed callback still needs the record.
        device = std::move(it->second.device);
        attached_.erase(it);
        wasOpen = opened_.erase(id) > 0;
        if (!matched) return;
        run = runGeneration_;
    }
    // A removed device's open ends with it; the back end lets go of it now.
    if (wasOpen) backend_->closeDevice(id);
    loop_->post([weak = weak_from_this(), device = std::move(device), run] {
        auto self = weak.lock();
        if (!self) return;
        DeviceCallback callback;
        {
            std::lock_guard lock(self->mutex_);
            // The device is already out of attached_, so only the run is compared. One that comes
            // and goes before the loop runs gives a removed callback without an added one.
            if (self->runGeneration_ != run) return;
            callback = self->removed_;
        }
        if (callback) callback(device);
    });
}

void HIDManager::inputValue(HIDValue value) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = opened_.find(value.device);
        if (it == opened_.end()) return;
        generation = it->second.generation;
    }
    loop_->post([weak = weak_from_this(), value = std::move(value), generation] {
        auto self = weak.lock();
        if (!self) return;
        ValueCallback callback;
        HIDDevice device;
        {
            std::lock_guard lock(self->mutex_);
            // Closed (or closed and reopened) since the value arrived: drop it.
            auto it = self->opened_.find(value.device);
            auto dev = self->attached_.find(value.device);
            if (it == self->opened_.end() || it->second.generation != generation || dev == self->attached_.end()) return;
            callback = it->second.callback;
            device = dev->second.device;
        }
        if (callback) callback(device, value);
    });
}

}  // namespace qv::hid
