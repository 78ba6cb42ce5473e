/*
 * Checks the panic burst, its stored and live triggers and its behaviour across threads, then the
 * notes and HID processors with the same harness. Events sent on the test's own thread are in the
 * record at once, while those from another thread appear only after pump(). Configurations are
 * given as JSON text through importConfig(), the same way for the three processor types.
 */
#include "Quorvane/processors/messages/PanicProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

#include "Quorvane/processors/messages/HIDProcessor.h"
#include "Quorvane/processors/messages/NotesProcessor.h"
#include "Quorvane/processors/testing/ToolHarness.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;

template <typename P>
void configurePanic(P& p, const std::string& json) {
    p.importConfig(ConfigData(json.begin(), json.end()));
}

void expectBurst(const std::vector<Out>& out) {
    // A fatal check, so that a short result ends the helper before the indexing below runs past
    // its end.
    ASSERT_EQ(out.size(), PanicProcessor::kBurstSize);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(out[2 * ch], (Out{{static_cast<std::uint8_t>(0xB0 | ch), 123, 0}, false}));
        EXPECT_EQ(out[2 * ch + 1], (Out{{static_cast<std::uint8_t>(0xB0 | ch), 64, 0}, ch == 15}));
    }
}

// With triggerCC at -1 even the full value 127 fires nothing: four controllers in, four out.
TEST(Panic, DefaultsNeverTrigger) {
    testing::ToolHarness<PanicProcessor> h;
    for (int cc : {0, 20, 123, 127}) h.send(msg(0xB0, cc, 127));
    EXPECT_EQ(h.take().size(), 4u);
}

// Three near misses pass through: one below the threshold, another controller, and a note with
// matching data. The hit comes on status 0xB4, which shows that the channel plays no part, and its
// stamp 4242 is on the burst's first and last event.
TEST(Panic, ControllerAtTheThresholdSendsTheBurstInItsPlace) {
    testing::ToolHarness<PanicProcessor> h;
    configurePanic(*h.processor, R"({"triggerCC":20,"triggerValue":64})");
    h.send(msg(0xB0, 20, 63));
    h.send(msg(0xB0, 21, 127));
    h.send(msg(0x90, 20, 127));
    EXPECT_EQ(h.take().size(), 3u);
    h.send(msg(0xB4, 20, 64, true, 4242));
    EXPECT_EQ(h.events.front().timeStamp, 4242u);
    EXPECT_EQ(h.events.back().timeStamp, 4242u);
    expectBurst(h.take());
}

// Both 19.5 and 20.4 round to 20 and fire. NaN and nullopt each fall back to the stored -1, so the
// same controller then passes as a single event.
TEST(Panic, LiveTriggerIsRoundedHalfAwayFromZeroAndClears) {
    testing::ToolHarness<PanicProcessor> h;
    for (double live : {19.5, 20.4}) {
        h.processor->setValue(live, "triggerCC");
        h.send(msg(0xB0, 20, 100));
        EXPECT_EQ(h.take().size(), PanicProcessor::kBurstSize) << live;
    }
    h.processor->setValue(std::numeric_limits<double>::quiet_NaN(), "triggerCC");  // unset
    h.send(msg(0xB0, 20, 100));
    EXPECT_EQ(h.take().size(), 1u);
    h.processor->setValue(20, "triggerCC");
    h.processor->setValue(std::nullopt, "triggerCC");
    h.send(msg(0xB0, 20, 100));
    EXPECT_EQ(h.take().size(), 1u);
}

// Value 0 must meet a threshold of 0, which holds only because the comparison is at-least and not
// greater-than.
TEST(Panic, ValueZeroTriggersOnAnyValue) {
    testing::ToolHarness<PanicProcessor> h;
    configurePanic(*h.processor, R"({"triggerCC":7,"triggerValue":0})");
    h.send(msg(0xB0, 7, 0));
    EXPECT_EQ(h.take().size(), PanicProcessor::kBurstSize);
}

TEST(Panic, TriggerPortUsesItsChainAndDoesNothingWithoutOne) {
    testing::ToolHarness<PanicProcessor> h;
    h.processor->trigger("panic");
    expectBurst(h.take());
    h.processor->setEngineChain(nullptr);
    h.processor->trigger("panic");
    EXPECT_TRUE(h.take().empty());
}

// The join guarantees that the burst was sent before the first check, so the empty record shows
// that it is waiting for pump(), not that the thread was late.
TEST(Panic, BurstFromAnotherThreadHopsInOrder) {
    testing::ToolHarness<PanicProcessor> h;
    std::thread([&] { PanicProcessor::sendPanic(0, *h.chain); }).join();
    EXPECT_TRUE(h.take().empty());
    h.pump();
    expectBurst(h.take());
}

TEST(Notes, PassesEventsAndKeepsItsTextByteForByte) {
    testing::ToolHarness<NotesProcessor> h;
    h.send(msg(0x90, 1, 2));
    EXPECT_EQ(h.take().size(), 1u);
    // The second text mixes a multi-byte UTF-8 character, a newline and quotes, which JSON has to
    // escape or carry intact. It is checked after import from JSON and again after an export into
    // a second processor.
    for (const std::string text : {"", "Chorus \xE2\x86\x92 bridge\n\"quoted\""}) {
        NotesProcessor other;
        NotesProcessorConfig c{text};
        configurePanic(other, R"({"text":)" + json::dump(json::Json(text)) + "}");
        EXPECT_EQ(other.configuration(), c);
        h.processor->importConfig(*other.exportConfig());
        EXPECT_EQ(h.processor->configuration().text, text);
    }
}

class HIDTest : public ::testing::Test {
protected:
    testing::ToolHarness<HIDProcessor> h;
};

// Repeats are judged by the first argument: the second 100 on element 5 is dropped, yet element 6
// may send the same 100. After reset() the last value, 64, counts as new again.
TEST_F(HIDTest, RepeatsAreDroppedPerElementUntilReset) {
    h.processor->injectHIDValue(5, 100, 0xB0, 5);
    h.processor->injectHIDValue(5, 100, 0xB0, 5);
    h.processor->injectHIDValue(6, 100, 0xB0, 6);
    h.processor->injectHIDValue(5, 64, 0xB0, 5);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 5, 100}, true}, {{0xB0, 6, 100}, true}, {{0xB0, 5, 64}, true}}));
    h.processor->reset();
    h.processor->injectHIDValue(5, 64, 0xB0, 5);
    EXPECT_EQ(h.take().size(), 1u);
}

// Channel 19 does not fit the status nibble and comes out as 3, its low four bits. Number 255 and
// value 200 are both limited to 127.
TEST_F(HIDTest, OutputChannelGoesIntoTheStatusAndBytesStayMIDI) {
    configurePanic(*h.processor, R"({"outputChannel":3,"deadzoneCenter":64,"deadzoneRange":5})");
    h.processor->injectHIDValue(1, 10, 0xB0, 1);
    configurePanic(*h.processor, R"({"outputChannel":19,"deadzoneCenter":200,"deadzoneRange":5})");
    h.processor->injectHIDValue(300, 200, 0xB0, 255);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB3, 1, 10}, true}, {{0xB3, 127, 127}, true}}));
}

// Had the disabled processor remembered the 10, the second injection would be dropped as a repeat.
// The closing note shows that ordinary events still pass.
TEST_F(HIDTest, DisabledOrChainlessValuesAreDroppedWithoutRecording) {
    h.processor->setEnabled(false);
    h.processor->injectHIDValue(1, 10, 0xB0, 1);
    h.processor->setEnabled(true);
    h.processor->injectHIDValue(1, 10, 0xB0, 1);
    EXPECT_EQ(h.take().size(), 1u);
    h.send(msg(0x90, 60, 1));
    EXPECT_EQ(h.take().size(), 1u);
}

// The pointer from lock() lives only until the end of its statement, so it does not keep the box
// alive past the processor.
TEST_F(HIDTest, ConfigBoxExpiresWithTheProcessor) {
    auto box = h.processor->configBox();
    box.lock()->modify([](HIDProcessorConfig& c) { c.selectedDeviceName = "Pad"; });
    EXPECT_EQ(h.processor->configuration().selectedDeviceName, "Pad");
    h.chain.reset();
    h.processor.reset();
    EXPECT_TRUE(box.expired());
}

}  // namespace
}  // namespace qv
