#include "Quorvane/systemmap/SystemMapLog.h"

#include <utility>

#include "platform/log/AppendOnlyLogFile.h"
#include "platform/runtime/SerialQueue.h"

namespace qv::SystemMapLog {
namespace {

// Created on first use. At exit it writes what is still queued before the
// queue's thread goes away, so the last lines of a session are kept.
struct LogQueue {
    runtime::SerialQueue queue{kQueueLabel};
    ~LogQueue() { queue.sync([] {}); }
};

LogQueue& logQueue() {
    static LogQueue q;
    return q;
}

}  // namespace

void append(const std::shared_ptr<AppendOnlyLogFile>& file, std::string bytes) {
    if (!file) return;
    logQueue().queue.async([file, bytes = std::move(bytes)] { file->append(bytes); });
}

void flush() {
    logQueue().queue.sync([] {});
}

}  // namespace qv::SystemMapLog
