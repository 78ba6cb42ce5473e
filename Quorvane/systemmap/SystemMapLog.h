// SystemMapLog: the two text logs of the system map and the one queue that
// writes them. Lines are formatted on the caller's thread and written, in
// submission order, by the process's serial queue "com.quorvane.systemmap.log"
// within a quarter of a second (what waits is gathered into one write), so
// logging never blocks the main thread. Every system map of the process
// shares the same writer per path (AppendOnlyLogFile).
#pragma once

#include <memory>
#include <string>

namespace qv {

class AppendOnlyLogFile;

enum class SystemMapLogFile { loop, radar };

namespace SystemMapLog {
// <the user's logs folder>/<name> (the folder made when missing): never a
// fixed name in a folder other users share, which one of them could take first.
std::string userLogPath(const std::string& name);
}  // namespace SystemMapLog

struct SystemMapLogPaths {
    // Tests give their own.
    std::string loop = SystemMapLog::userLogPath("loop.log");
    std::string radar = SystemMapLog::userLogPath("radar.log");
};

namespace SystemMapLog {

inline constexpr const char* kQueueLabel = "com.quorvane.systemmap.log";

// Queues `bytes` for `file` (nothing when file is null).
void append(const std::shared_ptr<AppendOnlyLogFile>& file, std::string bytes);
// Writes everything queued so far and waits for it (tests, and process exit).
void flush();

// While one lives on a thread, what that thread appends waits, and the last
// to end hands it to the writer at once: a tick that writes its few lines
// once a second wakes the writer once, where a delayed hand-over wakes it
// twice (to wait, then to write). What is already on its way keeps its time.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

}  // namespace SystemMapLog
}  // namespace qv
