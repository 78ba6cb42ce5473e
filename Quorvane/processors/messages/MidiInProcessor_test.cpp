/*
 * Feeds raw packets to the MIDI in node and checks what comes out: the events leaving its chain,
 * the parsing state left behind and the records in the diagnostic log. In the fixture the chain
 * has no engine scheduler and events arrive before handlePacket returns, so list() can return them
 * at once. The last test instead parses on a real second thread and lets a fake engine thread
 * receive the events.
 */
#include "Quorvane/processors/messages/MidiInProcessor.h"

#include <gtest/gtest.h>

#include <thread>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/testing/FakeEngineThread.h"
#include "Quorvane/midi/DiagnosticLog.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
    Bytes bytes;
    std::uint64_t time = 0;
};
// Empty bytes stand for a placeholder, an event that carries only a time and the batch end.
struct Emitted {
    Bytes bytes;
    std::uint64_t time = 0;
    bool isLast = false;
    bool operator==(const Emitted&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The cast to
// int matters, as a stream would print a std::uint8_t as a character.
void PrintTo(const Emitted& o, std::ostream* os) {
    *os << "{";
    for (auto b : o.bytes) *os << std::hex << int(b) << " ";
    *os << "t=" << std::dec << o.time << (o.isLast ? " last}" : "}");
}

class MidiInTest : public ::testing::Test {
protected:
    MidiInTest()
        : processor(std::make_shared<MidiInProcessor>(&log)),
          chain(ProcessorChain::create(UUID::random(), processor, nullptr, nullptr, nullptr)) {
        chain->setMessageDidExit([this](const MIDIEvent& e) { out.push_back({e.allBytes(), e.timeStamp, e.isLast}); });
    }
    // One packet list: every packet but the last has the flag clear.
    std::vector<Emitted> list(const std::vector<Packet>& packets) {
        // Only the collected events are cleared. Running status and an open system exclusive carry
        // over from one call to the next, which some tests rely on.
        out.clear();
        for (std::size_t i = 0; i < packets.size(); ++i)
            processor->handlePacket(packets[i].bytes, packets[i].time, i + 1 == packets.size(), *chain);
        return out;
    }
    // Collects the payloads of one record kind. Records are 8 bytes each, from the header up to
    // the position stored big-endian at offset 4, with the kind in byte 0 and the payload in bytes
    // 3 to 7.
    std::vector<std::array<std::uint8_t, 5>> records(std::uint8_t kind) {
        const auto image = log.imageCopy();
        const auto head = DiagnosticLog::readUInt32BE(image, 4);
        std::vector<std::array<std::uint8_t, 5>> r;
        for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= head; at += 8)
            if (image[at] == kind)
                r.push_back({image[at + 3], image[at + 4], image[at + 5], image[at + 6], image[at + 7]});
        return r;
    }

    // The log comes before the processor that points to it, and the processor before the chain
    // built on it, since members are initialised in this order.
    DiagnosticLog log{std::nullopt};
    std::shared_ptr<MidiInProcessor> processor;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<Emitted> out;
};

TEST_F(MidiInTest, ParsesPacketListsIntoMessages) {
    // A program change takes one data byte, so 0xC0, 5, 6 gives two messages, the second by
    // running status. A system exclusive spread over packets keeps the first packet's time, and
    // one cut by a status byte is emitted without 0xF7. A note split over two packets is dropped,
    // leaving just the batch end.
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        std::vector<Emitted> expected;
    } cases[] = {
        {"running status",
         {{{0x90, 0x3C, 0x64, 0x3E, 0x64}, 9}},
         {{{0x90, 0x3C, 0x64}, 9, false}, {{0x90, 0x3E, 0x64}, 9, true}}},
        {"program changes", {{{0xC0, 5, 6}}}, {{{0xC0, 5}, 0, false}, {{0xC0, 6}, 0, true}}},
        {"system exclusive across packets",
         {{{0xF0, 0x43, 0x10}, 1}, {{0x4C, 0x00, 0xF7}, 2}},
         {{{0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7}, 1, true}}},
        {"system exclusive cut by a status",
         {{{0xF0, 1, 2, 0x90, 0x3C, 0x64}}},
         {{{0xF0, 1, 2}, 0, false}, {{0x90, 0x3C, 0x64}, 0, true}}},
        {"real time inside system exclusive",
         {{{0xF0, 1, 0xF8, 2, 0xF7}}},
         {{{0xF8}, 0, false}, {{0xF0, 1, 2, 0xF7}, 0, true}}},
        {"song position", {{{0xF2, 0x10, 0x20}}}, {{{0xF2, 0x10, 0x20}, 0, true}}},
        {"tune request", {{{0xF6}}}, {{{0xF6}, 0, true}}},
        // Lists whose end emitted nothing still end their batch.
        {"stray data bytes", {{{0x3C, 0x64}, 4}}, {{{}, 4, true}}},
        {"cut-off song position", {{{0xF2, 0x10}, 4}}, {{{}, 4, true}}},
        {"note split over packets", {{{0x90, 0x3C}, 1}, {{0x64}, 2}}, {{{}, 2, true}}},
        {"open system exclusive", {{{0xF0, 1, 2}, 3}}, {{{}, 3, true}}},
    };
    for (const auto& k : cases) {
        // Without this, a running status left by one case would turn the stray data bytes of a
        // later one into a message.
        processor->reset();
        EXPECT_EQ(list(k.packets), k.expected) << k.what;
    }
}

TEST_F(MidiInTest, SystemCommonAndResetClearRunningStatus) {
    list({{{0x90, 0x3C, 0x64}}});
    // The message is cut off, yet its status byte alone is enough to clear the running status.
    list({{{0xF2, 0x10}}});
    EXPECT_EQ(processor->runningStatus(), 0);
    list({{{0x90, 0x3C, 0x64}}});
    processor->reset();
    // After the reset the two data bytes have no status to belong to, so only the batch end comes
    // out.
    EXPECT_EQ(list({{{0x3E, 0x64}, 5}}), (std::vector<Emitted>{{{}, 5, true}}));
    list({{{0xF0, 1}}});
    EXPECT_TRUE(processor->hasOpenSysEx());
    processor->reset();
    EXPECT_FALSE(processor->hasOpenSysEx());
}

TEST_F(MidiInTest, RecordsMessagesWithTheRunningStatusFlag) {
    processor->setDiagnosticNodeIndex(4);
    // The second note has flags 3: 1 for last plus 2 for running status. The first note has
    // neither.
    list({{{0x90, 0x3C, 0x64, 0x3E, 0x64}}});
    list({{{0xF0, 0x43, 0x10, 0xF7}}});
    // Payload: node, status, data1, data2, flags (bit 0 last, bit 1 running status).
    EXPECT_EQ(records(4), (std::vector<std::array<std::uint8_t, 5>>{
                              {4, 0x90, 0x3C, 0x64, 0}, {4, 0x90, 0x3E, 0x64, 3}, {4, 0xF0, 0x43, 0x10, 1}}));
    // A system exclusive gets this second record as well, with the node, the length of 4 and the
    // two bytes after 0xF0.
    EXPECT_EQ(records(22), (std::vector<std::array<std::uint8_t, 5>>{{4, 4, 0, 0x43, 0x10}}));
}

// Each packet gives one record with reason 3 (kDroppedDisabled) and its first two bytes, the
// second being 0 when the packet has only one. Not even a batch end is emitted, because
// handlePacket returns before parsing.
TEST_F(MidiInTest, ADisabledNodeEmitsNothingAndRecordsEachPacket) {
    processor->setEnabled(false);
    EXPECT_TRUE(list({{{0x90, 0x3C, 0x64}}, {{0xF8}}}).empty());
    EXPECT_EQ(records(10), (std::vector<std::array<std::uint8_t, 5>>{{0, 3, 0x90, 0x3C, 0}, {0, 3, 0xF8, 0, 0}}));
}

TEST_F(MidiInTest, AnOverlongSystemExclusiveIsDiscardedWhole) {
    Bytes big(MidiInProcessor::kMaxSysExLength + 10, 0x11);
    big[0] = 0xF0;
    big[1] = 0x7E;
    // Past the cap: data bytes and the end byte go, real time still passes,
    // and the next status byte is read normally.
    EXPECT_EQ(list({{big}, {{0x22, 0xF8, 0x33, 0xF7, 0x90, 0x3C, 0x64}}}),
              (std::vector<Emitted>{{{0xF8}, 0, false}, {{0x90, 0x3C, 0x64}, 0, true}}));
    // One record covers the whole discarded message, though it runs over two packets. It has
    // reason 4 (kDroppedSysExTooLong) and keeps the byte that followed 0xF0.
    EXPECT_EQ(records(10), (std::vector<std::array<std::uint8_t, 5>>{{0, 4, 0xF0, 0x7E, 0}}));
    EXPECT_FALSE(processor->hasOpenSysEx());

    // Exactly at the cap is still a message.
    Bytes fits(MidiInProcessor::kMaxSysExLength, 0x11);
    // Both framing bytes count towards the cap.
    fits[0] = 0xF0;
    fits.back() = 0xF7;
    const auto got = list({{fits}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, fits);
}

TEST_F(MidiInTest, ConfigurationIsStrictAndKeepsTheOptionalVirtualInput) {
    const std::string text = R"({"endpointUniqueID":-12,"endpointName":"Keys","selectedVirtualInputID":7})";
    processor->importConfig(ConfigData(text.begin(), text.end()));
    EXPECT_EQ(processor->configuration(), (MidiInProcessorConfig{-12, "Keys", 7}));
    const auto exported = processor->exportConfig();
    // Comparing the exact text also pins the order in which the keys are written.
    EXPECT_EQ(std::string(exported->begin(), exported->end()), text);
    // The required endpointName is absent, and the name from the earlier import stays in place.
    const std::string missing = R"({"endpointUniqueID":3})";
    processor->importConfig(ConfigData(missing.begin(), missing.end()));
    EXPECT_EQ(processor->configuration().endpointName, "Keys");
}

TEST(MidiInThreads, PacketsParsedOnAMidiThreadArriveInOrderOnTheEngineThreadDespiteResets) {
    DiagnosticLog log{std::nullopt};
    testing::FakeEngineThread engine;
    auto processor = std::make_shared<MidiInProcessor>(&log);
    // With the engine's thread check and scheduler the chain moves events off the MIDI thread,
    // which the callback verifies for each one.
    auto chain =
        ProcessorChain::create(UUID::random(), processor, nullptr, engine.isOnEngineThread(), engine.scheduler());
    std::vector<std::uint8_t> keys;
    bool allOnEngine = true;
    chain->setMessageDidExit([&](const MIDIEvent& e) {
        allOnEngine = allOnEngine && engine.isCurrent();
        keys.push_back(e.bytes[1]);
    });
    std::thread midi([&] {
        for (int i = 0; i < 200; ++i) {
            // Every packet is a complete message with its own status byte, so a reset between two
            // packets has nothing to lose and all 200 must arrive. The modulo keeps the key within
            // the data byte range of 0 to 127.
            const Bytes b{0x90, static_cast<std::uint8_t>(i % 128), 0x40};
            processor->handlePacket(b, 0, true, *chain);
        }
    });
    // The resets run on the engine thread and contend with parsing for the processor's parse lock.
    for (int i = 0; i < 50; ++i) engine.runAndWait([&] { processor->reset(); });
    // Joining first means every packet has been handed over before the flush, and keys is read
    // only after both.
    midi.join();
    engine.flush();
    ASSERT_EQ(keys.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(keys[i], i % 128);
    EXPECT_TRUE(allOnEngine);
}

}  // namespace
}  // namespace qv
