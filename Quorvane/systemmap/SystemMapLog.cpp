#include "Quorvane/systemmap/SystemMapLog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

#include "platform/log/AppendOnlyLogFile.h"
#include "platform/runtime/SerialQueue.h"

namespace qv::SystemMapLog {
namespace {

// Created on first use. At exit it writes what is still queued before the
// queue's thread goes away, so the last lines of a session are kept.
struct LogQueue {
    LogQueue() {
        // Utility work: the writer thread yields to the audio and MIDI threads.
        queue.async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); });
    }
    ~LogQueue() { queue.sync([] {}); }
    runtime::SerialQueue queue{kQueueLabel};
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
