// KeyboardProcessor: plays the piano keyboard drawn in its node. Each press
// and release the node posts becomes a note-on or note-off on the configured
// channel, shifted by whole octaves. A release ends the note its press
// actually sounded, whatever the octave and channel are by then.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/InputToolOperations.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

struct KeyboardProcessorConfig {
    std::uint8_t outputChannel = 0;  // 0-15; only the low nibble is used
    std::uint8_t velocity = 100;     // note-on velocity
    std::int64_t octaveOffset = 0;   // whole octaves added to the played note
    bool operator==(const KeyboardProcessorConfig&) const = default;
};

// The note and channel a held key sounded, so that its release ends exactly that.
struct SoundedNote {
    std::uint8_t note = 0;
    std::uint8_t channel = 0;
    bool operator==(const SoundedNote&) const = default;
};

class KeyboardProcessor final : public ConfiguredProcessor<KeyboardProcessorConfig, GeneratorProcessor>,
                                public KeyboardOperations {
public:
    KeyboardProcessor();

    // A press (on) or release of key `note` of the drawn keyboard. Engine thread.
    void setKeyboardNote(std::uint8_t note, bool on) override;
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // Releases every held note.
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const KeyboardProcessorConfig& config) const override;
    Result<KeyboardProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    LockedValue<std::array<std::optional<SoundedNote>, 128>> held_;
};

}  // namespace qv
