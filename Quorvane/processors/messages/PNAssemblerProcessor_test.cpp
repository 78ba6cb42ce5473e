/*
 * Drives the assemblers and disassemblers through a harness that records what leaves the chain,
 * with virtual timers in place of the real timer thread. Tests send controllers, compare the
 * recorded events with their isLast flags, and empty the record with take(). A release needs two
 * steps: vt.advance() makes the timer due and h.pump() brings its output into the record, so a
 * check for silence means something only after both.
 */
#include "Quorvane/processors/messages/PNAssemblerProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/messages/PNDisassemblerProcessor.h"
#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;
using testing::Out;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kAssemblerMs = 1'000'000;

// Expected in place of a controller the assembler holds back: an event with no bytes and isLast
// set, even when the incoming controller had isLast false.
Out blank() {
    return {{}, true};
}

class NRPNAssemblerTest : public ::testing::Test {
protected:
    void passOriginal(bool on) {
        const std::string json = on ? R"({"passOriginal":true})" : R"({"passOriginal":false})";
        h.processor->importConfig(ConfigData(json.begin(), json.end()));
    }

    // Declared before h because the core keeps a reference to these timers; members are destroyed
    // in reverse order, so the processor goes first.
    testing::VirtualTimers vt;
    testing::ToolHarness<NRPNAssemblerProcessor> h{&vt.timers};
};

// The assembled event takes its time stamp, here 777, and its isLast flag from the completing
// controller 38, not from the first one held.
TEST_F(NRPNAssemblerTest, CompleteRunBecomesOneAssembledEvent) {
    h.send(msg(0xB0, 99, 1));
    h.send(msg(0xB0, 98, 2, false));
    h.send(msg(0xB0, 6, 3, false));
    h.send(msg(0xB0, 38, 4, true, 777));
    ASSERT_EQ(h.events.size(), 4u);
    EXPECT_EQ(h.events[3].timeStamp, 777u);
    EXPECT_EQ(h.take(), (std::vector<Out>{blank(), blank(), blank(), {{0xF4, 0, 1, 2, 3, 4}, true}}));
    EXPECT_FALSE(h.processor->core().isPending(0));
    vt.advance(100 * kAssemblerMs, 10 * kAssemblerMs);  // the release was cancelled
    h.pump();
    EXPECT_TRUE(h.take().empty());
}

// With passOriginal on, an isLast of false on controller 38 must reach all five events, so none of
// them closes the group early.
TEST_F(NRPNAssemblerTest, PassOriginalFollowsWithTheFourControllers) {
    passOriginal(true);
    for (auto [c, v] : {std::pair{99, 1}, {98, 2}, {6, 3}}) h.send(msg(0xB0, c, v));
    h.take();
    h.send(msg(0xB0, 38, 4, false));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xF4, 0, 1, 2, 3, 4}, false},
                                          {{0xB0, 99, 1}, false},
                                          {{0xB0, 98, 2}, false},
                                          {{0xB0, 6, 3}, false},
                                          {{0xB0, 38, 4}, false}}));
}

// Zero is a real value here: 101=0 and 100=0 must count as received, or the run would never
// complete. Status 0xBF gives channel byte 15.
TEST(RPNAssembler, ChannelSixteen) {
    testing::VirtualTimers vt;
    testing::ToolHarness<RPNAssemblerProcessor> h{&vt.timers};
    for (auto [c, v] : {std::pair{101, 0}, {100, 0}, {6, 2}, {38, 0}}) h.send(msg(0xBF, c, v));
    EXPECT_EQ(h.take().back(), (Out{{0xF5, 15, 0, 0, 2, 0}, true}));
}

// The wait runs from the last held controller, so nothing is out at 49 ms and both come out at 50.
// The input stamps 5 and 6 are replaced by the release time, and only the last released controller
// carries isLast.
TEST_F(NRPNAssemblerTest, StalledRunIsReleasedAfter50msStampedAtRelease) {
    h.send(msg(0xB0, 99, 1, true, 5));
    h.send(msg(0xB0, 98, 2, true, 6));
    h.send(msg(0x90, 60, 100));  // not a controller: passes at once
    EXPECT_EQ(h.take(), (std::vector<Out>{blank(), blank(), {{0x90, 60, 100}, true}}));
    vt.advance(49 * kAssemblerMs);
    h.pump();
    EXPECT_TRUE(h.take().empty());
    vt.advance(kAssemblerMs);
    const auto releasedAt = vt.clock.hostTime();
    h.pump();
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].timeStamp, releasedAt);
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB0, 99, 1}, false}, {{0xB0, 98, 2}, true}}));
}

// Controller 98 arrives at 40 ms and moves the deadline from 50 to 90. At 80 ms the run is
// therefore still pending, and the last 10 ms release both controllers.
TEST_F(NRPNAssemblerTest, EachAcceptedControllerRestartsTheWait) {
    h.send(msg(0xB0, 99, 1));
    vt.advance(40 * kAssemblerMs);
    h.send(msg(0xB0, 98, 2));
    vt.advance(40 * kAssemblerMs);
    h.pump();
    h.take();
    EXPECT_TRUE(h.processor->core().isPending(0));
    vt.advance(10 * kAssemblerMs);
    h.pump();
    EXPECT_EQ(h.take().size(), 2u);
}

// Held controllers come out first, in arrival order, with isLast on the last of them; the breaking
// message follows with its own flag.
TEST_F(NRPNAssemblerTest, BrokenRunsAreReleasedBeforeTheBreakingMessage) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> ccs;
        std::vector<Out> expected;
    };
    // In the second case the new 99 is itself held, as the start of another run, hence the closing
    // blank. In the last case 101 is foreign to an NRPN assembler and breaks the run like any
    // other controller.
    const Case cases[] = {
        {"unrelated controller",
         {{99, 1}, {98, 2}, {7, 100}},
         {blank(), blank(), {{0xB0, 99, 1}, false}, {{0xB0, 98, 2}, true}, {{0xB0, 7, 100}, true}}},
        {"new parameter MSB", {{99, 1}, {99, 5}}, {blank(), {{0xB0, 99, 1}, true}, blank()}},
        {"LSB with nothing pending", {{98, 2}}, {{{0xB0, 98, 2}, true}}},
        {"data entry before LSB", {{99, 1}, {6, 3}}, {blank(), {{0xB0, 99, 1}, true}, {{0xB0, 6, 3}, true}}},
        {"38 with nothing pending", {{38, 0}}, {{{0xB0, 38, 0}, true}}},
        {"RPN controllers", {{99, 1}, {101, 0}}, {blank(), {{0xB0, 99, 1}, true}, {{0xB0, 101, 0}, true}}},
    };
    for (const auto& c : cases) {
        // A case may end with a controller still held, as 99=5 does; without the reset it would
        // leak into the next case.
        h.processor->reset();
        h.take();
        for (auto [cc, v] : c.ccs) h.send(msg(0xB0, cc, v));
        EXPECT_EQ(h.take(), c.expected) << c.name;
    }
}

// A repeated controller 6 does not break the run: 11 overwrites 10 and lands in the value MSB.
TEST_F(NRPNAssemblerTest, SecondDataEntryReplacesTheFirst) {
    for (auto [c, v] : {std::pair{99, 1}, {98, 2}, {6, 10}, {6, 11}, {38, 0}}) h.send(msg(0xB0, c, v));
    EXPECT_EQ(h.take().back(), (Out{{0xF4, 0, 1, 2, 11, 0}, true}));
}

TEST_F(NRPNAssemblerTest, InterleavedChannelsAreIndependent) {
    h.send(msg(0xB0, 99, 1));
    h.send(msg(0xB1, 99, 7));
    h.send(msg(0xB0, 98, 2));
    h.send(msg(0xB1, 98, 8));
    h.send(msg(0xB0, 6, 3));
    h.send(msg(0xB1, 6, 9));
    h.send(msg(0xB1, 38, 10));
    h.send(msg(0xB0, 38, 4));
    // The six held controllers fill places 0 to 5 with blanks. Channel byte 1 gets its controller
    // 38 first, so its event is at 6 and the other at 7.
    const auto out = h.take();
    EXPECT_EQ(out[6], (Out{{0xF4, 1, 7, 8, 9, 10}, true}));
    EXPECT_EQ(out[7], (Out{{0xF4, 0, 1, 2, 3, 4}, true}));
}

TEST_F(NRPNAssemblerTest, ResetDropsHeldControllersAndCancelsTheRelease) {
    h.send(msg(0xB0, 99, 1));
    h.send(msg(0xB0, 98, 2));
    h.take();
    h.processor->reset();
    vt.advance(100 * kAssemblerMs, 10 * kAssemblerMs);
    h.pump();
    EXPECT_TRUE(h.take().empty());
    // Silence alone could also come from a stale timer that does nothing; the count proves that
    // the timer is gone.
    EXPECT_EQ(vt.timers.activeCount(), 0u);
}

TEST_F(NRPNAssemblerTest, RemovedNodeSendsNothingAtRelease) {
    h.send(msg(0xB0, 99, 1));
    h.take();
    h.chain.reset();
    // The dot matters: this gives up the harness's pointer to the processor, whereas the arrow
    // form would call the processor's own reset() and merely drop held runs.
    h.processor.reset();
    vt.advance(60 * kAssemblerMs, 10 * kAssemblerMs);
    h.pump();
    EXPECT_TRUE(h.events.empty());
}

// Channel byte 2 turns into status 0xB2, and isLast stays false until the fourth controller. The
// 0xF5 event has the same shape but the other marker, so it must come through whole.
TEST(NRPNDisassembler, SplitsItsOwnMarkerAndPassesEverythingElse) {
    testing::ToolHarness<NRPNDisassemblerProcessor> h;
    h.send(MIDIEvent::fromBytes(Bytes{0xF4, 2, 1, 2, 3, 4}, 9, true));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xB2, 99, 1}, false},
                                          {{0xB2, 98, 2}, false},
                                          {{0xB2, 6, 3}, false},
                                          {{0xB2, 38, 4}, true}}));
    h.send(MIDIEvent::fromBytes(Bytes{0xF5, 2, 1, 2, 3, 4}, 9, true));
    h.send(msg(0xB0, 99, 1));
    EXPECT_EQ(h.take(), (std::vector<Out>{{{0xF5, 2, 1, 2, 3, 4}, true}, {{0xB0, 99, 1}, true}}));
    EXPECT_FALSE(h.processor->exportConfig());
}

TEST(RPNDisassembler, UsesTheRPNControllers) {
    testing::ToolHarness<RPNDisassemblerProcessor> h;
    h.send(MIDIEvent::fromBytes(Bytes{0xF5, 15, 0, 0, 2, 0}, 0, true));
    EXPECT_EQ(h.take().front(), (Out{{0xBF, 101, 0}, false}));
}

// The blanks reach the disassembler too and pass through it, since their size is not 6. The four
// controllers then follow together, set off by controller 38.
TEST(PNRoundTrip, AssemblerThenDisassemblerGivesBackTheControllers) {
    testing::VirtualTimers vt;
    testing::ToolHarness<NRPNAssemblerProcessor> asm_{&vt.timers};
    testing::ToolHarness<NRPNDisassemblerProcessor> dis;
    std::vector<Out> out;
    asm_.chain->setMessageDidExit([&](const MIDIEvent& e) { dis.send(e); });
    const std::vector<Out> input{
        {{0xB3, 99, 10}, false}, {{0xB3, 98, 20}, false}, {{0xB3, 6, 30}, false}, {{0xB3, 38, 40}, true}};
    for (const auto& o : input) asm_.send(MIDIEvent::fromBytes(o.bytes, 0, o.isLast));
    EXPECT_EQ(dis.take(), (std::vector<Out>{blank(), blank(), blank(), {{0xB3, 99, 10}, false},
                                            {{0xB3, 98, 20}, false}, {{0xB3, 6, 30}, false},
                                            {{0xB3, 38, 40}, true}}));
}

}  // namespace
}  // namespace qv
