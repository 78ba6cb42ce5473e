#include "Quorvane/processors/notes/LatchProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Quorvane/processors/testing/NoteToolHarness.h"

namespace qv {
namespace {

using testing::empty;
using testing::Events;
using testing::evt;

// Note-offs go out in no particular order: compare them sorted, flags apart.
Events sortedBytes(Events events) {
    for (auto& e : events) e.isLast = false;
    std::sort(events.begin(), events.end(), [](const MIDIEvent& a, const MIDIEvent& b) { return a.bytes < b.bytes; });
    return events;
}

TEST(LatchTest, ToggleModeReleasesOnTheSecondPress) {
    testing::NoteToolHarness<LatchProcessor> h;
    EXPECT_EQ(h.send(evt(0x90, 60, 100, false)), Events{evt(0x90, 60, 100, false)});
    EXPECT_EQ(h.send(evt(0x80, 60, 64, false)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x90, 60, 0, false)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x90, 60, 90, false)), Events{evt(0x80, 60, 0, false)});
    EXPECT_EQ(h.tool->heldCount(), 0u);
    EXPECT_EQ(h.send(evt(0x90, 60, 90)), Events{evt(0x90, 60, 90)});
    // The same note on another channel is a latch of its own.
    EXPECT_EQ(h.send(evt(0x93, 60, 90)), Events{evt(0x93, 60, 90)});
    EXPECT_EQ(h.send(evt(0x93, 60, 90)), Events{evt(0x83, 60, 0)});
    EXPECT_EQ(h.tool->heldCount(), 1u);
}

// Struck again without toggling, a latched note ends and sounds anew: one
// latch never holds two note-ons it would end with one note-off.
TEST(LatchTest, WithoutToggleARepeatedNoteOnEndsTheLatchedNoteAndSoundsAgain) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.tool->setConfiguration({false, false});
    EXPECT_EQ(h.send(evt(0x90, 60, 100)), Events{evt(0x90, 60, 100)});
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{empty()});
    EXPECT_EQ(h.send(evt(0x90, 60, 50)), (Events{evt(0x80, 60, 0, false), evt(0x90, 60, 50)}));
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{empty()});
    EXPECT_EQ(h.tool->heldCount(), 1u);
    EXPECT_EQ(h.send(evt(0xB0, 123, 0)), Events{evt(0x80, 60, 0)});
}

// A note that passed the switched-off node was never latched: its note-off,
// which comes once the node is on again, ends it.
TEST(LatchTest, ANoteThatPassedWhileOffEndsByItsNoteOff) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.tool->setEnabled(false);
    EXPECT_EQ(h.send(evt(0x90, 60, 100)), Events{evt(0x90, 60, 100)});
    h.tool->setEnabled(true);
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{evt(0x80, 60, 0)});
    EXPECT_EQ(h.send(evt(0x80, 60, 0)), Events{empty()});
}

// Switching the node ends what it latched (the engine cuts those notes): the
// next press of such a key sounds, and latches, rather than only unlatching.
TEST(LatchTest, ASwitchForgetsTheLatchedNotesSoTheNextPressSounds) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.send(evt(0x90, 60, 100));
    h.send(evt(0x80, 60, 0));
    h.tool->setEnabled(false);
    h.tool->setEnabled(true);
    EXPECT_EQ(h.tool->heldCount(), 0u);
    EXPECT_EQ(h.send(evt(0x90, 60, 90)), Events{evt(0x90, 60, 90)});
    EXPECT_EQ(h.send(evt(0x90, 60, 90)), Events{evt(0x80, 60, 0)});
}

TEST(LatchTest, ExclusiveModeReleasesEverythingBeforeANewNote) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.tool->setConfiguration({false, true});
    EXPECT_EQ(h.send(evt(0x90, 60, 1)), (Events{empty(), evt(0x90, 60, 1)}));
    h.tool->setConfiguration({false, false});
    h.send(evt(0x90, 64, 1));
    h.tool->setConfiguration({false, true});
    const Events out = h.send(evt(0x90, 67, 1));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].isLast);
    EXPECT_FALSE(out[1].isLast);
    EXPECT_EQ(sortedBytes({out[0], out[1]}), sortedBytes({evt(0x80, 60, 0), evt(0x80, 64, 0)}));
    EXPECT_EQ(out[2], evt(0x90, 67, 1));
    EXPECT_EQ(h.tool->heldCount(), 1u);

    // Toggle wins over exclusive for the latched key itself.
    h.tool->setConfiguration({true, true});
    EXPECT_EQ(h.send(evt(0x90, 67, 1)), Events{evt(0x80, 67, 0)});
    EXPECT_EQ(h.tool->heldCount(), 0u);
}

TEST(LatchTest, AllNotesOffReleasesEveryChannelAndIsConsumed) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.send(evt(0x90, 60, 1));
    h.send(evt(0x90, 62, 1));
    h.send(evt(0x91, 60, 1));
    const Events out = h.send(evt(0xB4, 123, 0, true));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].isLast);
    EXPECT_FALSE(out[1].isLast);
    EXPECT_TRUE(out[2].isLast);
    EXPECT_EQ(sortedBytes(out), sortedBytes({evt(0x80, 60, 0), evt(0x80, 62, 0), evt(0x81, 60, 0)}));
    EXPECT_EQ(h.send(evt(0xB0, 123, 0, false)), Events{empty()});

    for (const auto& e : {MIDIEvent::shortMessage(0xB0, 123, 0, 2, 1, true), evt(0xB0, 64, 127), evt(0xE0, 0, 64),
                          MIDIEvent::shortMessage(0xF8, 0, 0, 1, 3, true)})
        EXPECT_EQ(h.send(e), Events{e});
}

TEST(LatchTest, ResetAndImportsKeepSilent) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.send(evt(0x90, 60, 1));
    h.import(R"({"toggleMode":false,"exclusiveMode":true})");
    EXPECT_EQ(h.tool->configuration(), (LatchProcessorConfig{false, true}));
    EXPECT_EQ(h.tool->heldCount(), 1u);
    h.import(R"({"toggleMode":true})");  // refused: a key missing
    EXPECT_EQ(h.exported(), R"({"toggleMode":false,"exclusiveMode":true})");
    h.tool->reset();
    EXPECT_EQ(h.tool->heldCount(), 0u);
    EXPECT_EQ(h.send(evt(0xB0, 123, 0)), Events{empty()});
}

TEST(LatchTest, EveryKeyCanBeLatchedAndReleased) {
    testing::NoteToolHarness<LatchProcessor> h;
    h.tool->setConfiguration({false, false});
    for (int status = 0x90; status <= 0x9F; ++status)
        for (int note = 0; note < 256; ++note)  // malformed note bytes too
            h.send(evt(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(note), 1));
    EXPECT_EQ(h.tool->heldCount(), 16u * 128u);  // a malformed note byte is its low seven bits
    EXPECT_EQ(h.send(evt(0xB0, 123, 0)).size(), 16u * 128u);
    EXPECT_EQ(h.tool->heldCount(), 0u);
}

}  // namespace
}  // namespace qv
