// The intake trace's line per message kind, and its dormant queue.
#include "Quorvane/monitor/ActivityIntakeLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "QuorvaneCore/Messages.h"
#include "platform/runtime/SerialQueue.h"

namespace qv {
namespace {

TEST(ActivityIntakeLogTest, EachClassHasItsLine) {
    using Common = SystemCommonType;
    // The two SysEx rows differ only in the flag, and the closing F7 appears only when it is true.
    // ValueUpdateMessage has no branch of its own in line(), so it shows the fallback with its
    // status byte, 00.
    const std::vector<std::pair<MessagePtr, std::string>> cases{
        {VoiceMessage::create(1, 0x90, 0x3C, 0x64), "V:90:3C:64"},
        {SystemExclusiveMessage::create(1, {0x7E, 0x7F}, true), "X:F0:7E:7F:F7"},
        {SystemExclusiveMessage::create(1, {0x7E, 0x7F}, false), "X:F0:7E:7F"},
        {SystemCommonMessage::create(1, 0xF2, Common::songPositionPointer, 0x10, 0x02), "C:F2:10:02"},
        {SystemCommonMessage::create(1, 0xF6, Common::tuneRequest, std::nullopt, std::nullopt), "C:F6:--:--"},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::stop), "R:FC"},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::activeSense), "R:FE"},
        {NRPNMessage::create(1, 0, 8192, {}, true, 1), "N:1:0:8192:1"},
        {NRPNMessage::create(16, 1000, 5, {}, false, 1), "N:16:1000:5:0"},
        {InvalidMessage::create(1, {0xF4, 0x01}), "I:F4:01"},
        {InvalidMessage::create(1, {}), "I:"},
        {ValueUpdateMessage::create(1, 0.5, "LFO"), "?:00"},
    };
    for (const auto& [message, line] : cases) EXPECT_EQ(ActivityIntakeLog::line(*message), line);
}

TEST(ActivityIntakeLogTest, PushesReturnWhileTheQueueIsBusyAndEveryLineIsDroppedThereInOrder) {
    auto& queue = ActivityIntakeLog::queue();
    EXPECT_EQ(queue.label(), "com.quorvane.activity-hook");
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    // Holds the serial queue until open is set, so the pushes below can only pile up behind it.
    // The block refers to locals of this test and must finish before they go away.
    queue.async([&] {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate also covers open being set before this block starts to wait.
        released.wait(hold, [&] { return open; });
    });

    // The count covers the whole process, so the test measures from a baseline and not from zero.
    const auto before = ActivityIntakeLog::droppedLineCount();
    for (int i = 0; i < 1000; ++i) {
        ActivityIntakeLog::pushMessage(*VoiceMessage::create(1, 0x90, static_cast<std::uint8_t>(i % 128), 1));
    }
    // Every push has returned although the queue has not run one of them.
    EXPECT_EQ(ActivityIntakeLog::droppedLineCount(), before);
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
    }
    released.notify_all();
    // An empty block runs after everything queued earlier, so once sync returns all 1000 lines
    // have been dropped.
    queue.sync([] {});
    EXPECT_EQ(ActivityIntakeLog::droppedLineCount(), before + 1000);
    // The last push has i = 999, and 999 % 128 is 103, or 67 in hex. Finding it here shows that
    // the lines ran in order.
    EXPECT_EQ(ActivityIntakeLog::lastDroppedText(), "[ActivityHook] pushMessage: fileHandle is NIL! msg=V:90:67:01");
}

}  // namespace
}  // namespace qv
