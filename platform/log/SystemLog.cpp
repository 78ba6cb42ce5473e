/*
 * Filters log lines by a process-wide level and hands the rest either to the newest LogCapture or
 * to syslog. The level is an atomic read before any lock, so dropped lines cost little. One mutex
 * guards the capture pointer and the syslog ident, while each capture guards its own lines with a
 * second mutex, taken after the first when a line is recorded.
 */
#include "platform/log/SystemLog.h"

#include <syslog.h>

#include <atomic>
#include <mutex>
#include <set>

namespace qv {
namespace {

std::atomic<int> gMinimum{static_cast<int>(LogLevel::info)};

// Built on first use, so objects that log during static initialization find it ready.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
LogCapture* gCapture = nullptr;  // guarded by logMutex()

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::notice:
            return LOG_NOTICE;
        case LogLevel::error:
            return LOG_ERR;
        case LogLevel::fault:
            return LOG_CRIT;
    }
    // Reached only by a value cast to LogLevel that matches no enumerator.
    return LOG_INFO;
}

}  // namespace

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SystemLog::setMinimumLevel(LogLevel level) {
    gMinimum.store(static_cast<int>(level));
}
LogLevel SystemLog::minimumLevel() {
    return static_cast<LogLevel>(gMinimum.load());
}

void SystemLog::write(LogLevel level, std::string_view message) const {
    // With the minimum at error (3), a notice (2) stops here. Relaxed order suffices, as no other
    // data depends on the level.
    if (static_cast<int>(level) < gMinimum.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(logMutex());
    // Recording under the lock keeps the capture alive: its destructor needs the same lock to
    // unhook itself.
    if (gCapture) {
        gCapture->record(LogLine{subsystem_, category_, level, std::string(message)});
        return;
    }
    // openlog keeps the ident pointer, so every ident ever used stays alive
    // here; never destroyed, since threads still running at exit may log.
    static auto& idents = *new std::set<std::string>;
    // Set nodes never move, so this pointer stays valid as idents are added; openlog runs again
    // only when the subsystem changes.
    static const std::string* currentIdent = nullptr;
    if (!currentIdent || *currentIdent != subsystem_) {
        currentIdent = &*idents.insert(subsystem_).first;
        ::openlog(currentIdent->c_str(), LOG_PID, LOG_USER);
    }
    // The copy also supplies the terminating null that a string_view may lack.
    const std::string text = "[" + category_ + "] " + std::string(message);
    ::syslog(syslogPriority(level), "%s", text.c_str());
}

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    std::lock_guard lock(logMutex());
    previous_ = gCapture;
    gCapture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(logMutex());
    // Captures should end newest first, so that each hands the lines back to the one it displaced.
    if (gCapture == this) gCapture = previous_;
}

void LogCapture::record(LogLine line) {
    std::lock_guard lock(state_->mutex);
    state_->lines.push_back(std::move(line));
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

// Looks at the message text only, not at subsystem or category.
bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& l : state_->lines)
        if (l.message.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace qv
