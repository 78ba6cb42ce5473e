#include "Quorvane/processors/notes/MonophonicProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/notes/NoteToolsBTesting.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::off;
using testing::on;

// One step of a scripted performance: what goes in and every message that leaves for it.
struct Step {
    Bytes in;
    std::vector<Bytes> out;
};

void play(int mode, const std::vector<Step>& steps) {
    testing::ProcessorHarness h{std::make_shared<MonophonicProcessor>()};
    h.importJSON("{\"mode\":" + std::to_string(mode) + "}");
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(h.sendBytes(steps[i].in), steps[i].out) << "mode " << mode << " step " << i;
}

TEST(MonophonicTest, PrioritiesAndRetrigger) {
    // Last note: the newest press sounds; releasing it re-strikes the previous one with its velocity.
    play(0, {{on(60, 90), {on(60, 90)}},
             {on(64, 100), {off(60), on(64, 100)}},
             {off(64, 55), {off(64), on(60, 90)}},
             {off(60), {off(60)}}});
    // Lowest: a higher press leaves the sounding note alone.
    play(1, {{on(60, 90), {on(60, 90)}},
             {on(64, 100), {}},
             {on(55, 70), {off(60), on(55, 70)}},
             {off(64), {}},  // not sounding: only the batch end, which carries no bytes
             {off(55), {off(55), on(60, 90)}}});
    // Highest.
    play(2, {{on(60, 90), {on(60, 90)}},
             {on(64, 100), {off(60), on(64, 100)}},
             {on(62, 80), {}},
             {off(64), {off(64), on(62, 80)}},
             {off(62), {off(62), on(60, 90)}}});
    // Any other mode acts as last note.
    play(7, {{on(60), {on(60)}}, {on(64), {off(60), on(64)}}});
    // Each voice keeps its own channel; velocity 0 is a note-off and leaves as 0x8n.
    play(0, {{on(60, 90, 3), {on(60, 90, 3)}}, {{0x95, 60, 0}, {}}, {{0x93, 60, 0}, {off(60, 0, 3)}}});
    play(0, {{on(60, 90, 1), {on(60, 90, 1)}},
             {on(62, 80, 2), {off(60, 0, 1), on(62, 80, 2)}},
             {off(62, 0, 2), {off(62, 0, 2), on(60, 90, 1)}},
             {off(60, 0, 1), {off(60, 0, 1)}}});
    // The same key twice: struck again, and one note-off removes both presses.
    play(0, {{on(60), {on(60)}}, {on(60, 80), {off(60), on(60, 80)}}, {off(60), {off(60)}}, {off(60), {}}});
    // Never pressed.
    play(0, {{off(70), {}}});
}

TEST(MonophonicTest, SwallowedNoteOffsEndTheBatchAndOtherMessagesPass) {
    testing::ProcessorHarness h{std::make_shared<MonophonicProcessor>()};
    const auto out = h.send(MIDIEvent::fromBytes(off(70), 42, false));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], MIDIEvent::placeholder(42, true));

    h.send(on(60));
    const auto pair = h.send(MIDIEvent::fromBytes(on(64), 9, true));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_FALSE(pair[0].isLast);
    EXPECT_TRUE(pair[1].isLast);
    EXPECT_EQ(pair[0].timeStamp, 9u);

    for (const Bytes& b :
         {Bytes{0xB0, 1, 2}, Bytes{0xE0, 0, 64}, Bytes{0xF8}, Bytes{0xF0, 1, 2, 3, 0xF7}, Bytes{0x90, 60}})
        EXPECT_EQ(h.sendBytes(b), std::vector<Bytes>{b});
}

TEST(MonophonicTest, ResetForgetsWithoutNoteOffsAndImportKeepsTheVoice) {
    testing::ProcessorHarness h{std::make_shared<MonophonicProcessor>()};
    h.sendBytes(on(60));
    h.importJSON(R"({"mode":2})");
    EXPECT_TRUE(h.sendBytes(on(50)).empty()) << "held notes are not re-evaluated; 60 stays the highest";
    h.processor->reset();
    EXPECT_TRUE(h.sendBytes(off(60)).empty());
    for (const auto& text : testing::hostileJSON()) h.importJSON(text);
    EXPECT_EQ(h.exportJSON(), R"({"mode":2})");
}

}  // namespace
}  // namespace qv
