// EventConverterProcessor: turns channel messages of one kind into another
// kind on the same channel (notes into controllers, pressure into pitch bend,
// ...); other messages pass unchanged.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/ToolConversions.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

// Kind codes of input and output: 0 notes (note on as output), 1 control
// change, 2 poly pressure, 3 channel pressure, 4 pitch bend, 5 program.
struct EventConverterProcessorConfig {
    std::int64_t inputType = 0;
    std::int64_t outputType = 1;
    std::uint8_t inputCC = 0;   // controller converted from; 0 every controller
    std::uint8_t outputCC = 0;  // controller number of a control-change result
    bool duplicate = false;     // emit the unchanged message first
    bool exchange = false;      // swap the two incoming data bytes first
    bool operator==(const EventConverterProcessorConfig&) const = default;
};

class EventConverterProcessor final : public ConfiguredProcessor<EventConverterProcessorConfig> {
public:
    EventConverterProcessor() : ConfiguredProcessor(ToolType::eventConverter) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override { duplicated_.clear(); }
    // Passes everything, remembering the notes that pass.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override {
        duplicated_.passes(event, true);
        chain.emit(event);
    }
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

protected:
    Result<ConfigData> encodeConfig(const EventConverterProcessorConfig& config) const override;
    Result<EventConverterProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
    // Notes whose note-on was passed on unchanged: their note-offs are too,
    // whatever the settings say by then. Engine thread only.
    SoundingNotes duplicated_;
};

}  // namespace qv
