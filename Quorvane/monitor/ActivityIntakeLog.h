// ActivityIntakeLog: a compact text trace of the messages that enter an
// activity tab's history, one short line per message ("V:90:3C:64").
//
// The trace is dormant: no output handle is ever opened, so each line is
// formed on the caller's thread, handed to the serial queue
// "com.quorvane.activity-hook" and dropped there.
#pragma once

#include <cstdint>
#include <string>

#include "QuorvaneCore/Message.h"

namespace qv {

namespace runtime {
class SerialQueue;
}

class ActivityIntakeLog {
public:
    static constexpr const char* kQueueLabel = "com.quorvane.activity-hook";
    static constexpr const char* kNoHandlePrefix = "[ActivityHook] pushMessage: fileHandle is NIL! msg=";

    // The line of one message, by its exact class.
    static std::string line(const Message& message);
    // Forms the line and queues it; never blocks, never fails.
    static void pushMessage(const Message& message);

    // The trace queue, made on first use.
    static runtime::SerialQueue& queue();
    // Lines the queue has dropped for want of an output handle, since start.
    static std::uint64_t droppedLineCount();
    // The diagnostic text of the last dropped line (empty before the first).
    static std::string lastDroppedText();
};

}  // namespace qv
