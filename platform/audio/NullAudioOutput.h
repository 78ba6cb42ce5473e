// NullAudioOutput: an output with no device. While started, its playback
// thread renders every scheduled buffer into memory as fast as it is queued;
// tests read back what was played. The device list is whatever the owner sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutput.h"

namespace qv::audio {

class NullAudioOutput : public AudioOutput {
public:
    // Keeps at most `captureLimit` played samples (0: keeps none, only counts).
    explicit NullAudioOutput(std::size_t captureLimit = 1 << 20);
    ~NullAudioOutput() override;

    Result<std::vector<OutputDeviceInfo>> outputDevices() override;
    Subscription observeDeviceChanges(std::function<void()> onChange) override;
    Status setOutputDevice(std::uint32_t deviceID) override;
    Status start() override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

    // Replaces the device list and tells the observers, on the calling thread.
    void setDevices(std::vector<OutputDeviceInfo> devices);
    // Makes outputDevices() fail (true) or answer again (false).
    void setDeviceQueryFails(bool fails) { deviceQueryFails_ = fails; }
    // The next start() fails with `message`; later ones succeed again.
    void failNextStart(std::string message);
    std::optional<std::uint32_t> currentDevice() const { return currentDevice_; }
    int startCount() const { return startCount_; }

    // Waits until everything queued so far has been rendered. Returns at once
    // when not running.
    void waitUntilIdle();
    // Everything rendered since construction, as played (volume applied).
    std::vector<float> played() const;
    std::uint64_t framesRendered() const;

private:
    void run(std::stop_token stop);

    const std::size_t captureLimit_;
    ObservableList<OutputDeviceInfo> devices_;
    bool deviceQueryFails_ = false;
    std::optional<std::string> nextStartFailure_;
    std::optional<std::uint32_t> currentDevice_;
    int startCount_ = 0;

    std::atomic<bool> running_{false};
    mutable std::mutex renderMutex_;  // held while a chunk is rendered and stored
    std::condition_variable idle_;
    std::vector<float> played_;
    std::uint64_t framesRendered_ = 0;
    std::jthread thread_;
};

}  // namespace qv::audio
