// KeyboardInputProcessor: plays notes from the computer keyboard. Two rows of
// letter and digit keys (ANSI virtual key codes, as saved configurations and
// the canvas give them) are laid out as two octaves of a piano. Auto-repeat
// of a held key sounds nothing; a release ends exactly the note and channel
// its press sounded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/InputToolOperations.h"
#include "Quorvane/processors/messages/KeyboardProcessor.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

struct KeyboardInputProcessorConfig {
    std::int64_t baseOctave = 4;     // the lower row's first key sounds note 12 * baseOctave
    std::uint8_t velocity = 100;     // note-on velocity
    std::uint8_t outputChannel = 0;  // 0-15; only the low nibble is used
    bool operator==(const KeyboardInputProcessorConfig&) const = default;
};

class KeyboardInputProcessor final : public ConfiguredProcessor<KeyboardInputProcessorConfig, GeneratorProcessor>,
                                     public KeyboardInputOperations {
public:
    KeyboardInputProcessor();

    // The semitone offset of a key in the layout; none for other keys.
    static std::optional<std::uint8_t> semitoneOffset(std::uint16_t keyCode);

    // A key going down or up. Engine thread.
    void setKeyboardInputKey(std::uint16_t keyCode, bool down) override;
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // Releases every held note.
    void reset() override;

    std::size_t heldCount() const;

protected:
    Result<ConfigData> encodeConfig(const KeyboardInputProcessorConfig& config) const override;
    Result<KeyboardInputProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    static constexpr std::size_t kLayoutSize = 24;
    // Indexed by the key's semitone offset, which is unique per key.
    using Held = std::array<std::optional<SoundedNote>, kLayoutSize>;
    LockedValue<Held> held_;
};

}  // namespace qv
