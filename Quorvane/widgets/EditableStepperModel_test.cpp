/*
 * Checks parsing and formatting as plain static calls, then drives the model through focus, typing
 * and steps over an Observable. The fixture's subscription plays the view's part by passing value
 * changes to valueChanged(), and its counter shows how often onChange ran. Tests call syncText()
 * first, because the model's text is empty until then.
 */
#include "Quorvane/widgets/EditableStepperModel.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/base/Observable.h"

namespace qv::widgets {
namespace {

TEST(EditableStepperRulesTest, ParseInputTable) {
    struct Case {
        const char* text;
        const char* suffix;
        std::optional<std::int64_t> expected;
    };
    // Rows come in near pairs around a rule: "42 ms" passes with either "ms" or " ms" as suffix,
    // but "42ms" fails with " ms" because the space belongs to the suffix. The last four sit on
    // the 64-bit limits and one past them.
    const Case cases[] = {
        {" 42 ", "", 42},
        {"\t42\n", "", 42},
        {"+12", "", 12},
        {"+-5", "", -5},
        {"-7", "", -7},
        {"4.5", "", std::nullopt},
        {"1e3", "", std::nullopt},
        {"-", "", std::nullopt},
        {"+", "", std::nullopt},
        {"", "", std::nullopt},
        {"++5", "", std::nullopt},
        {"--5", "", std::nullopt},
        {"4 2", "", std::nullopt},
        {"\xD9\xA3", "", std::nullopt},  // ARABIC-INDIC DIGIT THREE: ASCII digits only
        {"42ms", "ms", 42},
        {"42 ms", "ms", 42},
        {"42 ms", " ms", 42},
        {"42ms", " ms", std::nullopt},
        {"ms", "ms", std::nullopt},
        {"9223372036854775807", "", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", "", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", "", std::nullopt},
        {"-9223372036854775809", "", std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message tells
    // which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(EditableStepperModel::parseInput(c.text, c.suffix), c.expected)
            << "'" << c.text << "' suffix '" << c.suffix << "'";
}

TEST(EditableStepperRulesTest, DisplayTextShowsPlusOnlyAboveZero) {
    EXPECT_EQ(EditableStepperModel::displayText(5, " ms", true), "+5 ms");
    EXPECT_EQ(EditableStepperModel::displayText(0, " ms", true), "0 ms");
    EXPECT_EQ(EditableStepperModel::displayText(-3, " ms", true), "-3 ms");
    EXPECT_EQ(EditableStepperModel::displayText(5, "", false), "5");
}

// The state machine without a view: the view's outside-change hook is the
// observable's subscription.
struct StepperModelFixture : ::testing::Test {
    Observable<std::int64_t> value{500};
    int changes = 0;
    EditableStepperModel model{ui::Binding<std::int64_t>::over(value),
                               {100, 100000, 100, " ms", true, [this] { ++changes; }}};
    // Declared last, so it is destroyed before the model its callback uses; value is declared
    // first and outlives both.
    Subscription follow = value.subscribe([this](const std::int64_t&) { model.valueChanged(); });
};

TEST_F(StepperModelFixture, FocusShowsThePlainNumberAndLeavingRestoresTheDisplayText) {
    model.syncText();
    EXPECT_EQ(model.text(), "+500 ms");
    model.focusChanged(true);
    EXPECT_TRUE(model.isEditing());
    EXPECT_EQ(model.text(), "500");
    // The suffix is not shown during editing but may still be typed: " ms" is dropped and 700 lies
    // within 100 to 100000.
    model.setText("700 ms");
    EXPECT_FALSE(model.showsInvalid());
    model.focusChanged(false);
    EXPECT_EQ(value.get(), 700);
    EXPECT_EQ(model.text(), "+700 ms");
    EXPECT_EQ(changes, 1);
    // Leaving again does nothing more.
    model.focusChanged(false);
    EXPECT_EQ(changes, 1);
}

TEST_F(StepperModelFixture, OutsideChangesShowOnlyWhileNotEditing) {
    model.syncText();
    // Reaches the model through the subscription, not through a call on the model, so changes
    // stays at 0 to the end of this test.
    value.set(900);
    EXPECT_EQ(model.text(), "+900 ms");
    EXPECT_EQ(model.lastGoodValue(), 900);
    model.focusChanged(true);
    // Ignored by the model because the edit is open: the text and the value to restore both stay
    // at 900.
    value.set(1200);
    EXPECT_EQ(model.text(), "900");
    EXPECT_EQ(model.lastGoodValue(), 900);
    model.setText("abc");
    model.focusChanged(false);
    EXPECT_EQ(value.get(), 900);  // the value when editing began
    EXPECT_EQ(changes, 0);
}

TEST_F(StepperModelFixture, StepsClampIntoTheRangeAndSaturateInsteadOfOverflowing) {
    model.syncText();
    model.stepTo(-40);
    EXPECT_EQ(value.get(), 100);
    model.stepTo(200000);
    EXPECT_EQ(value.get(), 100000);
    // Clamped steps count as user changes too, one for -40 and one for 200000.
    EXPECT_EQ(changes, 2);

    // One below the maximum with the maximum as step, so the plain sum would overflow. No
    // subscription is needed here, since proposedStep() reads the binding at the call and so sees
    // the later big.set().
    Observable<std::int64_t> big{std::numeric_limits<std::int64_t>::max() - 1};
    EditableStepperModel wide(ui::Binding<std::int64_t>::over(big),
                              {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::max(), "", false, nullptr});
    EXPECT_EQ(wide.proposedStep(+1), std::numeric_limits<std::int64_t>::max());
    big.set(std::numeric_limits<std::int64_t>::min() + 1);
    EXPECT_EQ(wide.proposedStep(-1), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace qv::widgets
