/*
 * Tests the count, label and layout rules with fixed numbers, then the button as a widget, then
 * the button over a real MessageTableView. The last test keeps the table's state in local
 * variables and gives the table bindings to them, so the effect of a step can be read from the
 * variables once the queue has run. The button there only sets the request variable; the next
 * render passes it on to the table.
 */
#include "Quorvane/window/ScrollToBottomButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include "Quorvane/monitor/view/MessageTableView.h"
#include "Quorvane/monitor/view/testing/SampleMessages.h"
#include "Quorvane/window/ScrollToBottomRules.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

TEST(ScrollToBottomRules, TheCountIsCompactAndTheLabelExact) {
    struct Case {
        std::int64_t count;
        std::string compact;
    };
    // Counts are cut, not rounded: 999999 gives "999k" and 2500000 gives "2M". A negative count
    // gives no text, as zero does.
    for (const auto& c : std::vector<Case>{{-3, ""},
                                           {0, ""},
                                           {1, "1"},
                                           {999, "999"},
                                           {1000, "1k"},
                                           {999999, "999k"},
                                           {1000000, "1M"},
                                           {2500000, "2M"}}) {
        EXPECT_EQ(compactMissedCount(c.count), c.compact) << c.count;
    }
    EXPECT_EQ(scrollToBottomAccessibilityLabel(0), "Scroll to bottom");
    EXPECT_EQ(scrollToBottomAccessibilityLabel(1000), "1000 new messages, scroll to bottom");
    EXPECT_EQ(scrollToBottomAccessibilityLabel(2500000), "2500000 new messages, scroll to bottom");
    // A lone chevron of 11 is widened to the minimum of 28. With text the width is 10 + 40 + 4 +
    // 10 + 10 = 74, and the origin is 800 - 24 - 74 = 702 across and 400 - 8 - 22 = 370 down.
    EXPECT_EQ(ScrollToBottomButtonLayout::size(0, 0, 11), (ui::Size{28, 22}));
    EXPECT_EQ(ScrollToBottomButtonLayout::size(5, 40, 10), (ui::Size{74, 22}));
    EXPECT_EQ(ScrollToBottomButtonLayout::origin({800, 400}, {74, 22}), (ui::Point{702, 370}));
}

TEST(ScrollToBottomButtonView, WithNothingMissedOnlyTheChevronShows) {
    int clicks = 0;
    ScrollToBottomButton button(0, [&] { ++clicks; });
    EXPECT_EQ(button.size(), QSize(28, 22));
    EXPECT_EQ(button.accessibleName(), "Scroll to bottom");
    button.setMissedCount(1000);
    EXPECT_EQ(button.accessibleName(), "1000 new messages, scroll to bottom");
    // The exact width depends on the font in use, so only growth is checked.
    EXPECT_GT(button.width(), 28);
    EXPECT_EQ(button.height(), 22);
    button.show();
    // A click runs the action and nothing else: the button stays until the
    // table reports the bottom.
    QTest::mouseClick(&button, Qt::LeftButton, {}, {button.width() / 2, 11});
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.isVisible());
    // The corners outside the capsule take no click.
    QTest::mouseClick(&button, Qt::LeftButton, {}, {1, 1});
    EXPECT_EQ(clicks, 1);
}

// A frozen table with its button, as the activity main content shows it.
TEST(ScrollToBottomButtonView, GrabAFrozenTableWithItsButton) {
    ui::VirtualScheduler queue;
    MessageList rows = testing::sampleMessages(400);
    bool atBottom = true;
    bool request = false;
    std::int64_t missed = 0;
    std::int64_t total = 400;
    // Each call builds a new value from the current rows and total, while the bindings read and
    // write the locals by reference, so those locals must outlive the table.
    auto value = [&] {
        MessageTableValue v;
        v.messages = makeMessageList(rows);
        v.totalAdded = total;
        v.lockBufferCap = 400;
        v.isAtBottom = {[&] { return atBottom; }, [&](bool b) { atBottom = b; }};
        v.scrollToBottomRequest = {[&] { return request; }, [&](bool b) { request = b; }};
        v.missedCount = {[&] { return missed; }, [&](std::int64_t m) { missed = m; }};
        return v;
    };
    MessageTableServices services;
    services.mainQueue = &queue;
    services.scrollLog = [](const std::string&) {};
    services.selectedTabState = [] { return std::shared_ptr<ActivityTabState>(); };
    QWidget area;
    area.resize(820, 420);
    auto* table = new MessageTableView(value(), services, nullptr, &area);
    table->setGeometry(0, 0, 820, 420);
    area.show();
    // The queue runs again after Qt's events, since handling them may queue more work.
    auto render = [&] {
        table->update(value());
        queue.runPending();
        QApplication::processEvents();
        queue.runPending();
    };
    render();
    // One page up takes the table off its newest row, which it reports through the isAtBottom
    // binding.
    table->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    queue.runPending();
    ASSERT_FALSE(atBottom);
    // 1250 more arrive while the user reads: the frozen table, at its cap of
    // 400 rows, shows none of them.
    const auto more = testing::sampleMessages(1250, 400);
    rows.insert(rows.end(), more.begin(), more.end());
    total += 1250;
    render();
    // Built after the render, because the constructor takes the count by value and would not
    // follow a later change of missed.
    ScrollToBottomButton button(
        missed, [&] { request = true; }, &area);
    button.show();
    QApplication::processEvents();
    EXPECT_EQ(missed, 1250);
    EXPECT_EQ(button.accessibleName().toStdString(), "1250 new messages, scroll to bottom");
    EXPECT_FALSE(
        ui::testing::grabPng(&area, "message_table_frozen_with_button", QUORVANE_TEST_ARTIFACTS "/window").empty());
    ScrollToBottomButton chevron(0, [] {});
    chevron.show();
    EXPECT_FALSE(ui::testing::grabPng(&chevron, "scroll_to_bottom_chevron", QUORVANE_TEST_ARTIFACTS "/window").empty());

    QTest::mouseClick(&button, Qt::LeftButton, {}, {button.width() / 2, 11});
    EXPECT_TRUE(request);
    // The click has only set the request; this render delivers it, after which the table is at the
    // bottom and holds 400 + 1250 = 1650 rows.
    render();
    EXPECT_TRUE(atBottom);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(table->model()->rowCount(), 1650);
}

}  // namespace
}  // namespace qv
