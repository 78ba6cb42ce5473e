// SystemLog: the system log, written through syslog(3) with the subsystem as
// ident and the category in front of each message. Lines below the process-wide
// minimum level are dropped. Tests install a LogCapture to record lines instead.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class LogLevel { debug = 0, info = 1, notice = 2, error = 3, fault = 4 };

struct LogLine {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category);

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void fault(std::string_view message) const { write(LogLevel::fault, message); }
    void write(LogLevel level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Process-wide; the default is info.
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();

private:
    std::string subsystem_;
    std::string category_;
};

// While one exists, lines that pass the level go to it instead of syslog.
// Captures nest: the newest one receives. Thread-safe.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    bool contains(std::string_view fragment) const;

private:
    friend class SystemLog;
    void record(LogLine line);
    struct State;
    std::unique_ptr<State> state_;
    LogCapture* previous_;
};

}  // namespace qv
