/*
 * Checks the message ring twice: alone, by calling capture directly, and inside a graph that runs
 * from MIDI in through the list to MIDI out. The direct tests set the capacity by importing a
 * configuration and compare key numbers taken from a snapshot. The graph tests push raw packets in
 * at the first node, then compare what was sent, what the history holds and how many display
 * updates were posted.
 */
#include "Quorvane/processors/messages/MessageListProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The codec marks all four keys as required, so the text carries each of them. The two masks are
// the defaults in decimal (0xFFFFF and 0xFFFF), which leaves maxCapture as the one setting that
// varies.
void setMaxCapture(MessageListProcessor& p, std::int64_t max) {
    const std::string text =
        R"({"numberFormat":0,"maxCapture":)" + std::to_string(max) + R"(,"filterMaskRaw":1048575,"channelMask":65535})";
    p.importConfig(ConfigData(text.begin(), text.end()));
}
// Both ends are included. Message i has i as its key number and its time stamp, so a snapshot
// shows which captures survived and in what order.
void captureN(MessageListProcessor& p, int from, int to) {
    for (int i = from; i <= to; ++i) p.capture(Bytes{0x90, static_cast<std::uint8_t>(i), 1}, i, "Message List");
}
std::vector<int> keys(const MessageListProcessor::HistorySnapshot& s) {
    std::vector<int> out;
    for (const auto& e : s.entries) out.push_back(e.bytes[1]);
    return out;
}

TEST(MessageListTest, TheRingKeepsTheNewestAndCountsEverything) {
    MessageListProcessor p;
    setMaxCapture(p, 3);
    captureN(p, 1, 5);
    const auto s = p.snapshotHistory();
    EXPECT_EQ(keys(s), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(s.totalCapturedCount, 5);
    EXPECT_EQ(s.version, 5);
    EXPECT_EQ(s.entries[0], (MessageListProcessor::HistoryEntry{{0x90, 3, 1}, 3, "Message List"}));
}

// Shrinking to 2 drops captures 1 to 8 for good: growing to 5 afterwards leaves 9 and 10, and 11
// and 12 join them. The version stays at 10 because only captures and clears move it.
TEST(MessageListTest, ResizingTakesEffectAtTheNextSnapshotWithoutChangingTheVersion) {
    MessageListProcessor p;
    captureN(p, 1, 10);
    setMaxCapture(p, 2);
    auto s = p.snapshotHistory();
    EXPECT_EQ(keys(s), (std::vector<int>{9, 10}));
    EXPECT_EQ(s.version, 10);
    setMaxCapture(p, 5);
    captureN(p, 11, 12);
    s = p.snapshotHistory();
    EXPECT_EQ(keys(s), (std::vector<int>{9, 10, 11, 12}));
    EXPECT_EQ(s.totalCapturedCount, 12);
}

TEST(MessageListTest, CapacityIsBoundedBelowAndAbove) {
    struct Case {
        std::int64_t maxCapture;
        std::size_t kept;
    } cases[] = {{0, 1}, {-5, 1}, {std::numeric_limits<std::int64_t>::max(), MessageListProcessor::kMaxCapacity}};
    for (const auto& k : cases) {
        MessageListProcessor p;
        setMaxCapture(p, k.maxCapture);
        // Five more than kMaxCapacity, so even the largest setting has to overwrite entries.
        for (int i = 0; i < 10'005; ++i) p.capture(Bytes{0xF8}, 0, "x");
        EXPECT_EQ(p.snapshotHistory().entries.size(), k.kept) << k.maxCapture;
        EXPECT_EQ(p.configuration().maxCapture, k.maxCapture);  // stored as given, for export
    }
}

TEST(MessageListTest, ClearEmptiesAndBumpsTheVersion) {
    MessageListProcessor p;
    captureN(p, 1, 4);
    p.reset();  // keeps the history
    EXPECT_EQ(p.snapshotHistory().entries.size(), 4u);
    p.clearHistory();
    const auto s = p.snapshotHistory();
    EXPECT_TRUE(s.entries.empty());
    EXPECT_EQ(s.totalCapturedCount, 0);
    // Four captures and one clear each add 1.
    EXPECT_EQ(s.version, 5);
    p.setValue(42.0, "value");
    p.setValue(1.0, "other");
    EXPECT_EQ(p.liveValue("value"), 42.0);
    EXPECT_EQ(p.liveValue("other"), std::nullopt);
}

// The three node kinds in a studio: MIDI in -> message list -> MIDI out.
class StudioTest : public ::testing::Test {
protected:
    // The ring and the log are declared before the graph because members are built in declaration
    // order and the graph takes both. The processors exist by the time this body adds them as
    // nodes.
    StudioTest() : ring(DisplayBuffer::create(kDisplayBufferCapacity)), graph(ring, nullptr, nullptr, &log) {
        graph.addNode(in, ToolType::midiIn, midiIn, {});
        graph.addNode(list, ToolType::messageList, messageList, {});
        graph.addNode(out, ToolType::midiOut, midiOut, {});
        graph.addConnection(UUID::random(), in, list);
        graph.addConnection(UUID::random(), list, out);
        midiOut->setSender([this](const MIDIPacketList& l) {
            for (const auto& p : l.packets()) sent.push_back(p.bytes);
        });
        // Discards whatever the setup posted, so updates() counts only what a test causes.
        ring->drain();
    }
    void packet(Bytes bytes, bool last = true) { midiIn->handlePacket(bytes, 0, last, *graph.node(in)->chain); }
    // Counting drains the buffer, so a second call sees only events posted since the first.
    std::size_t updates() {
        std::size_t n = 0;
        for (const auto& e : ring->drain()) n += e.as<DisplayEvent::MessageListUpdated>() != nullptr;
        return n;
    }

    DiagnosticLog log{std::nullopt};
    std::shared_ptr<DisplayBuffer> ring;
    ProcessorGraph graph;
    const UUID in = UUID::random(), list = UUID::random(), out = UUID::random();
    std::shared_ptr<MidiInProcessor> midiIn = std::make_shared<MidiInProcessor>(&log);
    std::shared_ptr<MessageListProcessor> messageList = std::make_shared<MessageListProcessor>();
    std::shared_ptr<MidiOutProcessor> midiOut = std::make_shared<MidiOutProcessor>(&log);
    std::vector<Bytes> sent;
};

TEST_F(StudioTest, MessagesAreListedAndSentAndTheGraphSetsTheNodeIndex) {
    // The MIDI out node was added third, and the index counts from 0.
    EXPECT_EQ(midiOut->diagnosticNodeIndex(), 2);
    Bytes sysex(20, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    packet(sysex);
    const auto s = messageList->snapshotHistory();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].bytes, sysex);
    EXPECT_EQ(s.entries[0].sourceName, displayName(ToolType::messageList));
    EXPECT_EQ(updates(), 1u);
    EXPECT_EQ(sent, std::vector<Bytes>{sysex});
}

// The first note is not the end of its list, so MIDI out holds it. The second packet lacks its
// last data byte and yields no message, but MIDI in still emits a placeholder that ends the batch,
// and that releases the note.
TEST_F(StudioTest, ACutOffListStillReleasesWhatMidiOutHolds) {
    packet({0x90, 0x3C, 0x64}, false);
    packet({0x90, 0x3E}, true);  // cut off at the end of the list
    EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
    EXPECT_EQ(messageList->snapshotHistory().entries.size(), 1u);  // the placeholder is not listed
}

// Disabling the list stops the capture and the display update, while the note still reaches MIDI
// out.
TEST_F(StudioTest, ADisabledMessageListCapturesNothingButForwards) {
    messageList->setEnabled(false);
    packet({0x90, 0x3C, 0x64});
    EXPECT_TRUE(messageList->snapshotHistory().entries.empty());
    EXPECT_EQ(updates(), 0u);
    EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace qv
