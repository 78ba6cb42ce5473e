/*
 * Turns each message into a short text line on the calling thread, then passes the text to a
 * serial queue whose block counts it and keeps it as the last dropped line. The count is an atomic
 * and the last text sits behind a mutex, so both can be read from any thread. Both belong to the
 * whole process and are never reset here. A caller that needs them up to date has to wait for the
 * queue first.
 */
#include "Quorvane/monitor/ActivityIntakeLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <typeinfo>

#include "QuorvaneCore/Messages.h"
#include "platform/runtime/SerialQueue.h"

namespace qv {
namespace {

std::atomic<std::uint64_t> gDropped{0};
std::mutex gLastLock;  // guards gLast
std::string gLast;

void appendHex(std::string& out, std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    out += text;
}

// Puts colons between bytes only, so F0 7E after "X:" gives "X:F0:7E" and an empty list gives the
// bare prefix.
std::string hexJoined(std::string prefix, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) prefix += ':';
        appendHex(prefix, bytes[i]);
    }
    return prefix;
}

// "--" keeps the field in place when the byte is absent, so a common message's line has the same
// number of fields either way.
std::string optionalHex(const std::optional<std::uint8_t>& byte) {
    std::string out;
    if (byte) {
        appendHex(out, *byte);
    } else {
        out = "--";
    }
    return out;
}

}  // namespace

std::string ActivityIntakeLog::line(const Message& message) {
    // The dynamic type, compared for exact equality. A class derived from one of those below would
    // match none of them and take the "?:" branch. The match is also what makes each static_cast
    // valid.
    const auto& type = typeid(message);
    std::string out;
    if (type == typeid(VoiceMessage)) {
        const auto& m = static_cast<const VoiceMessage&>(message);
        out = "V:";
        appendHex(out, m.statusByte());
        out += ':';
        appendHex(out, m.dataBytes()[0]);
        out += ':';
        appendHex(out, m.dataBytes()[1]);
    } else if (type == typeid(SystemExclusiveMessage)) {
        out = hexJoined("X:", static_cast<const SystemExclusiveMessage&>(message).fullData());
    } else if (type == typeid(SystemCommonMessage)) {
        const auto& m = static_cast<const SystemCommonMessage&>(message);
        out = "C:";
        appendHex(out, m.statusByte());
        out += ':' + optionalHex(m.dataByte1()) + ':' + optionalHex(m.dataByte2());
    } else if (type == typeid(SystemRealTimeMessage)) {
        out = "R:";
        appendHex(out, static_cast<std::uint8_t>(static_cast<const SystemRealTimeMessage&>(message).type()));
    } else if (type == typeid(NRPNMessage)) {
        const auto& m = static_cast<const NRPNMessage&>(message);
        // These fields are decimal, unlike the hex bytes of the other kinds, and the last is 1 for
        // an RPN and 0 otherwise.
        out = "N:" + std::to_string(m.channel()) + ':' + std::to_string(m.paramNumber()) + ':' +
              std::to_string(m.value()) + ':' + (m.isRPN() ? '1' : '0');
    } else if (type == typeid(InvalidMessage)) {
        out = hexJoined("I:", static_cast<const InvalidMessage&>(message).rawData());
    } else {
        out = "?:";
        appendHex(out, message.statusByte());
    }
    return out;
}

runtime::SerialQueue& ActivityIntakeLog::queue() {
    // Made once, on first use; it is joined at exit, after the state its blocks touch was made.
    static runtime::SerialQueue q(kQueueLabel);
    return q;
}

void ActivityIntakeLog::pushMessage(const Message& message) {
    // The line is formed in the capture, before async is called, so the block holds only its own
    // string and the message need not outlive this call.
    queue().async([text = line(message)] {
        // No handle is ever opened: the line goes no further than this text.
        std::string diagnostic = kNoHandlePrefix + text;
        // Release here pairs with the acquire in droppedLineCount(). The count rises before gLast
        // changes, so for a moment a reader can see the new count with the previous text.
        gDropped.fetch_add(1, std::memory_order_release);
        std::lock_guard<std::mutex> lock(gLastLock);
        gLast = std::move(diagnostic);
    });
}

std::uint64_t ActivityIntakeLog::droppedLineCount() {
    return gDropped.load(std::memory_order_acquire);
}

std::string ActivityIntakeLog::lastDroppedText() {
    std::lock_guard<std::mutex> lock(gLastLock);
    return gLast;
}

}  // namespace qv
