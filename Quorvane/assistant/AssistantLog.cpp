/*
 * Builds each log line in memory, then appends it through a descriptor checked after opening,
 * falling back to an atomic replacement of the path. Results of the file operations are dropped,
 * so callers get no sign of failure.
 */
#include "Quorvane/assistant/AssistantLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <span>

#include "platform/paths/Paths.h"

namespace qv {

const std::optional<std::string>& AssistantLog::logFileURL() {
    // The outcome is kept even when it is none, so a logs folder that turns up later goes
    // unnoticed until the process restarts.
    static const std::optional<std::string> path = []() -> std::optional<std::string> {
        const auto folder = paths::logsDirectory();
        if (!folder) return std::nullopt;
        (void)paths::createDirectories(*folder, 0700);
        return *folder + "/ai.log";
    }();
    return path;
}

void AssistantLog::ensureExists(const std::string& path) {
    // O_EXCL makes the open fail when anything already has this name, so an existing log is never
    // truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

std::string AssistantLog::timestamp(std::time_t time) {
    std::tm parts{};
    // gmtime_r returns null when the year doesn't fit its field; the epoch then stands in, keeping
    // the line's format intact.
    if (!::gmtime_r(&time, &parts)) return "1970-01-01T00:00:00Z";
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return "1970-01-01T00:00:00Z";
    return text;
}

void AssistantLog::appendLine(const std::string& path, std::string_view text, std::time_t now) {
    std::string line = "[" + timestamp(now) + "] ";
    line.append(text);
    line.push_back('\n');
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());

    paths::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    // Someone else's file, a fifo or a device in our folder is not written through.
    const bool ours = fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    if (ours) {
        (void)paths::writeAll(fd.get(), bytes);
        return;
    }
    // Reached when the open or the ownership check failed. The replacement holds this line alone.
    fd.reset();
    (void)paths::writeFileAtomically(path, bytes, 0600);
}

void AssistantLog::appendLine(const std::string& path, std::string_view text) {
    appendLine(path, text, std::time(nullptr));
}

}  // namespace qv
