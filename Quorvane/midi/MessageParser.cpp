#include "Quorvane/midi/MessageParser.h"

#include <algorithm>

#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/MessagePool.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

MessageParser::MessageParser(EndpointName originatingEndpointName) : name_(originatingEndpointName) {}

std::vector<MessagePtr> MessageParser::parse(std::span<const std::uint8_t> packet, clock::HostTime ts) {
    std::vector<MessagePtr> out;
    parse(packet, ts, out);
    return out;
}

void MessageParser::parse(std::span<const std::uint8_t> packet, clock::HostTime ts, std::vector<MessagePtr>& out) {
    if (packet.empty()) return;
    const EndpointName name = originatingEndpointName();
    const bool keepInvalid = !ignoresInvalidData();

    // Per-packet state.
    Bytes pendingInvalid;
    std::uint8_t status = 0;
    int expected = 0;
    int collected = 0;
    std::uint8_t data1 = 0;

    // Bad bytes go out in front of the good message that follows them.
    auto append = [&](auto&& message) {
        if (!pendingInvalid.empty()) flushInvalid(pendingInvalid, ts, name, out);
        out.push_back(std::move(message));
    };
    // A message cut short by a new status keeps its bytes as invalid data;
    // a status with no data byte yet vanishes.
    auto dropCurrent = [&] {
        if (keepInvalid && expected > 0 && collected > 0) {
            pendingInvalid.push_back(status);
            pendingInvalid.push_back(data1);  // at most one byte collected when a message is cut short
        }
        collected = 0;
    };

    const std::uint8_t* bytes = packet.data();
    const std::size_t length = packet.size();
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];

        // Real-time bytes may appear anywhere, even inside other messages, and disturb nothing.
        if (b >= 0xF8) {
            if (auto type = systemRealTimeTypeFromRaw(b)) append(makePooled<SystemRealTimeMessage>(ts, *type, name));
            continue;
        }

        if (readingSysEx_) {
            if (b < 0x80) {
                i = appendSysExData(bytes, i, length, ts, name, out) - 1;
                continue;
            }
            emitSysEx(b == 0xF7, name, out);
            if (b == 0xF7) continue;
            // Any other status byte cut the message off and is handled below.
        }

        if (b < 0x80) {
            if (expected == 0) {
                if (keepInvalid) pendingInvalid.push_back(b);
                continue;
            }
            if (collected == 0 && expected == 2 && status < 0xF0) {
                // Running-status fast path: whole two-byte voice messages while the bytes allow.
                while (i + 1 < length && bytes[i + 1] < 0x80) {
                    append(makePooled<VoiceMessage>(ts, status, bytes[i], bytes[i + 1], name));
                    i += 2;
                    if (i >= length || bytes[i] >= 0x80) break;
                }
                if (i >= length) break;
                if (bytes[i] >= 0x80) {
                    --i;  // the next pass takes the status byte
                    continue;
                }
            }
            // The byte at i is a data byte of the current message.
            if (++collected < expected) {
                data1 = bytes[i];
                continue;
            }
            collected = 0;  // running status: the status and its count stay
            const std::uint8_t last = bytes[i];
            const std::uint8_t first = expected == 2 ? data1 : last;
            if (status < 0xF0) {
                append(makePooled<VoiceMessage>(ts, status, first, expected == 2 ? last : std::uint8_t{0}, name));
            } else if (status == 0xF2) {
                append(makePooled<SystemCommonMessage>(ts, status, SystemCommonType::songPositionPointer, first,
                                                       last, name));
            } else {
                const auto type = status == 0xF1 ? SystemCommonType::timeCode : SystemCommonType::songSelect;
                append(makePooled<SystemCommonMessage>(ts, status, type, first, std::nullopt, name));
            }
        } else if (b < 0xF0) {
            dropCurrent();
            status = b;
            expected = (b & 0xE0) == 0xC0 ? 1 : 2;
        } else if (b == 0xF0) {
            dropCurrent();
            readingSysEx_ = true;
            sysExData_.clear();
            startSysExTimeStamp_ = ts;
            notifySysExOpened();
            status = 0;
            expected = 0;
        } else if (b == 0xF7) {
            // An end without a start.
            if (keepInvalid) pendingInvalid.push_back(b);
        } else {
            dropCurrent();
            switch (b) {
                case 0xF1:
                case 0xF3:
                    status = b;
                    expected = 1;
                    break;
                case 0xF2:
                    status = b;
                    expected = 2;
                    break;
                case 0xF6:
                    // Not preceded by the pending invalid bytes; they follow it.
                    out.push_back(makePooled<SystemCommonMessage>(ts, b, SystemCommonType::tuneRequest, std::nullopt,
                                                                  std::nullopt, name));
                    expected = 0;
                    break;
                default:  // 0xF4, 0xF5: undefined, ignored
                    expected = 0;
                    break;
            }
        }
    }
    // An incomplete message is discarded; an open system-exclusive message stays open.
    if (!pendingInvalid.empty()) flushInvalid(pendingInvalid, ts, name, out);
}

void MessageParser::flushInvalid(Bytes& pending, clock::HostTime ts, EndpointName name,
                                 std::vector<MessagePtr>& out) {
    out.push_back(makePooled<InvalidMessage>(ts, std::move(pending), name));
    pending.clear();
}

std::size_t MessageParser::appendSysExData(const std::uint8_t* bytes, std::size_t begin, std::size_t length,
                                           clock::HostTime ts, EndpointName name, std::vector<MessagePtr>& out) {
    std::size_t end = begin;
    while (end < length && bytes[end] < 0x80) ++end;
    const std::uint8_t* run = bytes + begin;
    std::size_t remaining = end - begin;
    while (remaining > 0) {
        if (sysExData_.size() == kMaxSysExDataLength) {
            emitSysEx(false, name, out);
            readingSysEx_ = true;  // collection goes on in a fresh message
            startSysExTimeStamp_ = ts;
        }
        const std::size_t take = std::min(remaining, kMaxSysExDataLength - sysExData_.size());
        sysExData_.insert(sysExData_.end(), run, run + take);
        run += take;
        remaining -= take;
    }
    return end;
}

void MessageParser::emitSysEx(bool withEOX, EndpointName name, std::vector<MessagePtr>& out) {
    Bytes data;
    data.swap(sysExData_);
    readingSysEx_ = false;
    auto message = makePooled<SystemExclusiveMessage>(startSysExTimeStamp_, std::move(data), withEOX, name);
    notifySysExFinished(message);
    out.push_back(std::move(message));
}

void MessageParser::setDelegate(std::weak_ptr<MessageParserDelegate> delegate, MainThreadPoster poster) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
    poster_ = std::move(poster);
    hasDelegate_.store(poster_ != nullptr && !delegate_.expired(), std::memory_order_release);
}

void MessageParser::post(std::function<void(MessageParserDelegate&, MessageParser&)> call) {
    // The task looks the parser and its delegate up when it runs; either may be gone by then.
    std::lock_guard lock(delegateMutex_);
    if (!poster_) return;
    poster_([weakParser = weak_from_this(), weakDelegate = delegate_, call = std::move(call)] {
        auto parser = weakParser.lock();
        auto delegate = weakDelegate.lock();
        if (parser && delegate) call(*delegate, *parser);
    });
}

void MessageParser::notifySysExOpened() {
    if (!hasDelegate_.load(std::memory_order_acquire)) return;
    post([](MessageParserDelegate& d, MessageParser& p) { d.parserSysExStateChanged(p, true); });
}

void MessageParser::notifySysExFinished(const std::shared_ptr<const SystemExclusiveMessage>& message) {
    if (!hasDelegate_.load(std::memory_order_acquire)) return;
    post([message](MessageParserDelegate& d, MessageParser& p) { d.parserDidFinishSysEx(p, *message); });
}

}  // namespace qv
