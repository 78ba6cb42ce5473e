/*
 * Runs the click player over a NullAudioOutput and checks what that output reports: whether it
 * runs, how many starts it saw, which device and volume it was given and which samples it
 * rendered. The test and the engine hold the same output, so a test can also play the system's
 * part by changing the device list or arranging a failed start. Clicks reach the output as queued
 * buffers, so samples are read only after the output has gone idle. Each test gets a new engine of
 * its own and leaves the shared instance alone.
 */
#include "Quorvane/audio/ClickAudioEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "platform/audio/NullAudioOutput.h"

namespace qv {
namespace {

using audio::NullAudioOutput;
using audio::OutputDeviceInfo;

class ClickAudioEngineTest : public testing::Test {
protected:
    // Declared before the engine because members are built in this order and the engine's
    // constructor needs the output.
    std::shared_ptr<NullAudioOutput> out = std::make_shared<NullAudioOutput>();
    std::unique_ptr<ClickAudioEngine> engine = std::make_unique<ClickAudioEngine>(out);

    // Waits until the queue has been rendered; reading earlier could return only part of a click.
    std::vector<float> played() {
        out->waitUntilIdle();
        return out->played();
    }
};

// The reference sample, worked out in double at 44100 frames per second. The envelope falls by a
// factor of e every 220.5 frames, so frame 441 (10 ms) is scaled by exp(-2), about 0.135.
double clickSample(double frequency, int i) {
    return std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0) * std::exp(-200.0 * i / 44100.0);
}

TEST_F(ClickAudioEngineTest, ClicksAreDecayingSinesOf882Frames) {
    struct Case {
        const char* name;
        std::shared_ptr<const audio::PCMBuffer> buffer;
        double frequency;
    };
    for (const Case& c :
         {Case{"accent", engine->accentBuffer(), 1800.0}, Case{"regular", engine->regularBuffer(), 1000.0}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.buffer);
        // 882 frames are 20 ms at 44100 Hz.
        ASSERT_EQ(c.buffer->frameLength(), 882u);
        // Frame 0 pins the starting phase and 881 is the last frame. The tolerance leaves room for
        // rounding, as the buffer holds floats and the reference is in double.
        for (int i : {0, 1, 7, 100, 441, 881})
            EXPECT_NEAR(c.buffer->samples[i], clickSample(c.frequency, i), 2e-5) << i;
    }
    // The envelope ends near 1.8 % of its start.
    EXPECT_NEAR(std::exp(-200.0f * 881.0f / 44100.0f), 0.0183, 1e-3);
    EXPECT_EQ(ClickAudioEngine::makeClickBuffer(1000.0f, 0.0f), nullptr);
    // NaN compares false with everything, so a check for "zero or less" alone would not catch it.
    EXPECT_EQ(ClickAudioEngine::makeClickBuffer(1000.0f, NAN), nullptr);
}

TEST_F(ClickAudioEngineTest, FirstConsumerStartsLastStopsAndCountNeverGoesNegative) {
    std::vector<bool> runningSeen;
    // The subscription must outlive the calls below, so it is held in a variable for the whole
    // test.
    auto sub = engine->isRunningProperty().subscribe([&](bool r) { runningSeen.push_back(r); });
    EXPECT_FALSE(engine->isRunning());

    engine->addConsumer();
    engine->addConsumer();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(out->isRunning());
    // The second consumer only raises the count; the output is not started again.
    EXPECT_EQ(out->startCount(), 1);
    EXPECT_EQ(engine->activeConsumers(), 2);

    engine->removeConsumer();
    EXPECT_TRUE(engine->isRunning());
    engine->removeConsumer();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(out->isRunning());
    // One removal too many is ignored. A count of -1 would bring the next addConsumer only to 0,
    // and the output would look unneeded.
    engine->removeConsumer();
    EXPECT_EQ(engine->activeConsumers(), 0);
    // Two notices for five calls: observers hear only changes, not the initial false, the second
    // add or the surplus removal.
    EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));

    // The metronome jobs are the same counting.
    engine->setMetronomeEnabled(true);
    EXPECT_TRUE(engine->isRunning());
    engine->releaseMetronome();
    EXPECT_FALSE(engine->isRunning());
    // releaseMetronome has already given back the one consumer, so switching off afterwards must
    // not subtract again.
    engine->setMetronomeEnabled(false);
    EXPECT_EQ(engine->activeConsumers(), 0);
}

TEST_F(ClickAudioEngineTest, ClickWhileStoppedStartsAndPlaysAfterLeadInSilence) {
    // No consumer was added beforehand: the click itself counts one and starts the output.
    engine->playClick(true, 0.5f, std::nullopt);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->activeConsumers(), 1);
    engine->playClick(false, 0.5f, std::nullopt);  // running: no further consumer
    EXPECT_EQ(engine->activeConsumers(), 1);

    const auto samples = played();
    // 256 frames of lead-in silence, then the accent and the regular click: 256 + 882 + 882 =
    // 2020. The silence comes once per start, not once per click.
    ASSERT_EQ(samples.size(), 256u + 882u + 882u);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    // Queued clicks play one after the other, at the volume of the request.
    for (int i : {1, 50, 881}) {
        // Frame 0 is left out because a sine from phase 0 is zero there and would match at any
        // volume.
        EXPECT_FLOAT_EQ(samples[256 + i], 0.5f * engine->accentBuffer()->samples[i]);
        EXPECT_FLOAT_EQ(samples[256 + 882 + i], 0.5f * engine->regularBuffer()->samples[i]);
    }
    EXPECT_EQ(out->framesRendered(), 256u + 2 * 882u);
}

TEST_F(ClickAudioEngineTest, FailedStartIsRetriedByTheNextClickWithoutCountingAgain) {
    // Makes only the next start fail, so each failure in this test has to be arranged anew.
    out->failNextStart("device vanished");
    testing::internal::CaptureStdout();
    engine->setMetronomeEnabled(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ClickAudioEngine] Failed to start: device vanished\n");
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->activeConsumers(), 1);  // the looper still wants it

    out->failNextStart("still gone");
    testing::internal::CaptureStdout();
    engine->playClick(false, 0.8f, std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ClickAudioEngine] Failed to start: still gone\n");
    // The click retried the start but saw the consumer already counted, so the count stays at 1
    // and a single disable can bring it to 0.
    EXPECT_EQ(engine->activeConsumers(), 1);

    engine->playClick(true, 0.8f, std::nullopt);
    EXPECT_TRUE(engine->isRunning());
    // Failed attempts count too: two failures and one success.
    EXPECT_EQ(out->startCount(), 3);
    EXPECT_EQ(engine->activeConsumers(), 1);
    // One click's worth of samples: the click whose start failed was dropped, not kept for later.
    EXPECT_EQ(played().size(), 256u + 882u);

    // Disabling the metronome balances the one consumer and stops the output.
    engine->setMetronomeEnabled(false);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->activeConsumers(), 0);
}

TEST_F(ClickAudioEngineTest, FailedStartIsRetriedByTheNextConsumer) {
    out->failNextStart("busy");
    testing::internal::CaptureStdout();
    engine->addConsumer();
    (void)testing::internal::GetCapturedStdout();
    // The count goes from 1 to 2 here, so starting only on the step from 0 to 1 would leave the
    // output stopped.
    engine->addConsumer();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->activeConsumers(), 2);
    engine->removeConsumer();
    engine->removeConsumer();
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(ClickAudioEngineTest, RoutingGoesOnlyToListedDevices) {
    out->setDevices({{11, "hw:A", "Card A", 1}, {22, "hw:B", "Card B", 1}});

    engine->applyOutputDevice("hw:missing");
    EXPECT_EQ(out->currentDevice(), std::nullopt);
    engine->setSelectedDeviceUID("hw:B");  // remembered only
    EXPECT_EQ(out->currentDevice(), std::nullopt);
    engine->applyMetronomeSettings(0.8f, "hw:B");  // stopped: not applied yet
    EXPECT_EQ(out->currentDevice(), std::nullopt);

    engine->addConsumer();  // start applies the selection
    // The uid "hw:B" is looked up in the device list and the output receives that entry's numeric
    // id, 22.
    EXPECT_EQ(out->currentDevice(), 22u);
    engine->applyMetronomeSettings(0.8f, "hw:A");
    EXPECT_EQ(out->currentDevice(), 11u);
    engine->applyMetronomeSettings(0.8f, "hw:missing");
    EXPECT_EQ(out->currentDevice(), 11u);
    // The unknown uid is remembered as the choice although the output stays on device 11.
    EXPECT_EQ(engine->selectedDeviceUID(), "hw:missing");
    engine->applyMetronomeSettings(0.8f, std::nullopt);
    EXPECT_EQ(engine->selectedDeviceUID(), std::nullopt);
    // Clearing the choice does not move a running output; it stays where it was last routed.
    EXPECT_EQ(out->currentDevice(), 11u);
}

TEST_F(ClickAudioEngineTest, VolumeIsMirroredIntoTheOutput) {
    EXPECT_FLOAT_EQ(out->volume(), 0.8f);
    int told = 0;
    auto sub = engine->volumeProperty().subscribe([&](float) { ++told; });
    engine->setVolume(0.3f);
    EXPECT_FLOAT_EQ(out->volume(), 0.3f);
    // Changes the output behind the engine's back, so that the next call shows whether an equal
    // volume is still passed on.
    out->setVolume(1.0f);
    engine->setVolume(0.3f);  // unchanged value: no notice, but mirrored again
    EXPECT_FLOAT_EQ(out->volume(), 0.3f);
    EXPECT_EQ(told, 1);
    engine->playClick(false, 0.6f, std::nullopt);
    EXPECT_FLOAT_EQ(engine->volume(), 0.6f);
    EXPECT_FLOAT_EQ(out->volume(), 0.6f);
}

TEST_F(ClickAudioEngineTest, DeviceListObserversAreToldOnlyOfChanges) {
    EXPECT_TRUE(engine->availableDevices().empty());
    int told = 0;
    auto sub = engine->availableDevicesProperty().subscribe([&](const auto&) { ++told; });

    const std::vector<OutputDeviceInfo> listed = {
        {1, "hw:A", "Card A", 1}, {2, "hw:In", "Input only", 0}, {3, "", "No uid", 1}, {4, "hw:C", "", 1}};
    out->setDevices(listed);
    // Only the first of the four is listed: the others have a zero last field, an empty uid or an
    // empty name.
    EXPECT_EQ(engine->availableDevices(), (std::vector<AudioOutputDevice>{{1, "hw:A", "Card A"}}));
    EXPECT_EQ(told, 1);

    out->setDevices(listed);  // the system reports, nothing changed
    EXPECT_EQ(told, 1);

    // Has to be set before setDevices, since that call is what makes the engine query the list
    // again.
    out->setDeviceQueryFails(true);
    out->setDevices({});
    EXPECT_EQ(engine->availableDevices().size(), 1u);  // a failed query keeps the list
    EXPECT_EQ(told, 1);

    out->setDeviceQueryFails(false);
    out->setDevices({});
    EXPECT_TRUE(engine->availableDevices().empty());
    EXPECT_EQ(told, 2);
    // No devices: clicks still go to the default output.
    engine->playClick(true, 0.8f, std::nullopt);
    EXPECT_EQ(played().size(), 256u + 882u);
}

TEST_F(ClickAudioEngineTest, DestroyingWhileRunningStopsTheOutput) {
    engine->addConsumer();
    engine.reset();
    EXPECT_FALSE(out->isRunning());
    // The test still holds the output, so this report arrives after the engine is gone and must
    // not reach it.
    out->setDevices({{1, "hw:A", "Card A", 1}});  // observer is gone
}

}  // namespace
}  // namespace qv
