// AudioOutput: one mono 44,100 Hz float output stream with a buffer player.
// Buffers scheduled on it play one after the other at the output volume; the
// samples are fed to the device by the back end's own playback thread, so no
// audio work runs on the caller's thread.
//
// Back ends: AlsaAudioOutput (ALSA PCM) and NullAudioOutput (renders into
// memory; for tests and machines where no device opens). chooseAudioOutput()
// in AudioSystem.h picks one. Control calls (start, stop, devices, routing)
// belong to one thread, the main thread; schedule and volume are safe from any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/audio/PlaybackQueue.h"
#include "platform/base/Observable.h"
#include "platform/base/Result.h"

namespace qv::audio {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The devices that can be chosen, in the system's order. Fails when the
    // system cannot be asked.
    virtual Result<std::vector<OutputDeviceInfo>> outputDevices() = 0;
    // `onChange` runs on the main run loop whenever the device list may have
    // changed; dropping the subscription stops it.
    [[nodiscard]] virtual Subscription observeDeviceChanges(std::function<void()> onChange) = 0;
    // Routes the output to a device of the last listing: at once when running,
    // else at the next start. Fails for an unknown id and changes nothing then.
    virtual Status setOutputDevice(std::uint32_t deviceID) = 0;

    // Opens the device and starts playing (silence while nothing is queued).
    virtual Status start() = 0;
    // Stops playing and drops every queued buffer.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Plays after whatever is already queued.
    void schedule(std::shared_ptr<const PCMBuffer> buffer) { queue_.schedule(std::move(buffer)); }
    std::size_t pendingFrames() const { return queue_.pendingFrames(); }
    // Clamped to 0..1.
    void setVolume(float volume) { queue_.setVolume(volume); }
    float volume() const { return queue_.volume(); }

protected:
    AudioOutput() = default;
    PlaybackQueue queue_;
};

}  // namespace qv::audio
