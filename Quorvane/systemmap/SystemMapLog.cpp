#include "Quorvane/systemmap/SystemMapLog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock/HostClock.h"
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
// passes wakes the writer a few times a second, not in every pass. A batch
// (SystemMapLog::Batch) hands over as it ends, once a quarter of a second at
// most. Lines keep their order per file; flush writes what waits at once.
struct LogQueue {
    LogQueue() {
        // Utility work: the writer thread yields to the audio and MIDI threads.
        queue.async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); });
    }
    // At exit, what is still waiting is written before the thread goes away.
    ~LogQueue() {
        queue.sync([this] { writePending(); });
    }

    void add(const std::shared_ptr<AppendOnlyLogFile>& file, std::string bytes, bool inBatch) {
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
            if (inBatch) return;  // handed over as the batch ends
            schedule = !scheduled;
            scheduled = true;
            if (schedule) lastHandOver = clock::hostTimeNow() + clock::secondsToHostTime(kHandOverSeconds);
        }
        if (schedule) queue.asyncAfter(kHandOverSeconds, [this] { writePending(); });
    }
    // The end of a batch: what waits goes now, unless a hand-over is on its
    // way; or, a quarter of a second after the last one began, then (a
    // batch in every pass of a busy handler does not wake the writer in each).
    void handOver() {
        double wait = 0;
        {
            std::lock_guard guard(mutex);
            if (pending.empty() || scheduled) return;
            scheduled = true;
            // One still ahead was set under another clock (a test's): long ago.
            const clock::HostTime now = clock::hostTimeNow();
            if (lastHandOver != 0 && lastHandOver <= now) {
                const double since = clock::hostTimeToSeconds(now - lastHandOver);
                if (since < kHandOverSeconds) wait = kHandOverSeconds - since;
            }
            lastHandOver = now + clock::secondsToHostTime(wait);
        }
        if (wait > 0) {
            queue.asyncAfter(wait, [this] { writePending(); });
        } else {
            queue.async([this] { writePending(); });
        }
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
    std::mutex mutex;  // guards pending, scheduled and lastHandOver
    std::vector<std::pair<std::shared_ptr<AppendOnlyLogFile>, std::string>> pending;
    bool scheduled = false;
    clock::HostTime lastHandOver = 0;  // when the last scheduled hand-over runs
    runtime::SerialQueue queue{kQueueLabel};
};

LogQueue& logQueue() {
    static LogQueue q;
    return q;
}

thread_local int tBatchDepth = 0;

}  // namespace

void append(const std::shared_ptr<AppendOnlyLogFile>& file, std::string bytes) {
    if (!file || bytes.empty()) return;
    logQueue().add(file, std::move(bytes), tBatchDepth > 0);
}

Batch::Batch() {
    ++tBatchDepth;
}

Batch::~Batch() {
    if (--tBatchDepth == 0) logQueue().handOver();
}

void flush() {
    auto& q = logQueue();
    q.queue.sync([&q] { q.writePending(); });
}

}  // namespace qv::SystemMapLog
