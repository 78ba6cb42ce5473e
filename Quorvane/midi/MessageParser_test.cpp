/*
 * Feeds literal byte packets to the parser and compares what comes out, mostly as short text lines
 * made by describe and hex. A table covers the wire rules, with one parser per case so that state
 * carries between its packets but not between cases. Further tests cover stamps and names, dropped
 * invalid bytes, the system-exclusive cap, renaming while another thread parses, and delegate
 * calls, where the test itself plays the main thread by running the queued tasks.
 */
#include "Quorvane/midi/MessageParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "QuorvaneCore/Messages.h"

namespace qv {
namespace {

// Puts a space before each byte, so the result can be joined straight onto a class name. The
// buffer fits exactly: a space, two digits and the terminator.
std::string hex(ByteSpan bytes) {
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, " %02X", b);
        s += buf;
    }
    return s;
}

// One line per message: its class and bytes, so expectations read like the wire.
std::string describe(const Message& m) {
    // Both data bytes are printed even for two-byte messages, which is why a C2 05 packet is
    // expected as "voice C2 05 00".
    if (auto* v = dynamic_cast<const VoiceMessage*>(&m)) {
        return "voice" + hex(std::vector<std::uint8_t>{v->statusByte(), v->dataBytes()[0], v->dataBytes()[1]});
    }
    if (auto* x = dynamic_cast<const SystemExclusiveMessage*>(&m)) {
        return "sysex" + hex(x->data()) + (x->wasReceivedWithEOX() ? " end" : " cut");
    }
    if (auto* i = dynamic_cast<const InvalidMessage*>(&m)) return "invalid" + hex(i->rawData());
    if (auto* r = dynamic_cast<const SystemRealTimeMessage*>(&m)) return "rt" + hex(Bytes{r->statusByte()});
    if (auto* c = dynamic_cast<const SystemCommonMessage*>(&m)) {
        Bytes b{c->statusByte()};
        if (c->dataByte1()) b.push_back(*c->dataByte1());
        if (c->dataByte2()) b.push_back(*c->dataByte2());
        return "common" + hex(b);
    }
    return "other";
}

std::vector<std::string> describe(const std::vector<MessagePtr>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(describe(*m));
    return out;
}

// The loop indexes expected by packet number, so it needs one list per packet; an empty list says
// that the packet yields nothing.
struct Case {
    const char* what;
    std::vector<Bytes> packets;
    std::vector<std::vector<std::string>> expected;  // per packet
};

TEST(MessageParser, ParsesPacketsAsTheWireDictates) {
    const Case cases[] = {
        {"running status", {{0x90, 0x3C, 0x40, 0x3E, 0x40}}, {{"voice 90 3C 40", "voice 90 3E 40"}}},
        {"one-byte running status", {{0xC2, 0x05, 0x06}}, {{"voice C2 05 00", "voice C2 06 00"}}},
        {"note on velocity 0 stays a note on", {{0x93, 0x3C, 0x00}}, {{"voice 93 3C 00"}}},
        {"incomplete message discarded at packet end", {{0x90, 0x3C}}, {{}}},
        {"status without data vanishes", {{0x90, 0x80, 0x3C, 0x00}}, {{"voice 80 3C 00"}}},
        {"cut-off message becomes invalid before the next",
         {{0x90, 0x3C, 0x80, 0x3C, 0x00}},
         {{"invalid 90 3C", "voice 80 3C 00"}}},
        {"no running status across packets",
         {{0x90, 0x3C}, {0x3C, 0x40}},
         {{}, {"invalid 3C 40"}}},
        {"real-time inside a message", {{0x90, 0xF8, 0x3C, 0x40}}, {{"rt F8", "voice 90 3C 40"}}},
        {"real-time flushes invalid bytes first", {{0x05, 0xFA}}, {{"invalid 05", "rt FA"}}},
        {"system exclusive across packets",
         {{0xF0, 0x7E, 0x01}, {0x02, 0xF7}},
         {{}, {"sysex 7E 01 02 end"}}},
        {"status byte cuts system exclusive off",
         {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40}},
         {{"sysex 01 02 cut", "voice 90 3C 40"}}},
        {"real-time inside system exclusive", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {{"rt F8", "sysex 01 02 end"}}},
        {"F0 inside system exclusive starts another",
         {{0xF0, 0x01, 0xF0, 0x02, 0xF7}},
         {{"sysex 01 cut", "sysex 02 end"}}},
        {"invalid bytes flushed after system exclusive", {{0x05, 0xF0, 0x01, 0xF7}}, {{"sysex 01 end", "invalid 05"}}},
        {"end without a start", {{0xF7}}, {{"invalid F7"}}},
        {"time code running status", {{0xF1, 0x10, 0x20}}, {{"common F1 10", "common F1 20"}}},
        {"song position", {{0xF2, 0x00, 0x10}}, {{"common F2 00 10"}}},
        {"song select", {{0xF3, 0x05}}, {{"common F3 05"}}},
        {"tune request, and data after it is invalid", {{0xF6, 0x01}}, {{"common F6", "invalid 01"}}},
        {"tune request does not flush invalid bytes", {{0x01, 0xF6, 0xF8}}, {{"common F6", "invalid 01", "rt F8"}}},
        {"undefined bytes dropped", {{0xF4}, {0xF5}, {0xF9}, {0xFD}}, {{}, {}, {}, {}}},
        {"undefined status ends running status", {{0x90, 0x3C, 0x40, 0xF5, 0x3C, 0x40}},
         {{"voice 90 3C 40", "invalid 3C 40"}}},
        {"empty packet", {{}}, {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageParser parser("Keys");
        for (std::size_t p = 0; p < c.packets.size(); ++p) {
            EXPECT_EQ(describe(parser.parse(c.packets[p], 1000 + p)), c.expected[p]) << "packet " << p;
        }
    }
}

TEST(MessageParser, StampsTimeAndNameOnEveryMessage) {
    // The packet stamped 0 further down must give messages timed 555, the value set here.
    clock::TestClock testClock(555);
    MessageParser parser("Keys");
    auto first = parser.parse(Bytes{0xF0, 0x01}, 100);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(parser.isReadingSysEx());
    EXPECT_EQ(parser.startSysExTimeStamp(), 100u);
    // Yields five messages: the system exclusive opened before (01 02), the note on, the tune
    // request, the stray 07 as invalid, and the real-time F8, which pushes the 07 out ahead of
    // itself.
    auto messages = parser.parse(Bytes{0x02, 0xF7, 0x90, 0x3C, 0x40, 0xF6, 0x07, 0xF8}, 200);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0]->timeStamp(), 100u);  // system exclusive keeps the opening packet's stamp
    for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_EQ(messages[i]->timeStamp(), 200u);
    for (const auto& m : messages) EXPECT_EQ(m->originatingEndpointName(), "Keys") << describe(*m);

    parser.setOriginatingEndpointName("Keys →");
    // The stray 3C makes an invalid message in front of the note on, so both kinds are checked for
    // the clock's time and the new name.
    auto zero = parser.parse(Bytes{0x3C, 0x90, 0x3C, 0x40}, 0);
    ASSERT_EQ(zero.size(), 2u);
    for (const auto& m : zero) {
        EXPECT_EQ(m->timeStamp(), 555u);
        EXPECT_TRUE(m->timeStampWasZeroWhenReceived());
        EXPECT_EQ(m->originatingEndpointName(), "Keys →");
    }
    EXPECT_EQ(messages[1]->originatingEndpointName(), "Keys");  // earlier messages keep the old name
}

TEST(MessageParser, IgnoringInvalidDataDropsStrayBytesOnly) {
    MessageParser parser;
    parser.setIgnoresInvalidData(true);
    // Two data bytes with no status and an end with no start: each would be invalid, and with the
    // flag set nothing is left.
    EXPECT_TRUE(parser.parse(Bytes{0x3C, 0x40, 0xF7}, 1).empty());
    // The 90 3C cut off by the next status would come out as "invalid 90 3C" without the flag; the
    // note off after it must survive.
    EXPECT_EQ(describe(parser.parse(Bytes{0x90, 0x3C, 0x80, 0x3C, 0x00}, 1)), (std::vector<std::string>{"voice 80 3C 00"}));
}

TEST(MessageParser, SystemExclusiveUpToTheCapIsKeptWhole) {
    MessageParser parser;
    // Two bytes beyond the cap make room for the start and end bytes, leaving exactly 1,048,576
    // data bytes. The cap cuts only when a further data byte arrives, so the F7 closes one whole
    // message.
    Bytes packet(MessageParser::kMaxSysExDataLength + 2, 0x11);
    packet.front() = 0xF0;
    packet.back() = 0xF7;
    auto messages = parser.parse(packet, 7);
    ASSERT_EQ(messages.size(), 1u);
    auto& sysex = dynamic_cast<const SystemExclusiveMessage&>(*messages[0]);
    EXPECT_TRUE(sysex.wasReceivedWithEOX());
    EXPECT_EQ(sysex.data().size(), MessageParser::kMaxSysExDataLength);
}

TEST(MessageParser, EndlessSystemExclusiveIsCutAtTheCapAndMemoryStaysBounded) {
    MessageParser parser;
    const std::size_t cap = MessageParser::kMaxSysExDataLength;
    EXPECT_TRUE(parser.parse(Bytes{0xF0}, 10).empty());
    // Cap + 1 data bytes in 4 KiB packets, never ended.
    std::vector<MessagePtr> emitted;
    const Bytes chunk(4096, 0x22);
    std::size_t sent = 0;
    clock::HostTime ts = 11;
    while (sent < cap + 1) {
        // The cap is 256 full chunks, so packets 1 to 256 fill the message and packet 257 carries
        // the single byte that cuts it. Stamps run from 11 to 267, and ts ends at 268, hence the
        // ts - 1 below.
        const std::size_t n = std::min(chunk.size(), cap + 1 - sent);
        parser.parse(ByteSpan(chunk.data(), n), ts++, emitted);
        sent += n;
        EXPECT_LE(parser.readingSysExDataLength(), cap);
    }
    ASSERT_EQ(emitted.size(), 1u);
    auto& first = dynamic_cast<const SystemExclusiveMessage&>(*emitted[0]);
    EXPECT_FALSE(first.wasReceivedWithEOX());
    EXPECT_EQ(first.data().size(), cap);
    EXPECT_EQ(first.timeStamp(), 10u);  // its own start
    EXPECT_TRUE(parser.isReadingSysEx());
    EXPECT_EQ(parser.readingSysExDataLength(), 1u);
    EXPECT_EQ(parser.startSysExTimeStamp(), ts - 1);  // the fresh message starts in the packet that overflowed

    // Two more caps' worth in one packet: two more cut-off pieces, the rest still open and bounded.
    emitted.clear();
    // One byte is already held, so the first piece takes cap - 1 of these and the second takes
    // cap. That leaves 2 * cap - (cap - 1) - cap = 1 byte in the open message.
    parser.parse(Bytes(2 * cap, 0x33), 99, emitted);
    ASSERT_EQ(emitted.size(), 2u);
    for (const auto& m : emitted) EXPECT_EQ(m->otherDataLength(), cap);
    EXPECT_EQ(parser.readingSysExDataLength(), 1u);
    auto tail = parser.parse(Bytes{0xF7}, 100);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(describe(*tail[0]), "sysex 33 end");
}

TEST(MessageParser, NameChangesAndMessageHandOffAcrossThreadsAreSafe) {
    // The MIDI thread parses and hands batches over under a lock; the main
    // thread renames the parser and frees the messages it took.
    MessageParser parser("A");
    std::mutex lock;
    std::vector<MessagePtr> handedOver;
    std::atomic<bool> done{false};
    std::thread midiThread([&] {
        // Gives four messages: a note on, F8, a second note on by running status, which the F8
        // does not disturb, and a short system exclusive. Over 3000 rounds that makes the 12,000
        // counted at the end.
        const Bytes packet = {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x40, 0xF0, 0x01, 0xF7};
        for (int i = 0; i < 3000; ++i) {
            auto batch = parser.parse(packet, 1 + i);
            std::lock_guard guard(lock);
            // Copies the pointers while batch keeps its own until after the unlock, so either
            // thread may be the last to let go of a message.
            handedOver.insert(handedOver.end(), batch.begin(), batch.end());
        }
        done = true;
    });
    std::size_t seen = 0;
    for (int i = 0;; ++i) {
        const bool finished = done.load();  // everything handed over before this is taken below
        parser.setOriginatingEndpointName(i % 2 ? "A" : "B");
        std::vector<MessagePtr> taken;
        {
            std::lock_guard guard(lock);
            taken.swap(handedOver);
        }
        for (const auto& m : taken) {
            const auto name = m->originatingEndpointName();
            ASSERT_TRUE(name == "A" || name == "B");
        }
        seen += taken.size();
        // A finished round that still took messages loops once more; the exit needs a round that
        // began after the last hand-over and found nothing.
        if (finished && taken.empty()) break;
    }
    midiThread.join();
    EXPECT_EQ(seen, 3000u * 4);
}

// Writes each callback down as text in the order received, so one comparison checks both the calls
// and their order. It takes no lock, because the test runs the tasks on its own thread.
class RecordingDelegate : public MessageParserDelegate {
public:
    void parserSysExStateChanged(MessageParser&, bool open) override { events.push_back(open ? "open" : "closed"); }
    void parserDidFinishSysEx(MessageParser&, const SystemExclusiveMessage& m) override {
        events.push_back("finished" + hex(m.data()));
    }
    std::vector<std::string> events;
};

TEST(MessageParser, DelegateHearsOfSystemExclusiveOnlyThroughThePoster) {
    auto parser = std::make_shared<MessageParser>();
    auto delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::function<void()>> mainQueue;
    // Only stores the task, so a callback can happen no earlier than the loop that runs mainQueue.
    parser->setDelegate(delegate, [&](std::function<void()> task) { mainQueue.push_back(std::move(task)); });
    (void)parser->parse(Bytes{0xF0, 0x01, 0xF7}, 1);
    EXPECT_TRUE(delegate->events.empty());  // nothing runs inline on the parsing thread
    ASSERT_EQ(mainQueue.size(), 2u);
    for (auto& task : mainQueue) task();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"open", "finished 01"}));

    // A task whose delegate has gone by the time it runs does nothing.
    mainQueue.clear();
    (void)parser->parse(Bytes{0xF0, 0x02, 0xF7}, 1);
    // The tasks are still in mainQueue when this is checked, so expiry shows that they hold the
    // delegate weakly and do not prolong its life.
    std::weak_ptr<RecordingDelegate> weak = delegate;
    delegate.reset();
    for (auto& task : mainQueue) task();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace qv
