// KeystrokeProcessor: turns chosen MIDI messages into computer keystrokes
// (press and release, key down only, or key up only), so a controller can
// drive shortcuts of other applications. Every event passes on unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"
#include "platform/keys/KeyPoster.h"

namespace qv {

struct KeystrokeProcessorConfig {
    std::int64_t triggerType = 0;       // 0 note on, 1 note off, 2 CC, 3 program change, 4 any
    std::int64_t triggerChannel = 0;    // 0 or less: any channel; 1-16: that channel
    bool triggerAny = true;             // any note, controller or program number fires
    std::uint8_t triggerNote = 60;      // for types 0 and 1 without triggerAny
    std::uint8_t triggerCC = 1;         // for type 2 without triggerAny
    std::uint8_t triggerProgram = 0;    // for type 3 without triggerAny
    std::uint8_t triggerMinValue = 1;   // least velocity (type 0) or value (type 2)
    std::uint16_t keyCode = 0;          // ANSI virtual key code to send
    std::uint64_t modifierFlags = 0;    // modifier mask of every event sent
    std::string keyDisplayName;         // panel only
    std::int64_t keyboardLayout = 0;    // panel only
    std::int64_t actionType = 0;        // 0 press+release, 1 key down only, 2 key up only
    std::int64_t slownessMs = 0;        // press+release: delay of the key-up; 0 or less: at once
    bool operator==(const KeystrokeProcessorConfig&) const = default;
};

class KeystrokeProcessor final : public ConfiguredProcessor<KeystrokeProcessorConfig> {
public:
    // `poster` null: the system's; `timers` null: the process's timer thread.
    explicit KeystrokeProcessor(std::shared_ptr<keys::KeyPoster> poster = nullptr, ToolTimers* timers = nullptr);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

    // Performs the action of `config` now.
    void fire(const KeystrokeProcessorConfig& config);

    // Posts every delayed key-up still waiting, at once, so no key stays held
    // after the application ends. Call at shutdown (it also runs at exit).
    static void postPendingKeyUps();
    static std::size_t pendingKeyUpCount();

protected:
    Result<ConfigData> encodeConfig(const KeystrokeProcessorConfig& config) const override;
    Result<KeystrokeProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    bool fires(const MIDIEvent& event, const KeystrokeProcessorConfig& config) const;

    std::shared_ptr<keys::KeyPoster> poster_;
    ToolTimers& timers_;
    LockedValue<std::optional<double>> liveTriggerMinValue_;
};

}  // namespace qv
