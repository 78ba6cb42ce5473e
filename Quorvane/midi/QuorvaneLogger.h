// QuorvaneLogger: the text debug log. Each launch starts the file afresh with
// one header line; log() accepts messages and writes nothing, so the file holds
// only that header.
//
// The file sits in the user's logs folder (defaultPath()), created with
// no-follow and exclusive creation (mode 0600), and an existing entry is removed
// only when it is our own regular file. When that fails the logger keeps no handle.
#pragma once

#include <string>
#include <string_view>

#include "platform/paths/UniqueFd.h"
#include "platform/runtime/SerialQueue.h"

namespace qv {

class QuorvaneLogger {
public:
    // <logs folder>/debug.log; empty when there is no logs folder.
    static std::string defaultPath();

    // The process's logger over defaultPath(), made on first use.
    static QuorvaneLogger& shared();

    explicit QuorvaneLogger(std::string path);
    QuorvaneLogger(const QuorvaneLogger&) = delete;
    QuorvaneLogger& operator=(const QuorvaneLogger&) = delete;

    // Accepts a message and discards it. Any thread.
    void log(std::string_view message) const;
    bool verbosePacketLogging() const { return verbosePacketLogging_; }

    bool hasFileHandle() const { return fileHandle_.valid(); }
    const std::string& path() const { return logURL_; }

    // "=== Quorvane MIDI Debug Log — 2025-01-02 03:04:05 +0000 ===\n"
    static std::string headerLine(double unixSeconds);

private:
    std::string logURL_;
    paths::UniqueFd fileHandle_;
    bool verbosePacketLogging_ = false;  // nothing turns it on
    runtime::SerialQueue queue_;
};

}  // namespace qv
