// MessageParser: turns the bytes of one endpoint's MIDI packets into messages.
//
// One parser per monitored endpoint, fed one packet at a time by the thread
// that receives them. Only an open system-exclusive message carries over from
// one packet to the next; running status, half-received messages and stray
// bytes are per packet. Malformed input becomes InvalidMessage objects (or
// nothing, when ignoresInvalidData is set); the parser itself never fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Quorvane/midi/MIDIByteReader.h"
#include "QuorvaneCore/EndpointName.h"
#include "QuorvaneCore/Message.h"
#include "platform/clock/HostClock.h"

namespace qv {

class MessageParser;
class SystemExclusiveMessage;

// Told about system-exclusive traffic, on the main thread.
class MessageParserDelegate {
public:
    virtual ~MessageParserDelegate() = default;
    // Reserved; the parser does not call it.
    virtual void parserDidParseMessages(MessageParser&, const std::vector<MessagePtr>&) {}
    // Called with true when a system-exclusive message opens.
    virtual void parserSysExStateChanged(MessageParser&, bool) {}
    // Called with each system-exclusive message the parser emits.
    virtual void parserDidFinishSysEx(MessageParser&, const SystemExclusiveMessage&) {}
};

// Runs a task later on the main thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

class MessageParser : public std::enable_shared_from_this<MessageParser> {
public:
    // An open system-exclusive message is cut off (emitted without its end
    // byte) once it holds this much data, and collection goes on in a fresh
    // message, so a source that never ends one cannot exhaust memory.
    static constexpr std::size_t kMaxSysExDataLength = std::size_t{1} << 20;

    // name is stamped on every message this parser creates.
    explicit MessageParser(EndpointName originatingEndpointName = {});
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;

    // The messages of one packet, in order. ts is the packet's host time
    // stamp (0 means "now", as for every message).
    std::vector<MessagePtr> parse(std::span<const std::uint8_t> packet, clock::HostTime ts);
    // The same, appending to out so a caller can reuse one vector.
    void parse(std::span<const std::uint8_t> packet, clock::HostTime ts, std::vector<MessagePtr>& out);

    // The name stamped on new messages.
    EndpointName originatingEndpointName() const { return name_.load(); }
    // Replaces the name; safe from any thread while another parses. Takes
    // effect from the next packet; messages already made keep the old one.
    void setOriginatingEndpointName(EndpointName name) { name_.store(std::move(name)); }

    // When true, bytes that form no valid message are dropped without a trace.
    bool ignoresInvalidData() const { return ignoresInvalidData_.load(std::memory_order_relaxed); }
    // Sets ignoresInvalidData; takes effect from the next packet.
    void setIgnoresInvalidData(bool ignore) { ignoresInvalidData_.store(ignore, std::memory_order_relaxed); }

    // Sets the delegate (held weakly) and how its calls reach the main thread.
    // Without a poster, or once the delegate is gone, nothing is called.
    void setDelegate(std::weak_ptr<MessageParserDelegate> delegate, MainThreadPoster poster);

    // Parsing thread only: whether a system-exclusive message is open.
    bool isReadingSysEx() const { return reader_.isReadingSysEx(); }
    // Parsing thread only: data bytes the open system-exclusive message holds.
    std::size_t readingSysExDataLength() const { return sysExData_.size(); }
    // Parsing thread only: time stamp of the packet that opened it.
    clock::HostTime startSysExTimeStamp() const { return startSysExTimeStamp_; }

private:
    // Appends a run of system-exclusive data bytes.
    void appendSysExData(const std::uint8_t* run, std::size_t count, clock::HostTime ts, const EndpointName& name,
                         std::vector<MessagePtr>& out);
    static void flushInvalid(Bytes& pending, clock::HostTime ts, const EndpointName& name,
                             std::vector<MessagePtr>& out);
    void emitSysEx(bool withEOX, const EndpointName& name, std::vector<MessagePtr>& out);
    void notifySysExOpened();
    void notifySysExFinished(const std::shared_ptr<const SystemExclusiveMessage>& message);
    void post(std::function<void(MessageParserDelegate&, MessageParser&)> call);

    AtomicEndpointName name_;
    std::atomic<bool> ignoresInvalidData_{false};
    std::atomic<bool> hasDelegate_{false};

    std::mutex delegateMutex_;  // guards the two fields below; taken only for system-exclusive events
    std::weak_ptr<MessageParserDelegate> delegate_;
    MainThreadPoster poster_;

    // The byte stream's reading; only an open system exclusive outlives a packet.
    MIDIByteReader reader_;
    Bytes sysExData_;
    clock::HostTime startSysExTimeStamp_ = 0;
};

}  // namespace qv
