#include "Quorvane/systemmap/SystemMapLog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/log/AppendOnlyLogFile.h"
#include "platform/paths/Paths.h"
#include "platform/runtime/SerialQueue.h"

namespace qv::SystemMapLog {

std::string userLogPath(const std::string& name) {
    return paths::userLogFile(name);
}

namespace {

// Lines wait in a buffer per file; the first line after a write schedules
// one task on the queue, a moment later, which swaps the buffers out and
// writes each whole. A busy handler that logs hundreds of lines thus costs
// one hand-over, not one per line, and a watch that logs in most of its
// passes wakes the writer a few times a second, not in every pass. Lines
// keep their order per file; flush writes what waits at once.
struct LogQueue {
    LogQueue() {
        // Utility work: the writer thread yields to the audio and MIDI threads.
        queue.async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); });
    }
    // At exit, what is still waiting is written before the thread goes away.
    ~LogQueue() {
        queue.sync([this] { writePending(); });
    }

    void add(const std::shared_ptr<AppendOnlyLogFile>& file, std::string bytes) {
        bool schedule = false;
        {
            std::lock_guard guard(mutex);
            auto it = pending.begin();
            while (it != pending.end() && it->first != file) ++it;
            if (it == pending.end()) {
                pending.emplace_back(file, std::move(bytes));
            } else {
                it->second += bytes;
            }
            schedule = !scheduled;
            scheduled = true;
        }
        if (schedule) queue.asyncAfter(kHandOverSeconds, [this] { writePending(); });
    }
    void writePending() {
        std::vector<std::pair<std::shared_ptr<AppendOnlyLogFile>, std::string>> batch;
        {
            std::lock_guard guard(mutex);
            batch.swap(pending);
            scheduled = false;
        }
        for (const auto& [file, bytes] : batch) file->append(bytes);
    }

    static constexpr double kHandOverSeconds = 0.25;
    std::mutex mutex;  // guards pending and scheduled
    std::vector<std::pair<std::shared_ptr<AppendOnlyLogFile>, std::string>> pending;
    bool scheduled = false;
    runtime::SerialQueue queue{kQueueLabel};
};

LogQueue& logQueue() {
    static LogQueue q;
    return q;
}

}  // namespace

void append(const std::shared_ptr<AppendOnlyLogFile>& file, std::string bytes) {
    if (!file || bytes.empty()) return;
    logQueue().add(file, std::move(bytes));
}

void flush() {
    auto& q = logQueue();
    q.queue.sync([&q] { q.writePending(); });
}

}  // namespace qv::SystemMapLog
