#include "Quorvane/processors/messages/MidiInProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

// Each MIDI thread parses into a buffer of its own, kept from list to list,
// so a packet costs no allocation; a nested call (emission that runs inline)
// gets a fresh one.
thread_local bool tParseBufferInUse = false;

}  // namespace

MidiInProcessor::MidiInProcessor(DiagnosticLog* log)
    : ConfiguredProcessor(ToolType::midiIn), log_(log ? log : &DiagnosticLog::shared()) {}

void MidiInProcessor::handlePacket(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, bool isLastPacket,
                                   ProcessorChain& chain) {
    const std::uint8_t node = diagnosticNodeIndex();
    if (!isEnabled()) {
        if (!bytes.empty()) log_->logMidiInDropped(node, kDroppedDisabled, bytes[0], bytes.size() > 1 ? bytes[1] : 0);
        return;
    }
    thread_local std::vector<Parsed> threadBuffer;
    std::vector<Parsed> nestedBuffer;
    const bool outermost = !tParseBufferInUse;
    std::vector<Parsed>& parsed = outermost ? threadBuffer : nestedBuffer;
    parsed.clear();
    tParseBufferInUse = true;
    struct Release {
        bool outermost;
        std::vector<Parsed>& parsed;
        ~Release() {
            // Keeps the capacity, frees what a system exclusive holds.
            parsed.clear();
            if (outermost) tParseBufferInUse = false;
        }
    } release{outermost, parsed};
    MIDIEventReader::Outcome outcome;
    if (!bytes.empty()) {
        std::lock_guard lock(parseLock_);
        // Running status and an open system exclusive go on into the next packet.
        outcome = reader_.read(bytes, timeStamp, isLastPacket, true, [&](MIDIEvent&& e, bool runningStatus) {
            parsed.push_back({std::move(e), runningStatus});
        });
    }
    if (outcome.sysExDiscarded) log_->logMidiInDropped(node, kDroppedSysExTooLong, 0xF0, outcome.discardedSecondByte);

    for (const auto& p : parsed) {
        const MIDIEvent& e = p.event;
        const auto size = static_cast<std::size_t>(e.size);
        if (e.bytes[0] == 0xF0) {
            const std::uint8_t second = size > 1 ? e.bytes[1] : 0;
            const std::uint8_t third = size > 2 ? e.bytes[2] : 0;
            log_->logMidiInMessage(0xF0, node, e.isLast, false, second, third);
            log_->logMidiInSysEx(node, e.size, second, third);
        } else {
            log_->logMidiInMessage(e.bytes[0], node, e.isLast, p.runningStatus, e.bytes[1], e.bytes[2]);
        }
        chain.emit(e);
    }
    // A list whose end emitted nothing (a cut-off message, a stray byte, an
    // open system exclusive) still ends its batch downstream, so nodes that
    // wait for the batch end do not hold earlier messages.
    if (isLastPacket && (parsed.empty() || !parsed.back().event.isLast))
        chain.emit(MIDIEvent::placeholder(timeStamp, true));
}

void MidiInProcessor::reset() {
    std::lock_guard lock(parseLock_);
    reader_.reset();
}

std::uint8_t MidiInProcessor::runningStatus() const {
    std::lock_guard lock(parseLock_);
    return reader_.runningStatus();
}

bool MidiInProcessor::hasOpenSysEx() const {
    std::lock_guard lock(parseLock_);
    return reader_.hasOpenSysEx();
}

void MidiInProcessor::setEndpointUnbinder(std::function<void()> unbind) {
    std::lock_guard lock(unbindLock_);
    unbind_ = std::move(unbind);
}

void MidiInProcessor::unbindEndpoint() {
    std::function<void()> unbind;
    {
        std::lock_guard lock(unbindLock_);
        unbind.swap(unbind_);
    }
    if (unbind) unbind();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MidiInProcessorConfig>& midiInCodec() {
    static const ConfigCodec<MidiInProcessorConfig> codec{
        configField<&MidiInProcessorConfig::endpointUniqueID>("endpointUniqueID").required(),
        configField<&MidiInProcessorConfig::endpointName>("endpointName").required(),
        configField<&MidiInProcessorConfig::selectedVirtualInputID>("selectedVirtualInputID"),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MidiInProcessor::encodeConfig(const MidiInProcessorConfig& config) const {
    return midiInCodec().encode(config);
}

Result<MidiInProcessorConfig> MidiInProcessor::decodeConfig(const ConfigData& data) const {
    return midiInCodec().decode(data);
}

}  // namespace qv
