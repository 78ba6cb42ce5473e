/*
 * Runs the default metronome against the shared click player on a null audio output, stepping the
 * main run loop by hand and reading the player's state before and after.
 */
#include "Quorvane/processors/sequencers/LooperMetronome.h"

#include <gtest/gtest.h>

#include "Quorvane/audio/ClickAudioEngine.h"
#include "platform/audio/NullAudioOutput.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

// The default seam only posts: the click player changes when the main run
// loop runs the jobs, never on the calling thread.
TEST(LooperMetronome, PostsEveryJobToTheMainThreadsClickPlayer) {
    ASSERT_TRUE(runtime::RunLoop::isMainThread());
    ClickAudioEngine::installShared(std::make_shared<audio::NullAudioOutput>(0));
    auto& player = ClickAudioEngine::shared();
    const auto metronome = LooperMetronome::mainThread();

    metronome->applyMetronomeSettings(0.25f, std::string("none-such"));
    metronome->setMetronomeEnabled(true);
    EXPECT_EQ(player.activeConsumers(), 0);
    runtime::RunLoop::main()->performDue();
    EXPECT_EQ(player.volume(), 0.25f);
    EXPECT_EQ(player.selectedDeviceUID(), std::optional<std::string>("none-such"));
    EXPECT_EQ(player.activeConsumers(), 1);
    EXPECT_TRUE(player.isRunning());

    metronome->playClick(true, 0.5f, std::nullopt);
    // Both jobs run in the one pass below, in which the click sets the volume to 0.5 and the
    // release takes the consumers from 1 to 0, which stops the player.
    metronome->releaseMetronome();
    runtime::RunLoop::main()->performDue();
    EXPECT_EQ(player.volume(), 0.5f);
    EXPECT_EQ(player.activeConsumers(), 0);
    EXPECT_FALSE(player.isRunning());
    // The player is shared across the process, so a fresh one is installed for whatever runs next.
    ClickAudioEngine::installShared(std::make_shared<audio::NullAudioOutput>(0));
}

}  // namespace
}  // namespace qv
