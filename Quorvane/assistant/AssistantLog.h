// AssistantLog: ai.log, the plain-text record of every assistant request.
// Lines are "[YYYY-MM-DDTHH:MM:SSZ] text" and only ever appended; the file
// grows without limit. Writing never fails a request: every failure is
// ignored.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AssistantLog {
public:
    // "ai.log" in the logs folder, worked out once per process; the folder is
    // created (0700) then. None when no home folder is known.
    static const std::optional<std::string>& logFileURL();

    // Creates an empty log (0600) when nothing is at `path`.
    static void ensureExists(const std::string& path);
    // Appends one line stamped with `now`. The file is opened without
    // following a symbolic link and written only when it is a regular file of
    // ours; otherwise the line replaces whatever is there, atomically.
    static void appendLine(const std::string& path, std::string_view text, std::time_t now);
    static void appendLine(const std::string& path, std::string_view text);

    // The UTC time stamp, "2026-01-31T23:59:07Z".
    static std::string timestamp(std::time_t time);
};

}  // namespace qv
