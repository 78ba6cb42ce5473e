/*
 * Runs each packet through the byte reader, whose callbacks land in a local Sink that builds
 * messages and appends them to the caller's vector. System-exclusive data gathers in sysExData_,
 * which survives from packet to packet until the message ends, is broken off or reaches the cap.
 * Opening and finishing one is also announced to the delegate, by tasks handed to the poster.
 * Parsing state belongs to the parsing thread alone; the delegate and poster sit behind a mutex,
 * with hasDelegate_ as an early exit that takes no lock.
 */
#include "Quorvane/midi/MessageParser.h"

#include <algorithm>

#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/MessagePool.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

MessageParser::MessageParser(EndpointName originatingEndpointName) : name_(std::move(originatingEndpointName)) {}

std::vector<MessagePtr> MessageParser::parse(std::span<const std::uint8_t> packet, clock::HostTime ts) {
    std::vector<MessagePtr> out;
    parse(packet, ts, out);
    return out;
}

void MessageParser::parse(std::span<const std::uint8_t> packet, clock::HostTime ts, std::vector<MessagePtr>& out) {
    if (packet.empty()) return;
    // Bad bytes go out in front of the good message that follows them (not
    // in front of a system exclusive or a tune request).
    struct Sink {
        MessageParser& parser;
        std::vector<MessagePtr>& out;
        clock::HostTime ts;
        // Name and keepInvalid are read once per packet, so a change made by another thread cannot
        // split a packet between two settings.
        EndpointName name;
        bool keepInvalid;
        Bytes pendingInvalid;

        void append(MessagePtr message) {
            if (!pendingInvalid.empty()) flushInvalid(pendingInvalid, ts, name, out);
            out.push_back(std::move(message));
        }
        void message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::size_t length, bool,
                     std::size_t) {
            if (status >= 0xF8) {
                // A status without a type yields no message and leaves pending invalid bytes
                // waiting.
                if (auto type = systemRealTimeTypeFromRaw(status))
                    append(makePooled<SystemRealTimeMessage>(ts, *type, name));
            } else if (status < 0xF0) {
                // Two-byte messages get a fixed 0 as second data byte: C2 05 is stored as C2 05
                // 00, whatever data2 holds.
                append(makePooled<VoiceMessage>(ts, status, data1, length == 3 ? data2 : std::uint8_t{0}, name));
            } else if (status == 0xF6) {
                out.push_back(makePooled<SystemCommonMessage>(ts, status, SystemCommonType::tuneRequest, std::nullopt,
                                                              std::nullopt, name));
            } else if (status == 0xF2) {
                append(makePooled<SystemCommonMessage>(ts, status, SystemCommonType::songPositionPointer, data1, data2,
                                                       name));
            } else {
                // A status other than F1 becomes a song select here, so the reader must not report
                // F4 or F5 as messages.
                const auto type = status == 0xF1 ? SystemCommonType::timeCode : SystemCommonType::songSelect;
                append(makePooled<SystemCommonMessage>(ts, status, type, data1, std::nullopt, name));
            }
        }
        void sysExOpened() {
            parser.sysExData_.clear();
            parser.startSysExTimeStamp_ = ts;
            parser.notifySysExOpened();
        }
        void sysExData(const std::uint8_t* data, std::size_t count) {
            parser.appendSysExData(data, count, ts, name, out);
        }
        void sysExEnded(bool withEnd, std::size_t) { parser.emitSysEx(withEnd, name, out); }
        void invalid(std::uint8_t byte) {
            if (keepInvalid) pendingInvalid.push_back(byte);
        }
    } sink{*this, out, ts, originatingEndpointName(), !ignoresInvalidData(), {}};

    reader_.read(packet, sink);
    // An incomplete message is discarded; an open system-exclusive message stays open.
    reader_.endPacket(false);
    if (!sink.pendingInvalid.empty()) flushInvalid(sink.pendingInvalid, ts, sink.name, out);
}

void MessageParser::flushInvalid(Bytes& pending, clock::HostTime ts, const EndpointName& name,
                                 std::vector<MessagePtr>& out) {
    out.push_back(makePooled<InvalidMessage>(ts, std::move(pending), name));
    // The move may leave pending in any valid state; clearing it makes the next bad byte start a
    // new run.
    pending.clear();
}

void MessageParser::appendSysExData(const std::uint8_t* run, std::size_t remaining, clock::HostTime ts,
                                    const EndpointName& name, std::vector<MessagePtr>& out) {
    while (remaining > 0) {
        // Tested before bytes are added, so a message of exactly the cap stays open and can still
        // end whole; one more data byte cuts it. No second opening is announced for the
        // continuation.
        if (sysExData_.size() == kMaxSysExDataLength) {
            emitSysEx(false, name, out);
            startSysExTimeStamp_ = ts;  // collection goes on in a fresh message
        }
        const std::size_t take = std::min(remaining, kMaxSysExDataLength - sysExData_.size());
        sysExData_.insert(sysExData_.end(), run, run + take);
        run += take;
        remaining -= take;
    }
}

void MessageParser::emitSysEx(bool withEOX, const EndpointName& name, std::vector<MessagePtr>& out) {
    Bytes data;
    // The swap hands the bytes over without a copy and leaves the member empty for the next
    // message.
    data.swap(sysExData_);
    auto message = makePooled<SystemExclusiveMessage>(startSysExTimeStamp_, std::move(data), withEOX, name);
    notifySysExFinished(message);
    out.push_back(std::move(message));
}

void MessageParser::setDelegate(std::weak_ptr<MessageParserDelegate> delegate, MainThreadPoster poster) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
    poster_ = std::move(poster);
    // A delegate that dies later leaves this true; the posted task then finds nothing to call.
    hasDelegate_.store(poster_ != nullptr && !delegate_.expired(), std::memory_order_release);
}

void MessageParser::post(std::function<void(MessageParserDelegate&, MessageParser&)> call) {
    // The task looks the parser and its delegate up when it runs; either may be gone by then.
    std::lock_guard lock(delegateMutex_);
    if (!poster_) return;
    // The poster runs with delegateMutex_ held, so it must queue the task rather than run it here.
    // weak_from_this is empty unless a shared_ptr owns the parser, and then the task does nothing.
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
    // The captured pointer keeps the message alive until the task runs, even if the caller has
    // dropped its vector.
    post([message](MessageParserDelegate& d, MessageParser& p) { d.parserDidFinishSysEx(p, *message); });
}

}  // namespace qv
