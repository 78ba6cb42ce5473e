// The loop road of the application end to end: one note into a bus that
// echoes back out of its source, with a thru client closing the loop, opens
// the loop alert, whose cards name the loop's endpoints, source first.
#include <gtest/gtest.h>

#include "Quorvane/systemmap/views/testing/LoopAlertEchoRig.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

TEST(LoopAlertEndToEnd, OneNoteIntoAnEchoingBusOpensTheAlert) {
    testing::LoopAlertEchoRig rig(0.002);
    ASSERT_TRUE(rig.error.empty()) << rig.error;
    const auto outcome = rig.run(3.0);
    ASSERT_TRUE(outcome.alerted) << "repeats " << outcome.repeats;
    ASSERT_EQ(outcome.loop.size(), 2u);
    EXPECT_EQ(outcome.loop, (std::vector<std::string>{"Loop Bus", "Loop Bus"}));
    EXPECT_EQ(outcome.sourceCard, outcome.loop[0]);
    EXPECT_EQ(outcome.destinationCard, outcome.loop[1]);
    EXPECT_EQ(rig.gateway->mutedEndpoints(), MIDIGateway::NameSet{"Loop Bus"});
    EXPECT_GT(outcome.repeatsToConfirm, 0);
    EXPECT_LE(outcome.confirmMilliseconds, outcome.milliseconds);
    RecordProperty("echo_repeats_to_confirm", outcome.repeatsToConfirm);
    RecordProperty("confirm_ms", std::to_string(outcome.confirmMilliseconds));
    RecordProperty("echo_repeats", outcome.repeats);
    RecordProperty("alert_ms", std::to_string(outcome.milliseconds));
    EXPECT_FALSE(
        ui::testing::grabPng(rig.controller->window(), "loop-alert-end-to-end", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
