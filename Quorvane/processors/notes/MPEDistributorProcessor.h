// MPEDistributorProcessor: gives each incoming note a member channel of an
// MPE zone, moves channel-wide controls to the zone's master channel, and can
// send the zone configuration once before the first note.
#pragma once

#include <array>
#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

struct MPEDistributorProcessorConfig {
    std::int64_t zoneType = 0;     // 0 lower zone, anything else upper
    std::int64_t memberCount = 8;  // member channels; used within 0..15
    std::int64_t bendRange = 48;   // semitones sent to every member; limited to 0..127 when sent
    bool autoSendConfig = true;    // send the configuration before the first note-on
    bool operator==(const MPEDistributorProcessorConfig&) const = default;
};

class MPEDistributorProcessor final : public ConfiguredProcessor<MPEDistributorProcessorConfig> {
public:
    struct Voice {
        std::uint8_t channel = 0;  // output channel, 0-based
        std::int64_t tick = 0;     // lruTick when the voice started
        bool operator==(const Voice&) const = default;
    };

    MPEDistributorProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Notes pass unchanged; a held voice still ends on its member channel.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const MPEDistributorProcessorConfig& config) const override;
    Result<MPEDistributorProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct Slot {
        int key = 0;  // note key of the voice
        Voice voice;
    };
    // Voices hold distinct channels, so there are never more than 16.
    std::array<Slot, 16> voices_{};
    std::size_t voiceCount_ = 0;
    std::int64_t lruTick_ = 0;
    bool configSent_ = false;

    // Presses per note key whose voice was stolen: their note-offs end nothing.
    std::array<std::uint8_t, kNoteKeyCount> stolen_{};
    // The oldest voice of a key (a key pressed again holds one voice per press).
    int findVoice(int key) const;
    // A note-off: ends the key's oldest voice on its channel; true when handled.
    bool release(const MIDIEvent& event, ProcessorChain& chain);
    void removeVoice(std::size_t index);
};

}  // namespace qv
