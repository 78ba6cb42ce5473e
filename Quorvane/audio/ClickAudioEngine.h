// ClickAudioEngine: the application's one metronome click player. It builds an
// accent (1800 Hz) and a regular (1000 Hz) click once, keeps its audio output
// running while at least one consumer needs it, lists the output devices and
// routes the output to a chosen one.
//
// Everything here runs on the main thread: the looper posts its jobs there and
// the looper control calls from there.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/audio/AudioOutputDevice.h"
#include "platform/audio/AudioOutput.h"
#include "platform/base/Observable.h"

namespace qv {

class ClickAudioEngine {
public:
    // The shared instance, created on first use over the output that
    // audio::chooseAudioOutput() picks.
    static ClickAudioEngine& shared();
    // Replaces the shared instance with one over `output` (tests, before any
    // reference to the old one is kept).
    static void installShared(std::shared_ptr<audio::AudioOutput> output);

    explicit ClickAudioEngine(std::shared_ptr<audio::AudioOutput> output);
    ~ClickAudioEngine();
    ClickAudioEngine(const ClickAudioEngine&) = delete;
    ClickAudioEngine& operator=(const ClickAudioEngine&) = delete;

    // Count users of the output: while any is counted the output should run.
    void addConsumer();
    void removeConsumer();

    void start();
    void stop();

    // Routes the output to the listed device with that uid; unknown uids do nothing.
    void applyOutputDevice(const std::string& uid);

    float volume() const { return volume_.get(); }
    void setVolume(float volume);
    const std::optional<std::string>& selectedDeviceUID() const { return selectedDeviceUID_.get(); }
    // Only remembers the choice; the output moves at the next start or apply.
    void setSelectedDeviceUID(std::optional<std::string> uid) { selectedDeviceUID_.set(std::move(uid)); }
    const std::vector<AudioOutputDevice>& availableDevices() const { return availableDevices_.get(); }
    bool isRunning() const { return isRunning_.get(); }
    int activeConsumers() const { return activeConsumers_.get(); }
    const std::shared_ptr<const audio::PCMBuffer>& accentBuffer() const { return accentBuffer_.get(); }
    const std::shared_ptr<const audio::PCMBuffer>& regularBuffer() const { return regularBuffer_.get(); }

    // Observers of the observable properties.
    Observable<std::vector<AudioOutputDevice>>& availableDevicesProperty() { return availableDevices_; }
    Observable<std::optional<std::string>>& selectedDeviceUIDProperty() { return selectedDeviceUID_; }
    Observable<bool>& isRunningProperty() { return isRunning_; }
    Observable<int>& activeConsumersProperty() { return activeConsumers_; }
    Observable<float>& volumeProperty() { return volume_; }

    // Jobs the looper posts to the main thread.
    void applyMetronomeSettings(float volume, std::optional<std::string> deviceUID);
    void setMetronomeEnabled(bool on);
    void releaseMetronome();
    void playClick(bool accent, float volume, std::optional<std::string> deviceUID);

    // A mono click: a sine from phase 0 under an exponential decay. Null for a
    // duration of no frames.
    static std::shared_ptr<const audio::PCMBuffer> makeClickBuffer(float frequency, float duration);

private:
    void refreshDevices();
    void observeDeviceChanges();

    Observable<std::vector<AudioOutputDevice>> availableDevices_;
    Observable<std::optional<std::string>> selectedDeviceUID_;
    Observable<bool> isRunning_{false};
    std::shared_ptr<audio::AudioOutput> output_;
    Observable<std::shared_ptr<const audio::PCMBuffer>> accentBuffer_;
    Observable<std::shared_ptr<const audio::PCMBuffer>> regularBuffer_;
    std::shared_ptr<const audio::PCMBuffer> leadInSilence_;
    Observable<int> activeConsumers_{0};
    std::mutex lock_;
    int consumerCount_ = 0;  // guarded by lock_; mirrored into activeConsumers_
    Observable<float> volume_{0.8f};
    Subscription deviceChanges_;
};

}  // namespace qv
