/*
 * Creates the debug log file when the logger is built and writes a single UTC header line to it. A
 * failed open leaves a logger without a handle that can still be called.
 */
#include "Quorvane/midi/QuorvaneLogger.h"

#include <cmath>
#include <ctime>
#include <span>

#include "platform/clock/HostClock.h"
#include "platform/paths/Paths.h"

namespace qv {

std::string QuorvaneLogger::defaultPath() {
    return paths::userLogFile("debug.log");
}

QuorvaneLogger& QuorvaneLogger::shared() {
    static QuorvaneLogger instance(defaultPath());
    return instance;
}

QuorvaneLogger::QuorvaneLogger(std::string path) : logURL_(std::move(path)), queue_("com.quorvane.logger") {
    // Nothing is reported on failure: start-up goes on without a debug log.
    if (auto fd = paths::createFreshNoFollow(logURL_, 0600)) fileHandle_ = std::move(*fd);
    if (!fileHandle_) return;
    const std::string header = headerLine(clock::wallClockNow());
    (void)paths::writeAll(fileHandle_.get(), std::span<const std::uint8_t>(
                                                 reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
}

void QuorvaneLogger::log(std::string_view) const {}

std::string QuorvaneLogger::headerLine(double unixSeconds) {
    // The range is tested before the cast because converting NaN, infinity or a number too large
    // for time_t is undefined; such input becomes 0. floor rounds towards the past, so -0.5 gives
    // -1.
    const std::time_t t = std::isfinite(unixSeconds) && std::fabs(unixSeconds) < 1e15
                              ? static_cast<std::time_t>(std::floor(unixSeconds))
                              : 0;
    std::tm tm{};
    // Stays in use if gmtime_r fails, so strftime never formats an unfilled tm.
    char date[64] = "1970-01-01 00:00:00 +0000";
    if (gmtime_r(&t, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return std::string("=== Quorvane MIDI Debug Log \u2014 ") + date + " ===\n";
}

}  // namespace qv
