/*
 * Runs the ALSA output against the alsa-lib installed on the machine, without needing a sound
 * card. A PCM name that does not exist drives the failure and logging cases, and the "null" PCM
 * drives the real playback thread. Where a result depends on the machine, a test first finds out
 * what opens or is listed and then checks the matching outcome or skips.
 */
#include "platform/audio/AlsaAudioOutput.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/audio/AlsaLibErrors.h"
#include "platform/audio/AudioSystem.h"
#include "platform/clock/HostClock.h"
#include "platform/log/SystemLog.h"

namespace qv::audio {
namespace {

TEST(AlsaAudioOutputTest, ListsPcmDevicesWithStableIds) {
    auto first = AlsaAudioOutput::listDevices();
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto second = AlsaAudioOutput::listDevices();
    ASSERT_TRUE(second.ok());
    // Compares whole records in order, so reordering between two calls would fail as well.
    EXPECT_EQ(first.value(), second.value());
    for (const auto& d : first.value()) {
        EXPECT_FALSE(d.uid.empty());
        EXPECT_FALSE(d.name.empty());
        EXPECT_EQ(d.id, deviceIDForUID(d.uid));
        EXPECT_EQ(d.name.find('\n'), std::string::npos);
    }
}

TEST(AlsaAudioOutputTest, FailingOpenReportsTheDeviceAndStaysStopped) {
    AlsaAudioOutput out("quorvane_no_such_pcm");
    const Status started = out.start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("quorvane_no_such_pcm"), std::string::npos);
    EXPECT_FALSE(out.isRunning());
    // outputDevices() was never called, so the saved listing is empty and no id can match.
    EXPECT_FALSE(out.setOutputDevice(deviceIDForUID("not listed")).ok());
}

// alsa-lib's own complaint about the device reaches the log at debug level,
// not the terminal; the failed start says what went wrong.
TEST(AlsaAudioOutputTest, AlsaLibComplaintsGoToTheLogNotTheTerminal) {
    const LogLevel level = SystemLog::minimumLevel();
    // The handler drops messages while the minimum level is above debug.
    SystemLog::setMinimumLevel(LogLevel::debug);
    LogCapture capture;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(AlsaAudioOutput("quorvane_no_such_pcm").start().ok());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The level is static and would otherwise carry over into later tests.
    SystemLog::setMinimumLevel(level);
    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
    bool logged = false;
    for (const auto& line : capture.lines())
        logged |= line.category == "alsa-lib" && line.level == LogLevel::debug &&
                  line.message.find("Unknown PCM quorvane_no_such_pcm") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(AlsaAudioOutputTest, NullOutputTakesOverWhenTheDefaultDeviceDoesNotOpen) {
    // The temporary output is destroyed at the end of this statement, which closes the device
    // before chooseAudioOutput() tries it.
    const bool defaultOpens = AlsaAudioOutput("default").start().ok();
    const ChosenOutput chosen = chooseAudioOutput();
    ASSERT_TRUE(chosen.output);
    // Whichever was chosen comes back stopped; the trial start has been undone.
    EXPECT_FALSE(chosen.output->isRunning());
    if (defaultOpens) {
        EXPECT_EQ(chosen.kind, OutputKind::alsa);
    } else {
        EXPECT_EQ(chosen.kind, OutputKind::null);
        EXPECT_FALSE(chosen.fallbackReason.empty());
        EXPECT_TRUE(chosen.output->start().ok());
        chosen.output->stop();
    }
}

// ALSA's "null" PCM discards samples without a sound card, so the playback
// thread runs for real wherever alsa-lib is installed.
TEST(AlsaAudioOutputTest, PlaybackThreadFeedsTheDeviceAndDrainsTheQueue) {
    auto listed = AlsaAudioOutput::listDevices();
    ASSERT_TRUE(listed.ok());
    AlsaAudioOutput out;
    // The static listDevices() does not save its result; setOutputDevice() needs the one saved
    // here.
    ASSERT_TRUE(out.outputDevices().ok());
    bool hasNull = false;
    for (const auto& d : listed.value()) hasNull = hasNull || d.uid == "null";
    if (!hasNull) GTEST_SKIP() << "no null PCM in this ALSA configuration";
    ASSERT_TRUE(out.setOutputDevice(deviceIDForUID("null")).ok());
    EXPECT_EQ(out.pcmName(), "null");

    ASSERT_TRUE(out.start().ok());
    out.schedule(std::make_shared<const PCMBuffer>(PCMBuffer{std::vector<float>(2000, 0.25f)}));
    // Progress, not time: the null PCM takes periods as fast as they come.
    const auto giveUp = clock::hostTimeNow() + clock::secondsToHostTime(10.0);
    // Both conditions are needed: silent periods also count as written, and the queue can be empty
    // before its last period has been written. 2000 samples need at least eight periods of 256
    // frames.
    while ((out.pendingFrames() > 0 || out.framesWritten() < 2000) && clock::hostTimeNow() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(out.pendingFrames(), 0u);
    EXPECT_GE(out.framesWritten(), 2000u);
    EXPECT_FALSE(out.playbackFailed());

    // Moving to the same device while running keeps playing.
    EXPECT_TRUE(out.setOutputDevice(deviceIDForUID("null")).ok());
    out.stop();
    EXPECT_FALSE(out.isRunning());
}

}  // namespace
}  // namespace qv::audio
