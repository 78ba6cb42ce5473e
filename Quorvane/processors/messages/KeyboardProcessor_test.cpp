/*
 * Checks two note generators, one played by the keys of a drawn keyboard and one by computer key
 * codes. Each test builds a harness, feeds presses and releases straight to its processor and
 * compares what `take()` hands back; a later `take()` shows only what came out since the one
 * before. Configuration goes in as JSON through a shared helper, often between a press and its
 * release, because a release has to end what its press sounded and not what the new settings would
 * give.
 */
#include "Quorvane/processors/messages/KeyboardProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Quorvane/processors/messages/KeyboardInputProcessor.h"
#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

// A template because both processors are configured this way. Nothing is reported here when a
// document is refused; a test sees that only by looking at the processor's configuration or output
// afterwards.
template <typename P>
void configureKeyboard(P& p, const std::string& json) {
    p.importConfig(ConfigData(json.begin(), json.end()));
}

TEST(Keyboard, PlaysShiftedNotesAndDropsOutOfRangeOnes) {
    testing::ToolHarness<KeyboardProcessor> h;
    h.processor->setKeyboardNote(60, true);
    h.processor->setKeyboardNote(60, false);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x80, 60, 0}, true}}));
    configureKeyboard(*h.processor, R"({"outputChannel":0,"velocity":100,"octaveOffset":2})");
    // Two octaves up is 120 + 2 × 12 = 144, above the highest MIDI note 127. The press sends
    // nothing, so its release must stay silent too.
    h.processor->setKeyboardNote(120, true);  // 144
    h.processor->setKeyboardNote(120, false);
    configureKeyboard(*h.processor, R"({"outputChannel":0,"velocity":100,"octaveOffset":-1})");
    // The lower edge: 5 − 12 = −7 must be dropped, not wrapped into a byte.
    h.processor->setKeyboardNote(5, true);  // -7
    h.processor->setKeyboardNote(5, false);
    // This is the largest signed 64-bit value, so multiplying it by 12 does not fit. The press has
    // to count as out of range instead of wrapping round to a playable note.
    configureKeyboard(*h.processor, R"({"outputChannel":0,"velocity":100,"octaveOffset":9223372036854775807})");
    h.processor->setKeyboardNote(5, true);  // overflows: out of range
    EXPECT_TRUE(h.take().empty());
}

TEST(Keyboard, ReleaseEndsTheNoteAndChannelThePressSounded) {
    testing::ToolHarness<KeyboardProcessor> h;
    h.processor->setKeyboardNote(60, true);
    configureKeyboard(*h.processor, R"({"outputChannel":3,"velocity":90,"octaveOffset":1})");
    // With the new settings key 60 would map to note 72 on channel 3, yet the release must still
    // be 0x80 60, matching the press made before the change.
    h.processor->setKeyboardNote(60, false);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 60, 100}, true}, {{0x80, 60, 0}, true}}));
    // A fresh press takes the new settings: 60 + 12 = 72, status 0x90 + 3 = 0x93, velocity 90.
    h.processor->setKeyboardNote(60, true);
    h.processor->reset();  // stop-all releases what is held
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x93, 72, 90}, true}, {{0x83, 72, 0}, true}}));
    // The reset has already ended this key, so the late physical release finds nothing held and
    // must not send a second note-off.
    h.processor->setKeyboardNote(60, false);
    EXPECT_TRUE(h.take().empty());
}

TEST(Keyboard, UpstreamEventsPassAndNoChainSendsNothing) {
    testing::ToolHarness<KeyboardProcessor> h;
    h.send(msg(0xB0, 1, 2));
    EXPECT_EQ(h.take().size(), 1u);
    // With no chain to send into, a press must simply produce nothing.
    h.processor->setEngineChain(nullptr);
    h.processor->setKeyboardNote(60, true);
    EXPECT_TRUE(h.take().empty());
}

TEST(KeyboardInput, LayoutMapsKeyCodesToTwoOctaves) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    // The three codes give 48, 60 and 71, which are the bottom, the middle and the top of the span
    // from 48 to 71.
    for (std::uint16_t code : {6, 12, 32}) h.processor->setKeyboardInputKey(code, true);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 48, 100}, true}, {{0x90, 60, 100}, true}, {{0x90, 71, 100}, true}}));
    h.processor->setKeyboardInputKey(0, true);  // A is not in the layout
    EXPECT_TRUE(h.take().empty());
}

TEST(KeyboardInput, AutoRepeatIsIgnoredAndOneReleaseEndsTheNote) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    h.processor->setKeyboardInputKey(6, true);
    h.processor->setKeyboardInputKey(6, true);
    h.processor->setKeyboardInputKey(6, false);
    h.processor->setKeyboardInputKey(6, false);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 48, 100}, true}, {{0x80, 48, 0}, true}}));
}

TEST(KeyboardInput, HighBaseOctaveDropsNotesAboveTheRange) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    // Code 6 sounds 12 × the base octave, here 120, and code 38 lies ten semitones above it at
    // 130. The dropped press is not recorded as held, hence a count of 1.
    configureKeyboard(*h.processor, R"({"baseOctave":10,"velocity":100,"outputChannel":0})");
    h.processor->setKeyboardInputKey(6, true);   // Z: 120
    h.processor->setKeyboardInputKey(38, true);  // J: 130
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 120, 100}, true}}));
    EXPECT_EQ(h.processor->heldCount(), 1u);
}

TEST(KeyboardInput, HeldNoteEndsOnItsOwnNoteAndChannelAfterChanges) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    h.processor->setKeyboardInputKey(6, true);
    // Base octave 5 would turn the same key into note 60 on channel 2; the release must still end
    // 48 on channel 0.
    configureKeyboard(*h.processor, R"({"baseOctave":5,"velocity":100,"outputChannel":2})");
    h.processor->setKeyboardInputKey(6, false);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 48, 100}, true}, {{0x80, 48, 0}, true}}));
}

TEST(KeyboardInput, DisabledIgnoresPressesButStillReleasesEarlierNotes) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    h.processor->setKeyboardInputKey(6, true);
    h.processor->setEnabled(false);
    h.processor->setKeyboardInputKey(1, true);
    h.processor->setKeyboardInputKey(6, false);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0x90, 48, 100}, true}, {{0x80, 48, 0}, true}}));
}

TEST(KeyboardInput, ResetReleasesEveryHeldNote) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    for (std::uint16_t code : {6, 1, 7}) h.processor->setKeyboardInputKey(code, true);
    h.take();
    h.processor->reset();
    auto out = h.take();
    // Sorted by bytes, so the test does not depend on the order in which a reset releases the
    // notes.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; });
    EXPECT_EQ(out, (std::vector<Out>{{{0x80, 48, 0}, true}, {{0x80, 49, 0}, true}, {{0x80, 50, 0}, true}}));
    EXPECT_EQ(h.processor->heldCount(), 0u);
    h.processor->setKeyboardInputKey(6, false);
    EXPECT_TRUE(h.take().empty());
}

TEST(KeyboardInput, BadConfigurationIsRefused) {
    testing::ToolHarness<KeyboardInputProcessor> h;
    // Velocity 300 is out of range, and the second document lacks `outputChannel`. Neither may
    // leave a partly applied configuration behind.
    configureKeyboard(*h.processor, R"({"baseOctave":4,"velocity":300,"outputChannel":0})");
    configureKeyboard(*h.processor, R"({"baseOctave":4,"velocity":100})");
    EXPECT_EQ(h.processor->configuration(), KeyboardInputProcessorConfig{});
}

}  // namespace
}  // namespace qv
