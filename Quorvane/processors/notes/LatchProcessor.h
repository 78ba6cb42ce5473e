// LatchProcessor: keeps notes sounding after their keys are released. Every
// note-off is swallowed (but that of a note which passed the node while it
// was off); a latched note ends when its key is pressed again (toggle, or
// anew without toggle), when a new note arrives (exclusive) or on All Notes
// Off.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct LatchProcessorConfig {
    bool toggleMode = true;      // pressing a latched key again releases it
    bool exclusiveMode = false;  // a new note releases all latched notes first
    bool operator==(const LatchProcessorConfig&) const = default;
};

class LatchProcessor final : public ConfiguredProcessor<LatchProcessorConfig> {
public:
    LatchProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything, and remembers the notes that passed, whose
    // note-offs then pass too.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Forgets the latched notes without sending note-offs.
    void reset() override;
    // A switch forgets what is latched: the engine's cut has ended those
    // notes, so a press of such a key latches anew rather than unlatching a
    // note that no longer sounds.
    void enabledDidChange(bool enabled) override;

    // Direct write of the record, as templates and panels do.
    void setConfiguration(LatchProcessorConfig config) { configRef.replace(std::move(config)); }

    // Number of latched notes. Engine thread.
    std::size_t heldCount() const { return heldKeys_.size(); }

protected:
    Result<ConfigData> encodeConfig(const LatchProcessorConfig& config) const override;
    Result<LatchProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct Held {
        std::uint8_t status = 0;
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::int16_t position = -1;  // index in heldKeys_, -1 when not held
    };

    void latch(std::size_t key, const MIDIEvent& noteOn);
    void unlatch(std::size_t key);
    void releaseAll(std::uint64_t timeStamp, bool isLast, ProcessorChain& chain);
    static MIDIEvent noteOffFor(const Held& held, std::uint64_t timeStamp, bool isLast);

    // A table by note key plus a dense list of the latched keys, so release
    // never scans the table and nothing allocates (capacity reserved once).
    std::array<Held, notetools::kNoteKeyCount> held_{};
    std::vector<std::uint16_t> heldKeys_;
    SoundingNotes passedWhileOff_;
    bool wasEnabled_ = true;
};

}  // namespace qv
