#include "Quorvane/audio/ClickAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

#include "platform/audio/AudioSystem.h"

namespace qv {

namespace {

constexpr float kAccentFrequency = 1800.0f;
constexpr float kRegularFrequency = 1000.0f;
constexpr float kClickDuration = 0.02f;
// Primes the output so the first click does not start on a cold stream.
constexpr std::size_t kLeadInFrames = 256;

std::unique_ptr<ClickAudioEngine>& sharedSlot() {
    static std::unique_ptr<ClickAudioEngine> slot;
    return slot;
}

}  // namespace

ClickAudioEngine& ClickAudioEngine::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<ClickAudioEngine>(audio::chooseAudioOutput().output);
    return *slot;
}

void ClickAudioEngine::installShared(std::shared_ptr<audio::AudioOutput> output) {
    auto& slot = sharedSlot();
    slot.reset();
    slot = std::make_unique<ClickAudioEngine>(std::move(output));
}

ClickAudioEngine::ClickAudioEngine(std::shared_ptr<audio::AudioOutput> output) : output_(std::move(output)) {
    accentBuffer_.set(makeClickBuffer(kAccentFrequency, kClickDuration));
    regularBuffer_.set(makeClickBuffer(kRegularFrequency, kClickDuration));
    leadInSilence_ =
        std::make_shared<const audio::PCMBuffer>(audio::PCMBuffer{std::vector<float>(kLeadInFrames, 0.0f)});
    output_->setVolume(volume_.get());
    refreshDevices();
    observeDeviceChanges();
}

ClickAudioEngine::~ClickAudioEngine() {
    deviceChanges_.reset();
    if (isRunning()) stop();
}

std::shared_ptr<const audio::PCMBuffer> ClickAudioEngine::makeClickBuffer(float frequency, float duration) {
    const float exact = duration * static_cast<float>(audio::kSampleRate);
    // Also keeps NaN and absurd lengths away from the integer conversion.
    if (!(exact >= 1.0f) || exact > 60.0f * static_cast<float>(audio::kSampleRate)) return nullptr;
    const auto frames = static_cast<std::size_t>(exact);
    audio::PCMBuffer buffer;
    buffer.samples.resize(frames);
    const float rate = static_cast<float>(audio::kSampleRate);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (std::size_t i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i) / rate;
        buffer.samples[i] = std::sin(twoPi * frequency * t) * std::exp(-200.0f * t);
    }
    return std::make_shared<const audio::PCMBuffer>(std::move(buffer));
}

void ClickAudioEngine::refreshDevices() {
    auto listed = output_->outputDevices();
    if (!listed) return;
    std::vector<AudioOutputDevice> devices;
    for (const auto& d : listed.value()) {
        if (d.outputChannels == 0 || d.uid.empty() || d.name.empty()) continue;
        devices.push_back({d.id, d.uid, d.name});
    }
    availableDevices_.set(std::move(devices));  // tells observers only on a change
}

void ClickAudioEngine::observeDeviceChanges() {
    // The subscription ends with this object, so the callback never outlives it.
    deviceChanges_ = output_->observeDeviceChanges([this] { refreshDevices(); });
}

void ClickAudioEngine::applyOutputDevice(const std::string& uid) {
    const auto& devices = availableDevices_.get();
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
    if (it == devices.end()) return;
    (void)output_->setOutputDevice(it->id);  // a device that will not take the output leaves it where it was
}

void ClickAudioEngine::start() {
    if (isRunning()) return;
    if (const auto& uid = selectedDeviceUID_.get()) applyOutputDevice(*uid);
    if (const Status started = output_->start(); !started) {
        std::cout << "[ClickAudioEngine] Failed to start: " << started.error().message << std::endl;
        return;
    }
    output_->schedule(leadInSilence_);
    isRunning_.set(true);
}

void ClickAudioEngine::stop() {
    if (!isRunning()) return;
    output_->stop();
    isRunning_.set(false);
}

// A consumer counts whether or not the output started: the count is the number
// of users. While any is counted and the output is not running, adding one (or
// a click) tries the start again, so one failed start does not silence the
// metronome for the rest of the session.
void ClickAudioEngine::addConsumer() {
    int count = 0;
    {
        std::lock_guard guard(lock_);
        count = ++consumerCount_;
    }
    // Observers run outside the lock: one of them may add or remove a consumer.
    activeConsumers_.set(count);
    if (!isRunning()) start();
}

void ClickAudioEngine::removeConsumer() {
    int count = 0;
    {
        std::lock_guard guard(lock_);
        consumerCount_ = std::max(0, consumerCount_ - 1);
        count = consumerCount_;
    }
    activeConsumers_.set(count);
    if (count == 0) stop();
}

void ClickAudioEngine::setVolume(float volume) {
    volume_.set(volume);
    output_->setVolume(volume);
}

void ClickAudioEngine::applyMetronomeSettings(float volume, std::optional<std::string> deviceUID) {
    setVolume(volume);
    setSelectedDeviceUID(deviceUID);
    if (deviceUID && isRunning()) applyOutputDevice(*deviceUID);
}

void ClickAudioEngine::setMetronomeEnabled(bool on) {
    if (on) {
        addConsumer();
    } else {
        removeConsumer();
    }
}

void ClickAudioEngine::releaseMetronome() {
    removeConsumer();
}

void ClickAudioEngine::playClick(bool accent, float volume, std::optional<std::string> deviceUID) {
    applyMetronomeSettings(volume, std::move(deviceUID));
    if (!isRunning()) {
        // A click counts one consumer at most: when one is already counted the
        // output failed to start, and only the start is retried.
        if (activeConsumers() == 0) {
            addConsumer();
        } else {
            start();
        }
    }
    if (!isRunning()) return;
    const auto& buffer = accent ? accentBuffer_.get() : regularBuffer_.get();
    if (buffer) output_->schedule(buffer);
}

}  // namespace qv
