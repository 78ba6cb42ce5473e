/*
 * Checks the level filter and the nesting of captures by logging through one SystemLog and
 * comparing what each LogCapture recorded.
 */
#include "platform/log/SystemLog.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(SystemLog, CaptureRecordsLinesAtOrAboveTheMinimumLevel) {
    LogCapture capture;
    SystemLog log("com.velmorra.quorvane.core", "Dashboard");
    EXPECT_EQ(SystemLog::minimumLevel(), LogLevel::info);
    log.debug("hidden");
    log.info("shown");
    SystemLog::setMinimumLevel(LogLevel::error);
    log.notice("hidden too");
    log.error("failed");
    // The level is process-wide, so it is put back for the lines below and for later tests.
    SystemLog::setMinimumLevel(LogLevel::info);
    EXPECT_EQ(capture.lines(),
              (std::vector<LogLine>{{"com.velmorra.quorvane.core", "Dashboard", LogLevel::info, "shown"},
                                    {"com.velmorra.quorvane.core", "Dashboard", LogLevel::error, "failed"}}));
    {
        LogCapture inner;
        log.info("inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    log.info("outer again");
    // The nested capture took that line alone; nothing is passed on to the outer one.
    EXPECT_FALSE(capture.contains("inner"));
    EXPECT_TRUE(capture.contains("outer again"));
}

}  // namespace
}  // namespace qv
