// ScrollLog: the message table's always-on scroll log, one line per scrolling
// decision ("[<UTC time>] <message>"), in the user's logs folder (each user
// has their own). It is still written the careful way (platform/log/AppendOnlyLogFile): never through a
// link, only a regular file of this user, created 0600, the handle kept open,
// and a fresh file begun once it would pass 4 MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class AppendOnlyLogFile;

class ScrollLog {
public:
    static constexpr const char* kFileName = "activity_table_scroll.log";
    static constexpr std::uint64_t kMaxBytes = 4ULL * 1024 * 1024;

    // The process's log: kFileName in the user's logs folder (paths::userLogFile).
    static ScrollLog& shared();
    explicit ScrollLog(const std::string& path);

    // Appends "[time] message\n"; every failure is ignored.
    void append(std::string_view message) const;

    // The time stamp text: "2026-12-15 23:58:18.123 +0000" (UTC).
    static std::string timestampNow();
    // Shortest text that reads back as the same double; whole numbers keep ".0".
    static std::string number(double value);
    static const char* boolean(bool value) { return value ? "true" : "false"; }

private:
    std::shared_ptr<AppendOnlyLogFile> file_;
};

}  // namespace qv
