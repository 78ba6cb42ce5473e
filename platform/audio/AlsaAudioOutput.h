// AlsaAudioOutput: the output over an ALSA PCM device. Devices are listed with
// the ALSA name hints ("pcm"); the uid of a device is its PCM name, and
// "default" is opened until a device is chosen. A playback thread of its own
// renders the queue in short periods and writes them with snd_pcm_writei.
//
// Device changes are found by polling: every two seconds, on the main run
// loop, the hint list is read again and compared with the last one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutput.h"

namespace qv::audio {

class AlsaAudioOutput : public AudioOutput {
public:
    explicit AlsaAudioOutput(std::string defaultPcm = "default");
    ~AlsaAudioOutput() override;

    Result<std::vector<OutputDeviceInfo>> outputDevices() override;
    Subscription observeDeviceChanges(std::function<void()> onChange) override;
    Status setOutputDevice(std::uint32_t deviceID) override;
    Status start() override;
    void stop() override;
    bool isRunning() const override { return pcm_ != nullptr; }

    // The PCM name that start() opens.
    const std::string& pcmName() const { return pcmName_; }
    // Frames handed to the device since the last start.
    std::uint64_t framesWritten() const { return framesWritten_.load(); }
    // Whether the playback thread gave up after an unrecoverable write error.
    bool playbackFailed() const { return playbackFailed_.load(); }

    // Reads the hint list; shared by the listing and the change poll.
    static Result<std::vector<OutputDeviceInfo>> listDevices();

    struct PcmCloser {
        void operator()(void* pcm) const;
    };
    using PcmHandle = std::unique_ptr<void, PcmCloser>;

private:
    Status open(const std::string& name);
    void close();
    void run(std::stop_token stop, void* pcm);

    std::string pcmName_;
    std::vector<OutputDeviceInfo> lastListed_;
    PcmHandle pcm_;
    std::jthread thread_;
    std::atomic<std::uint64_t> framesWritten_{0};
    std::atomic<bool> playbackFailed_{false};
};

}  // namespace qv::audio
