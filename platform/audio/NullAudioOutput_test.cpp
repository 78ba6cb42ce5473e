/*
 * Checks the playback queue directly, on the test's own thread, and then through NullAudioOutput
 * with its real playback thread. The threaded tests call waitUntilIdle() before reading results,
 * so they depend on no sleeps or timing.
 */
#include "platform/audio/NullAudioOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace qv::audio {
namespace {

// Each sample differs from its neighbour by 0.001, so a sample's value tells which buffer and
// position it came from.
std::shared_ptr<const PCMBuffer> ramp(std::size_t frames, float start) {
    PCMBuffer b;
    for (std::size_t i = 0; i < frames; ++i) b.samples.push_back(start + static_cast<float>(i) * 0.001f);
    return std::make_shared<const PCMBuffer>(std::move(b));
}

TEST(PlaybackQueueTest, RendersBuffersBackToBackAcrossPeriodsThenSilence) {
    PlaybackQueue q;
    q.schedule(ramp(3, 0.1f));
    q.schedule(nullptr);
    q.schedule(std::make_shared<const PCMBuffer>());
    q.schedule(ramp(4, 0.5f));
    // 3 + 4 frames: the null and the empty buffer add nothing.
    EXPECT_EQ(q.pendingFrames(), 7u);

    // Prefilled with 9 so that the zeros expected later must have been written by render().
    std::vector<float> period(5, 9.0f);
    EXPECT_EQ(q.render(period), 5u);
    EXPECT_FLOAT_EQ(period[2], 0.102f);
    EXPECT_FLOAT_EQ(period[3], 0.5f);
    // The first period took all 3 frames of the first ramp and 2 of the second, so 2 remain: 0.502
    // and 0.503, followed by three samples of silence.
    EXPECT_EQ(q.render(period), 2u);
    EXPECT_FLOAT_EQ(period[1], 0.503f);
    EXPECT_EQ(period[2], 0.0f);
    EXPECT_EQ(period[4], 0.0f);
    EXPECT_EQ(q.pendingFrames(), 0u);
}

TEST(PlaybackQueueTest, VolumeScalesAndIsHeldToFullScale) {
    struct Case {
        float set;
        float expected;
    };
    for (const Case c :
         {Case{0.5f, 0.5f}, Case{1.5f, 1.0f}, Case{-2.0f, 0.0f}, Case{NAN, 0.0f}, Case{INFINITY, 1.0f}}) {
        PlaybackQueue q;
        q.setVolume(c.set);
        EXPECT_EQ(q.volume(), c.expected) << c.set;
        q.schedule(std::make_shared<const PCMBuffer>(PCMBuffer{{0.8f}}));
        std::vector<float> out(1);
        (void)q.render(out);
        EXPECT_FLOAT_EQ(out[0], 0.8f * c.expected) << c.set;
    }
}

TEST(NullAudioOutputTest, PlaysWhatIsScheduledAndStopDropsTheQueue) {
    NullAudioOutput out;
    out.schedule(ramp(300, 0.0f));  // queued before start: plays once started
    ASSERT_TRUE(out.start().ok());
    out.setVolume(0.5f);
    out.schedule(ramp(1000, 0.2f));
    out.waitUntilIdle();
    const auto played = out.played();
    ASSERT_EQ(played.size(), 1300u);
    EXPECT_EQ(out.framesRendered(), 1300u);
    // The last sample of the second ramp, which was queued after the volume change and so must be
    // halved. The first 300 samples are not checked for level, because the thread may have
    // rendered them before or after setVolume().
    EXPECT_FLOAT_EQ(played[300 + 999], 0.5f * (0.2f + 0.999f));
    out.stop();
    // Nothing renders while stopped, so these 10 frames must not raise the count.
    out.schedule(ramp(10, 0.0f));
    out.stop();  // second stop is harmless
    EXPECT_EQ(out.framesRendered(), 1300u);
}

TEST(NullAudioOutputTest, ScheduleFromAnotherThreadWhilePlaying) {
    NullAudioOutput out(0);
    ASSERT_TRUE(out.start().ok());
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) out.schedule(ramp(37, 0.0f));
    });
    // Joined before waiting, since the queue can be empty for a moment between two schedule()
    // calls and the wait would then end too early.
    producer.join();
    out.waitUntilIdle();
    EXPECT_EQ(out.framesRendered(), 200u * 37u);
    EXPECT_TRUE(out.played().empty());  // capture limit 0 keeps nothing
}

TEST(NullAudioOutputTest, FailsOneStartWhenToldAndRoutesOnlyToListedDevices) {
    NullAudioOutput out;
    out.failNextStart("no device");
    const Status failed = out.start();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "no device");
    EXPECT_FALSE(out.isRunning());
    // The requested failure was used up by the first attempt, so this one starts the thread.
    EXPECT_TRUE(out.start().ok());
    EXPECT_TRUE(out.isRunning());

    int changes = 0;
    // The subscription has to be held: destroying it would end the observation.
    auto sub = out.observeDeviceChanges([&] { ++changes; });
    out.setDevices({{7, "a", "A", 1}});
    EXPECT_EQ(changes, 1);
    // Only id 7 is listed, so 8 is refused and the current device stays unset.
    EXPECT_FALSE(out.setOutputDevice(8).ok());
    EXPECT_EQ(out.currentDevice(), std::nullopt);
    EXPECT_TRUE(out.setOutputDevice(7).ok());
    EXPECT_EQ(out.currentDevice(), 7u);
    out.setDeviceQueryFails(true);
    EXPECT_FALSE(out.outputDevices().ok());
}

}  // namespace
}  // namespace qv::audio
