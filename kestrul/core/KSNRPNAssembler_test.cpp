/*
 * Feeds batches of control changes to the assembler and compares what comes out at once, what
 * stays held and what arrives later through the callback. Time is advanced by hand, so the 0.05 s
 * wait is tested without sleeping. The fixture gathers each delayed delivery as a separate list,
 * which lets a test count callbacks as well as rows.
 */
#include "kestrul/core/KSNRPNAssembler.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::kestrul {
namespace {

KSMessage cc(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0) {
    return KSMessage::make("Keys", static_cast<std::uint8_t>(0xB0 | channel), controller, value);
}

// Reduces rows to their controller numbers, with -1 for an assembled row, so that order and kind
// can be compared in one go.
std::vector<int> controllers(const std::vector<KSMessage>& rows) {
    std::vector<int> out;
    for (const auto& r : rows) out.push_back(r.nrpn ? -1 : r.d1);
    return out;
}

class KSNRPNAssemblerTest : public ::testing::Test {
protected:
    // Declared before the assembler, which takes the main run loop while it is being constructed;
    // members are built in this order and destroyed in reverse.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<KSNRPNAssembler> assembler = KSNRPNAssembler::create();
    std::vector<std::vector<KSMessage>> delayed;
    void SetUp() override {
        assembler->setOnDelayedMessages([this](std::vector<KSMessage> rows) { delayed.push_back(std::move(rows)); });
    }
};

TEST_F(KSNRPNAssemblerTest, FourControllersMakeOneRow) {
    const std::vector<KSMessage> batch{cc(99, 1), cc(98, 2), cc(6, 3), cc(38, 4)};
    const auto out = assembler->process(batch);
    ASSERT_EQ(out.size(), 1u);
    const KSMessage& row = out[0];
    ASSERT_TRUE(row.nrpn);
    EXPECT_EQ(row.nrpn->paramNumber, 130);
    EXPECT_EQ(row.nrpn->value, 388);
    EXPECT_EQ(row.s0, 0xB0);
    EXPECT_EQ(row.d1, 99);
    EXPECT_EQ(row.d2, 1);
    EXPECT_EQ(row.src, "Keys");
    // Equality covers id and time, so this holds just when the original rows were kept and not
    // made anew.
    EXPECT_EQ(row.nrpn->rawMessages, batch);
    EXPECT_TRUE(assembler->state().empty());
    // Well past the wait, nothing may arrive: controller 98 has cancelled the timer.
    time.advance(1.0);
    EXPECT_TRUE(delayed.empty());
}

TEST_F(KSNRPNAssemblerTest, ControllerNinetyNineAloneComesBackAfterTheWait) {
    const KSMessage lone = cc(99, 1);
    EXPECT_TRUE(assembler->process({lone}).empty());
    time.advance(0.049);
    EXPECT_TRUE(delayed.empty());
    // The total is now 0.051 s, just beyond the wait, and the single advance must also run the
    // task that the timer posts.
    time.advance(0.002);
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(delayed[0], std::vector<KSMessage>{lone});
    EXPECT_TRUE(assembler->state().empty());
}

TEST_F(KSNRPNAssemblerTest, UnfinishedSequencesComeOutRawOrPartlyAssembled) {
    // 99, 98, 6 then a note: the note alone; flushStale gives the 7-bit value.
    const auto note = KSMessage::make("Keys", 0x90, 60, 100);
    // The note does not disturb the sequence, so it comes out alone while three controllers stay
    // held.
    EXPECT_EQ(assembler->process({cc(99, 1), cc(98, 2), cc(6, 3), note}), std::vector<KSMessage>{note});
    auto stale = assembler->flushStale();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].nrpn->paramNumber, 130);
    // Without controller 38 the value stays 3; it is not shifted to 3 << 7 = 384.
    EXPECT_EQ(stale[0].nrpn->value, 3);
    EXPECT_EQ(stale[0].nrpn->rawMessages.size(), 3u);

    // 99 then 7: both, in order.
    EXPECT_EQ(controllers(assembler->process({cc(99, 1), cc(7, 100)})), (std::vector<int>{99, 7}));
    // A registered parameter passes as plain rows.
    EXPECT_EQ(controllers(assembler->process({cc(101, 0), cc(100, 0), cc(6, 2), cc(38, 0)})),
              (std::vector<int>{101, 100, 6, 38}));
    // Waiting for 6 at a flushStale: the two held rows, then plain 6 and 38.
    EXPECT_TRUE(assembler->process({cc(99, 1), cc(98, 2)}).empty());
    // The flush also clears the channel, so the 6 and 38 that follow find no sequence to join and
    // pass unchanged.
    EXPECT_EQ(controllers(assembler->flushStale()), (std::vector<int>{99, 98}));
    EXPECT_EQ(controllers(assembler->process({cc(6, 3), cc(38, 4)})), (std::vector<int>{6, 38}));
    // A channel waiting for 98 is left to its timer.
    EXPECT_TRUE(assembler->process({cc(99, 1)}).empty());
    EXPECT_TRUE(assembler->flushStale().empty());
    time.advance(0.1);
    EXPECT_EQ(delayed.size(), 1u);
}

TEST_F(KSNRPNAssemblerTest, ChannelsAssembleApart) {
    // The two sequences are interleaved step by step; a state shared between channels would break
    // both. The rows come out in the order in which their controller 38 arrives.
    const auto out = assembler->process(
        {cc(99, 1, 0), cc(99, 2, 1), cc(98, 2, 0), cc(98, 3, 1), cc(6, 3, 0), cc(6, 4, 1), cc(38, 4, 0), cc(38, 5, 1)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].s0, 0xB0);
    EXPECT_EQ(out[0].nrpn->paramNumber, 130);
    EXPECT_EQ(out[1].s0, 0xB1);
    // The second channel gives 256 + 3 = 259 as parameter and 512 + 5 = 517 as value, distinct
    // from the first channel's 130 and 388.
    EXPECT_EQ(out[1].nrpn->paramNumber, (2 << 7) | 3);
    EXPECT_EQ(out[1].nrpn->value, (4 << 7) | 5);
    time.advance(1.0);
    EXPECT_TRUE(delayed.empty());
}

TEST_F(KSNRPNAssemblerTest, AWaitOutlivingItsAssemblerDoesNothing) {
    EXPECT_TRUE(assembler->process({cc(99, 1)}).empty());
    // This drops the last strong reference, so the destructor runs while the wait is pending. The
    // list the callback would fill belongs to the fixture and still exists.
    assembler.reset();
    time.advance(1.0);
    EXPECT_TRUE(delayed.empty());
}

}  // namespace
}  // namespace qv::kestrul
