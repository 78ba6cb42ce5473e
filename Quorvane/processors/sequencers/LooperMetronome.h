// LooperMetronome: how the looper reaches the metronome click player. The
// looper runs on the engine thread and never touches audio there; it hands
// each job to this seam, whose default implementation posts it to the main
// thread, where the one click player lives. Tests inject a recording fake.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qv {

class LooperMetronome {
public:
    virtual ~LooperMetronome() = default;
    // After a configuration import: the click volume and output device.
    virtual void applyMetronomeSettings(float volume, std::optional<std::string> deviceUID) = 0;
    // After an import that switched the metronome: adds or removes a consumer.
    virtual void setMetronomeEnabled(bool on) = 0;
    // After a reset with the metronome on: removes a consumer.
    virtual void releaseMetronome() = 0;
    // One click; `accent` on the first beat of a bar.
    virtual void playClick(bool accent, float volume, std::optional<std::string> deviceUID) = 0;

    // Posts every job to the main run loop and runs it on the shared click
    // player there, without waiting for it.
    static std::shared_ptr<LooperMetronome> mainThread();
};

}  // namespace qv
