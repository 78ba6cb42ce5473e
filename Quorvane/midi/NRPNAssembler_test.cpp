/*
 * Feeds controller runs to the assembler and checks what comes out, in what order and when.
 * Messages go in through process, which returns whatever is ready; a run left open comes out later
 * through flushPending or, once virtual time passes its deadline, through the delayed-messages
 * handler. The assembler writes to the fixture's diagnostic log, so the tests can also read which
 * kind of release took place.
 */
#include "Quorvane/midi/NRPNAssembler.h"

#include <gtest/gtest.h>

#include <optional>

#include "Quorvane/midi/DiagnosticLog.h"
#include "QuorvaneCore/Messages.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using Messages = std::vector<MessagePtr>;

// One flush as the log records it. In the cases here flushAll is false for a timer's release and
// true for one by flushPending.
struct FlushRecord {
    int channel;
    bool flushAll;
    bool operator==(const FlushRecord&) const = default;
};

class NRPNAssemblerTest : public ::testing::Test {
protected:
    // Channel 1 to 16.
    MessagePtr cc(int channel, std::uint8_t controller, std::uint8_t value) {
        // The channel goes into the status byte counted from 0, so channel 5 gives 0xB4. Time
        // stamps rise with each message, so a test can tell whose stamp a result carries.
        return VoiceMessage::create(++time_, static_cast<std::uint8_t>(0xB0 | (channel - 1)), controller, value,
                                    "Keys");
    }
    MessagePtr note(int channel) {
        return VoiceMessage::create(++time_, static_cast<std::uint8_t>(0x90 | (channel - 1)), 60, 100, "Keys");
    }
    // The NRPN flush records the log holds, oldest first.
    std::vector<FlushRecord> flushRecords() {
        const auto image = log_.imageCopy();
        const auto head = DiagnosticLog::readUInt32BE(image, 4);
        std::vector<FlushRecord> out;
        for (std::size_t o = DiagnosticLog::kHeaderSize; o < head; o += DiagnosticLog::kRecordSize) {
            if (image[o] == 19) out.push_back({image[o + 3], image[o + 4] != 0});
        }
        return out;
    }
    static const NRPNMessage* asNRPN(const MessagePtr& m) { return dynamic_cast<const NRPNMessage*>(m.get()); }

    // Declared first so that it exists before the assembler is made and is destroyed after it;
    // log_ likewise outlives the assembler created with it.
    runtime::VirtualTimeLoop loop_;
    DiagnosticLog log_{std::nullopt};
    std::shared_ptr<NRPNAssembler> assembler_ = NRPNAssembler::create(log_);
    clock::HostTime time_ = 5'000;
};

TEST_F(NRPNAssemblerTest, AFullRunBecomesOneMessage) {
    for (bool rpn : {false, true}) {
        const auto first = cc(5, rpn ? 101 : 99, 1);
        const auto second = cc(5, rpn ? 100 : 98, 2);
        const auto msb = cc(5, 6, 3);
        const auto lsb = cc(5, 38, 4);
        const Messages out = assembler_->process({first, second, msb, lsb});
        ASSERT_EQ(out.size(), 1u);
        const auto* n = asNRPN(out[0]);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->channel(), 5);
        // The high seven bits come first: 1 * 128 + 2 = 130 for the parameter and 3 * 128 + 4 =
        // 388 for the value.
        EXPECT_EQ(n->paramNumber(), 130);
        EXPECT_EQ(n->value(), 388);
        EXPECT_EQ(n->isRPN(), rpn);
        const std::vector<std::shared_ptr<const VoiceMessage>> raw(n->rawMessages());
        EXPECT_EQ(raw.size(), 4u);
        EXPECT_EQ(MessagePtr(raw[0]), first);
        EXPECT_EQ(MessagePtr(raw[3]), lsb);
        EXPECT_EQ(n->timeStamp(), first->timeStamp());
        EXPECT_EQ(n->originatingEndpointName(), "Keys");
        EXPECT_TRUE(assembler_->state().empty());
    }
    loop_.advance(1.0);
    EXPECT_TRUE(flushRecords().empty());  // the runs' timers were cancelled
}

TEST_F(NRPNAssemblerTest, AnUnfinishedRunStartIsReleasedAfterFiftyMilliseconds) {
    std::optional<Messages> delayed;
    std::vector<FlushRecord> recordsAtDelivery;
    assembler_->setOnDelayedMessages([&](Messages m) {
        // Reads the log inside the handler, to show that the flush is recorded before the messages
        // are delivered.
        recordsAtDelivery = flushRecords();
        delayed = std::move(m);
    });
    const auto start = cc(3, 99, 1);
    EXPECT_TRUE(assembler_->process({start}).empty());
    EXPECT_TRUE(assembler_->flushPending().empty());  // left to its timer
    // The two steps bracket the deadline: nothing at 49 ms, delivered by 51 ms.
    loop_.advance(0.049);
    EXPECT_FALSE(delayed);
    loop_.advance(0.002);
    ASSERT_TRUE(delayed);
    EXPECT_EQ(*delayed, Messages{start});
    EXPECT_EQ(recordsAtDelivery, (std::vector<FlushRecord>{{3, false}}));
    EXPECT_TRUE(assembler_->state().empty());
}

TEST_F(NRPNAssemblerTest, DisplayTickReleasesRunsWaitingForDataEntry) {
    // RPN null: two controllers, no data entry, released unchanged.
    const auto a = cc(1, 101, 127);
    const auto b = cc(1, 100, 127);
    // NRPN without its LSB: a 7-bit change.
    const auto c = cc(2, 99, 0);
    const auto d = cc(2, 98, 7);
    const auto e = cc(2, 6, 64);
    EXPECT_TRUE(assembler_->process({a, b, c, d, e}).empty());
    const Messages out = assembler_->flushPending();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    const auto* n = asNRPN(out[2]);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->paramNumber(), 7);
    // The lone data entry byte is the value itself, 64, and not a high half, which would give 64 *
    // 128 = 8192.
    EXPECT_EQ(n->value(), 64);
    EXPECT_EQ(n->rawMessages().size(), 3u);
    EXPECT_FALSE(n->isRPN());
    EXPECT_EQ(n->timeStamp(), c->timeStamp());
    EXPECT_EQ(flushRecords(), (std::vector<FlushRecord>{{1, true}, {2, true}}));
    EXPECT_TRUE(assembler_->flushPending().empty());
}

TEST_F(NRPNAssemblerTest, MessagesInsideARunComeOutInOrder) {
    const auto c99 = cc(4, 99, 0);
    const auto c98 = cc(4, 98, 1);
    const auto vol = cc(4, 7, 100);
    const auto late6 = cc(4, 6, 5);
    // The volume controller breaks the run, so the held pair is released ahead of it; the data
    // entry after that finds no open run and passes through.
    EXPECT_EQ(assembler_->process({c99, c98, vol, late6}), (Messages{c99, c98, vol, late6}));

    const auto n = note(4);
    const Messages out = assembler_->process({cc(4, 99, 0), cc(4, 98, 1), cc(4, 6, 2), n, cc(4, 38, 3)});
    ASSERT_EQ(out.size(), 2u);
    // A note does not break the run: it is returned ahead of the message that is completed after
    // it.
    EXPECT_EQ(out[0], n);
    EXPECT_NE(asNRPN(out[1]), nullptr);

    const auto inc = cc(4, 96, 1);
    EXPECT_EQ(assembler_->process({inc}), Messages{inc});
    const auto clockTick = SystemRealTimeMessage::create(1, SystemRealTimeType::clock);
    const auto start = cc(4, 99, 0);
    EXPECT_EQ(assembler_->process({start, clockTick}), Messages{clockTick});  // the run stays open
    EXPECT_EQ(assembler_->state().count(4), 1u);
}

TEST_F(NRPNAssemblerTest, RunsOnTwoChannelsInterleave) {
    const Messages out = assembler_->process({cc(1, 99, 0), cc(2, 101, 0), cc(1, 98, 10), cc(2, 100, 20), cc(1, 6, 1),
                                              cc(2, 6, 2), cc(2, 38, 0), cc(1, 38, 0)});
    ASSERT_EQ(out.size(), 2u);
    // Results follow the order of completion: channel 2 gets its last controller before channel 1
    // does, though channel 1 started first.
    EXPECT_EQ(asNRPN(out[0])->channel(), 2);
    EXPECT_EQ(asNRPN(out[0])->paramNumber(), 20);
    EXPECT_TRUE(asNRPN(out[0])->isRPN());
    EXPECT_EQ(asNRPN(out[1])->channel(), 1);
    EXPECT_EQ(asNRPN(out[1])->value(), 128);
}

TEST_F(NRPNAssemblerTest, ASecondRunStartReleasesTheFirstAndRestartsTheTimeout) {
    int deliveries = 0;
    assembler_->setOnDelayedMessages([&](Messages) { ++deliveries; });
    const auto first = cc(9, 99, 1);
    EXPECT_TRUE(assembler_->process({first}).empty());
    loop_.advance(0.03);
    const auto second = cc(9, 99, 2);
    EXPECT_EQ(assembler_->process({second}), Messages{first});
    // Now at 60 ms: the first deadline was 50 ms, the second run's is 30 + 50 = 80 ms.
    loop_.advance(0.03);  // the first run's deadline has passed
    EXPECT_EQ(deliveries, 0);
    loop_.advance(0.03);
    EXPECT_EQ(deliveries, 1);
}

TEST_F(NRPNAssemblerTest, AfterAResetOldTimersNeitherDeliverNorCutANewRunShort) {
    int deliveries = 0;
    assembler_->setOnDelayedMessages([&](Messages) { ++deliveries; });
    EXPECT_TRUE(assembler_->process({cc(1, 99, 1)}).empty());
    assembler_->reset();
    EXPECT_TRUE(assembler_->state().empty());
    loop_.advance(0.03);
    std::optional<Messages> delayed;
    assembler_->setOnDelayedMessages([&](Messages m) { delayed = std::move(m); });
    const auto fresh = cc(1, 101, 0);
    EXPECT_TRUE(assembler_->process({fresh}).empty());
    // Now at 60 ms: the discarded run's timer was due at 50 ms, the fresh run's is due at 80 ms,
    // so that run must still be open.
    loop_.advance(0.03);  // the stale timer fires here
    EXPECT_FALSE(delayed);
    EXPECT_EQ(assembler_->state().count(1), 1u);
    loop_.advance(0.03);
    ASSERT_TRUE(delayed);
    EXPECT_EQ(*delayed, Messages{fresh});
    EXPECT_EQ(deliveries, 0);
}

TEST_F(NRPNAssemblerTest, TimersOfADestroyedAssemblerDoNothing) {
    EXPECT_TRUE(assembler_->process({cc(1, 99, 1)}).empty());
    // Drops the pointer, unlike reset() on the assembler itself. The open run's timer must then
    // neither deliver nor write to the log, which is still alive.
    assembler_.reset();
    loop_.advance(0.1);
    EXPECT_TRUE(flushRecords().empty());
}

}  // namespace
}  // namespace qv
