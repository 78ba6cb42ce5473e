/*
 * Turns each message into one timestamped line and hands it to a log file object obtained by path.
 * The constructor sets the size limit before this object appends anything.
 */
#include "Quorvane/monitor/view/ScrollLog.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/log/AppendOnlyLogFile.h"
#include "platform/paths/Paths.h"

namespace qv {

ScrollLog& ScrollLog::shared() {
    static ScrollLog log(paths::userLogFile(kFileName));
    return log;
}

ScrollLog::ScrollLog(const std::string& path) : file_(AppendOnlyLogFile::shared(path)) {
    file_->setMaxBytes(kMaxBytes);
}

void ScrollLog::append(std::string_view message) const {
    // The whole line is built first, so time, message and newline reach the file in a single
    // append.
    std::string line = "[" + timestampNow() + "] ";
    line.append(message);
    line.push_back('\n');
    file_->append(line);
}

std::string ScrollLog::timestampNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d +0000", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string ScrollLog::number(double value) {
    char text[64];
    // to_chars writes no terminating null, so the string must end at result.ptr. The shortest form
    // of a double fits well within 64 characters.
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";  // "640" reads "640.0"; inf and nan stay
    return out;
}

}  // namespace qv
