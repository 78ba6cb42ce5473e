#include "Quorvane/processors/messages/MidiOutProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/midi/DiagnosticLog.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Packets = std::vector<MIDIPacketList::Packet>;

class MidiOutTest : public ::testing::Test {
protected:
    MidiOutTest()
        : processor(std::make_shared<MidiOutProcessor>(&log)),
          chain(ProcessorChain::create(UUID::random(), processor, nullptr, nullptr, nullptr)) {
        chain->setMessageDidExit([this](const MIDIEvent& e) { passed.push_back(e); });
        processor->setSender([this](const MIDIPacketList& list) {
            EXPECT_LE(list.byteSize(), list.capacity());
            sent.push_back(list.packets());
        });
    }
    void configure(bool noteOffVelocity, bool passThrough) {
        const std::string text = std::string(R"({"endpointUniqueID":1,"endpointName":"Synth","noteOffVelocity":)") +
                                 (noteOffVelocity ? "true" : "false") + R"(,"passThrough":)" +
                                 (passThrough ? "true" : "false") + "}";
        processor->importConfig(ConfigData(text.begin(), text.end()));
    }
    void in(Bytes bytes, bool last = false, std::uint64_t time = 0) {
        chain->receive(MIDIEvent::fromBytes(std::move(bytes), time, last));
    }

    DiagnosticLog log{std::nullopt};
    std::shared_ptr<MidiOutProcessor> processor;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<MIDIEvent> passed;
    std::vector<Packets> sent;
};

TEST_F(MidiOutTest, ABatchGoesOutTogetherAtItsLastMessage) {
    in({0x90, 0x3C, 0x64}, false, 5);
    EXPECT_TRUE(sent.empty());
    in({0xB0, 0x07, 0x64}, true, 6);
    EXPECT_EQ(sent, (std::vector<Packets>{{{5, {0x90, 0x3C, 0x64}}, {6, {0xB0, 0x07, 0x64}}}}));
    EXPECT_TRUE(passed.empty());
}

TEST_F(MidiOutTest, ReleasesFlushAtOnceAndNoteOffsBecomeVelocityZeroUnlessAsked) {
    struct Case {
        bool noteOffVelocity;
        Bytes release;
        Bytes sentAs;
    } cases[] = {
        {false, {0x83, 0x3C, 0x40}, {0x93, 0x3C, 0x00}},
        {true, {0x83, 0x3C, 0x40}, {0x83, 0x3C, 0x40}},
        {false, {0x90, 0x3C, 0x00}, {0x90, 0x3C, 0x00}},
    };
    for (const auto& k : cases) {
        configure(k.noteOffVelocity, false);
        sent.clear();
        const Bytes on{static_cast<std::uint8_t>(0x90 | (k.release[0] & 0x0F)), k.release[1], 0x64};
        in(on);
        in(k.release);  // not the batch end
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (Packets{{0, on}, {0, k.sentAs}}));
    }
}

TEST_F(MidiOutTest, PassThroughForwardsTheIncomingEventUnchanged) {
    configure(false, true);
    in({0x90, 0x3C, 0x40}, true);
    in({0x80, 0x3C, 0x40}, true);
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[1].allBytes(), (Bytes{0x80, 0x3C, 0x40}));
    EXPECT_EQ(sent, (std::vector<Packets>{{{0, {0x90, 0x3C, 0x40}}}, {{0, {0x90, 0x3C, 0x00}}}}));
    // A note-off for a note the destination does not play is not sent, but still passes.
    in({0x80, 0x3C, 0x40}, true);
    EXPECT_EQ(passed.size(), 3u);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(MidiOutTest, APlaceholderFlushesAndTravelsOn) {
    in({0x90, 0x3C, 0x64});
    chain->receive(MIDIEvent::placeholder(3, true));
    EXPECT_EQ(sent.size(), 1u);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_TRUE(passed[0].isPlaceholder());
}

TEST_F(MidiOutTest, ResetDropsPendingWithoutSending) {
    for (int i = 0; i < 3; ++i) in({0x90, static_cast<std::uint8_t>(60 + i), 0x64});
    processor->reset();
    EXPECT_TRUE(sent.empty());
    in({0xB0, 1, 2}, true);
    EXPECT_EQ(sent, (std::vector<Packets>{{{0, {0xB0, 1, 2}}}}));
}

TEST_F(MidiOutTest, WithoutADestinationMessagesAreDiscarded) {
    processor->unbindEndpoint();
    in({0x90, 0x3C, 0x64}, true);
    EXPECT_EQ(processor->pendingCount(), 0u);
    EXPECT_TRUE(passed.empty());
}

// Switched off, the node sends what its batch holds and ends it all: a
// note-on kept for the batch end would otherwise go out after the switch
// without the note-off that passed the switched-off node.
TEST_F(MidiOutTest, ASwitchedOffNodeSendsItsBatchEndsItsNotesAndPassesEvents) {
    in({0x90, 0x3C, 0x64});
    processor->setEnabled(false);
    EXPECT_EQ(sent, (std::vector<Packets>{{{0, {0x90, 0x3C, 0x64}}}, {{0, {0x90, 0x3C, 0}}}}));
    sent.clear();
    in({0x80, 0x3C, 0}, true);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(passed.size(), 1u);
    processor->setEnabled(true);
    in({0xB0, 1, 1}, true);
    EXPECT_EQ(sent, (std::vector<Packets>{{{0, {0xB0, 1, 1}}}}));
}

// Whatever ends the node's path to its destination ends the notes it sent
// there; the note-off that comes later is not sent a second time.
TEST_F(MidiOutTest, NotesSentEndWhenTheNodeIsResetSwitchedOffOrSentElsewhere) {
    std::vector<Packets> elsewhere;
    const auto toElsewhere = [&](const MIDIPacketList& list) { elsewhere.push_back(list.packets()); };
    const auto toHere = [this](const MIDIPacketList& list) { sent.push_back(list.packets()); };
    const std::vector<Packets> kLeft{{{0, {0x90, 0x41, 0x64}}},
                                     {{0, {0x90, 0x3C, 0}}, {0, {0x90, 0x41, 0}}, {0, {0x93, 0x40, 0}}}};
    const struct {
        const char* what;
        std::function<void()> cut;
        std::vector<Packets> atCut;
    } cases[] = {
        {"reset", [&] { processor->reset(); }, {{{0, {0x90, 0x3C, 0}}, {0, {0x93, 0x40, 0}}}}},
        {"switched off", [&] { processor->setEnabled(false); }, kLeft},
        // Leaving a destination sends what is pending there first, then ends it all.
        {"a new destination", [&] { processor->setSender(toElsewhere, 2); }, kLeft},
        {"unbound", [&] { processor->unbindEndpoint(); }, kLeft},
        {"the same destination again", [&] { processor->setSender(toHere, 1); }, {}},
    };
    for (const auto& k : cases) {
        processor->setEnabled(true);
        processor->setSender(toHere, 1);
        in({0x90, 0x3C, 0x64});
        in({0x93, 0x40, 0x64}, true);
        in({0x90, 0x3E, 0x64});
        in({0x90, 0x3E, 0x00}, true);  // ended already
        in({0x90, 0x41, 0x64});        // pending: never went out
        sent.clear();
        k.cut();
        EXPECT_EQ(sent, k.atCut) << k.what;
        sent.clear();
        processor->setEnabled(true);
        processor->setSender(toHere, 1);
        in({0x80, 0x3C, 0x40});
        in({0x83, 0x40, 0x40}, true);
        const std::vector<Packets> later =
            k.atCut.empty()
                ? std::vector<Packets>{{{0, {0x90, 0x41, 0x64}}, {0, {0x90, 0x3C, 0}}}, {{0, {0x93, 0x40, 0}}}}
                : std::vector<Packets>{};
        EXPECT_EQ(sent, later) << k.what;
        in({0x80, 0x41, 0}, true);
        processor->reset();
        sent.clear();
    }
    EXPECT_TRUE(elsewhere.empty());
}

// Whatever passes between a note-on and its note-off, the note-off goes out:
// an all-notes-off the synthesiser may ignore, a chord sent as one piece
// (read into its notes where it entered; its note-offs one by one), and any
// number of presses of one key.
TEST_F(MidiOutTest, EveryNoteOnSentMeetsItsNoteOff) {
    const auto offsSent = [&] {
        int n = 0;
        for (const auto& list : std::exchange(sent, {}))
            for (const auto& p : list)
                if (p.bytes.size() == 3 && (p.bytes[0] & 0xF0) == 0x90 && p.bytes[2] == 0) ++n;
        return n;
    };
    in({0x90, 0x3C, 0x64}, true);
    in({0xB0, 0x7B, 0}, true);
    in({0xB0, 0x78, 0}, true);
    in({0x80, 0x3C, 0}, true);
    EXPECT_EQ(offsSent(), 1);

    readMIDIEvents(Bytes{0x90, 60, 100, 0x90, 64, 100, 0x90, 67, 100}, 0, true,
                   [&](MIDIEvent&& e) { chain->receive(e); });
    for (const std::uint8_t k : {60, 64, 67}) in({0x80, k, 0}, true);
    EXPECT_EQ(offsSent(), 3);

    for (int i = 0; i < 300; ++i) in({0x90, 0x3C, 0x64}, true);
    for (int i = 0; i < 300; ++i) in({0x80, 0x3C, 0}, true);
    EXPECT_EQ(offsSent(), 300);
    processor->reset();
    EXPECT_TRUE(sent.empty());
}

TEST_F(MidiOutTest, MoreThanOneListFullIsSentInOrderOverSeveralLists) {
    // 6,000 pending bytes: 1,000 short messages around one 5,000-byte
    // system exclusive, which is larger than a whole list.
    Bytes sysex(5000, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<Bytes> expected;
    for (int i = 0; i < 167; ++i) expected.push_back({0xB0, 1, static_cast<std::uint8_t>(i % 128)});
    expected.push_back(sysex);
    for (int i = 0; i < 166; ++i) expected.push_back({0xB0, 2, static_cast<std::uint8_t>(i % 128)});
    expected.push_back({0xF8});
    for (std::size_t i = 0; i < expected.size(); ++i) in(expected[i], i + 1 == expected.size());

    EXPECT_GT(sent.size(), 1u);
    std::vector<Bytes> got;
    for (const auto& list : sent)
        for (const auto& p : list) got.push_back(p.bytes);
    EXPECT_EQ(got, expected);
}

TEST_F(MidiOutTest, RecordsMessagesAndFlushes) {
    processor->setDiagnosticNodeIndex(2);
    in({0x90, 0x3C, 0x64});
    in({0x80, 0x3C, 0x40}, true);
    const auto image = log.imageCopy();
    const auto head = DiagnosticLog::readUInt32BE(image, 4);
    std::vector<std::array<std::uint8_t, 6>> r;
    for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= head; at += 8)
        r.push_back({image[at], image[at + 3], image[at + 4], image[at + 5], image[at + 6], image[at + 7]});
    // Message flags: bit 0 last, bit 1 note-off, bit 2 flush. Flush: node, code, count.
    EXPECT_EQ(r, (std::vector<std::array<std::uint8_t, 6>>{
                     {5, 2, 0x90, 0x3C, 0x64, 0}, {5, 2, 0x90, 0x3C, 0x00, 7}, {14, 2, 2, 2, 0, 0}}));
}

}  // namespace
}  // namespace qv
