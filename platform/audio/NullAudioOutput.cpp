/*
 * Plays scheduled audio into memory instead of to a device. start() launches a thread that loops
 * in run(), pulling chunks from queue_ and appending them to played_ until the capture limit is
 * reached. Each chunk is taken and stored under renderMutex_, which the readers and
 * waitUntilIdle() also lock, so they see a chunk either still queued or fully counted.
 */
#include "platform/audio/NullAudioOutput.h"

#include <algorithm>
#include <array>

namespace qv::audio {

namespace {
constexpr std::size_t kChunkFrames = 256;
}

NullAudioOutput::NullAudioOutput(std::size_t captureLimit) : captureLimit_(captureLimit) {}

NullAudioOutput::~NullAudioOutput() {
    stop();
}

Result<std::vector<OutputDeviceInfo>> NullAudioOutput::outputDevices() {
    if (deviceQueryFails_) return Result<std::vector<OutputDeviceInfo>>::failure("device list unavailable");
    return devices_.get();
}

Subscription NullAudioOutput::observeDeviceChanges(std::function<void()> onChange) {
    return devices_.subscribe([onChange = std::move(onChange)](const auto&) { onChange(); });
}

Status NullAudioOutput::setOutputDevice(std::uint32_t deviceID) {
    const auto& list = devices_.get();
    if (std::none_of(list.begin(), list.end(), [&](const auto& d) { return d.id == deviceID; }))
        return Status::failure("no output device with id " + std::to_string(deviceID));
    currentDevice_ = deviceID;
    return {};
}

void NullAudioOutput::setDevices(std::vector<OutputDeviceInfo> devices) {
    devices_.set(std::move(devices));
}

void NullAudioOutput::failNextStart(std::string message) {
    nextStartFailure_ = std::move(message);
}

Status NullAudioOutput::start() {
    if (running_) return {};
    // Counted before the failure check, so a start that fails on request is included, while a call
    // made when already running is not.
    ++startCount_;
    if (nextStartFailure_) {
        std::string message = std::move(*nextStartFailure_);
        nextStartFailure_.reset();
        return Status::failure(std::move(message));
    }
    running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
}

void NullAudioOutput::stop() {
    if (!running_) return;
    thread_.request_stop();
    thread_.join();
    // Cleared only after the join, when the playback thread can no longer be rendering from the
    // queue.
    queue_.clear();
    {
        // waitUntilIdle() tests running_ under this mutex; changing it here without the lock could
        // slip between its test and its sleep, and the wake-up would be lost.
        std::lock_guard lock(renderMutex_);
        running_ = false;
    }
    idle_.notify_all();
}

void NullAudioOutput::run(std::stop_token stop) {
    std::array<float, kChunkFrames> chunk{};
    while (queue_.waitForFrames(stop)) {
        {
            std::lock_guard lock(renderMutex_);
            const std::size_t n = queue_.render(chunk);
            // The inner min stops the unsigned subtraction from wrapping. With a limit of 1000 and
            // 900 samples stored, a chunk of 256 keeps 100; later chunks keep 0 but still count in
            // framesRendered_.
            const std::size_t keep = std::min(n, captureLimit_ - std::min(captureLimit_, played_.size()));
            played_.insert(played_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
            framesRendered_ += n;
        }
        idle_.notify_all();
    }
}

void NullAudioOutput::waitUntilIdle() {
    std::unique_lock lock(renderMutex_);
    // Holding renderMutex_ means no chunk is between the queue and the capture.
    idle_.wait(lock, [this] { return !running_ || queue_.pendingFrames() == 0; });
}

std::vector<float> NullAudioOutput::played() const {
    std::lock_guard lock(renderMutex_);
    return played_;
}

std::uint64_t NullAudioOutput::framesRendered() const {
    std::lock_guard lock(renderMutex_);
    return framesRendered_;
}

}  // namespace qv::audio
