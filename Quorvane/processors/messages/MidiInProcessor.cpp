#include "Quorvane/processors/messages/MidiInProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

std::size_t channelDataLength(std::uint8_t status) {
    return (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
}

std::size_t systemCommonLength(std::uint8_t status) {
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
    }
}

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
    bool discarded = false;
    std::uint8_t discardedSecond = 0;
    if (!bytes.empty()) {
        std::lock_guard lock(parseLock_);
        parse(bytes, timeStamp, isLastPacket, parsed, discarded, discardedSecond);
    }
    if (discarded) log_->logMidiInDropped(node, kDroppedSysExTooLong, 0xF0, discardedSecond);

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

void MidiInProcessor::parse(std::span<const std::uint8_t> b, std::uint64_t t, bool last, std::vector<Parsed>& out,
                            bool& sysExDiscarded, std::uint8_t& discardedSecondByte) {
    const std::size_t n = b.size();
    // A message whose final byte is the packet's final byte ends the list when this is its last packet.
    auto emit = [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::size_t length, std::size_t end,
                    bool runningStatus) {
        out.push_back({MIDIEvent::shortMessage(status, d1, d2, static_cast<std::int64_t>(length), t, last && end == n),
                       runningStatus});
    };
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t byte = b[i];
        if (byte >= 0xF8) {
            emit(byte, 0, 0, 1, i + 1, false);
            i += 1;
            continue;
        }
        if (discardingSysEx_) {
            if (byte < 0x80) {
                i += 1;
                continue;
            }
            discardingSysEx_ = false;
            if (byte == 0xF7) {
                i += 1;
                continue;
            }
            // Any other status byte ends the skipped message and is read anew.
        }
        if (pendingSysExBytes_) {
            if (byte == 0xF7 || byte < 0x80) {
                if (pendingSysExBytes_->size() >= kMaxSysExLength) {
                    sysExDiscarded = true;
                    discardedSecondByte = pendingSysExBytes_->size() > 1 ? (*pendingSysExBytes_)[1] : 0;
                    pendingSysExBytes_.reset();
                    pendingSysExTimeStamp_ = 0;
                    discardingSysEx_ = byte != 0xF7;
                    i += 1;
                    continue;
                }
                pendingSysExBytes_->push_back(byte);
                i += 1;
                if (byte == 0xF7) closeSysEx(last && i == n, out);
                continue;
            }
            closeSysEx(false, out);
            continue;  // the same byte again
        }
        if (byte == 0xF0) {
            pendingSysExBytes_.emplace(1, std::uint8_t{0xF0});
            pendingSysExTimeStamp_ = t;
            runningStatus_ = 0;
            i += 1;
            continue;
        }
        if (byte >= 0xF1) {
            runningStatus_ = 0;
            const std::size_t m = systemCommonLength(byte);
            if (i + m <= n) emit(byte, m > 1 ? b[i + 1] : 0, m > 2 ? b[i + 2] : 0, m, i + m, false);
            i += m;
            continue;
        }
        if (byte >= 0x80) {
            runningStatus_ = byte;
            const std::size_t d = channelDataLength(byte);
            if (i + 1 + d > n) return;
            emit(byte, b[i + 1], d == 2 ? b[i + 2] : 0, 1 + d, i + 1 + d, false);
            i += 1 + d;
            continue;
        }
        if (runningStatus_ != 0) {
            const std::size_t d = channelDataLength(runningStatus_);
            if (i + d > n) return;
            emit(runningStatus_, b[i], d == 2 ? b[i + 1] : 0, 1 + d, i + d, true);
            i += d;
            continue;
        }
        i += 1;  // a stray data byte
    }
}

void MidiInProcessor::closeSysEx(bool isLast, std::vector<Parsed>& out) {
    out.push_back({MIDIEvent::fromBytes(std::move(*pendingSysExBytes_), pendingSysExTimeStamp_, isLast), false});
    pendingSysExBytes_.reset();
    pendingSysExTimeStamp_ = 0;
    runningStatus_ = 0;
}

void MidiInProcessor::reset() {
    std::lock_guard lock(parseLock_);
    runningStatus_ = 0;
    pendingSysExBytes_.reset();
    pendingSysExTimeStamp_ = 0;
    discardingSysEx_ = false;
}

std::uint8_t MidiInProcessor::runningStatus() const {
    std::lock_guard lock(parseLock_);
    return runningStatus_;
}

bool MidiInProcessor::hasOpenSysEx() const {
    std::lock_guard lock(parseLock_);
    return pendingSysExBytes_.has_value();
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
