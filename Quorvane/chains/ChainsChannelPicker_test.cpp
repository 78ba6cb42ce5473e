#include "Quorvane/chains/ChainsChannelPicker.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <string>

#include "Quorvane/chains/testing/ChainsPopoverHost.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

namespace uit = ui::testing;

struct Picked {
    int value = 0;
    int writes = 0;
    ui::Binding<int> binding() {
        return ui::Binding<int>([this] { return value; },
                                [this](int v) {
                                    value = v;
                                    ++writes;
                                });
    }
};

TEST(ChainsChannelPicker, SeventeenCellsInEightColumnsWithTheirIds) {
    Picked picked;
    ChainsChannelPicker picker(picked.binding(), "All");
    picker.show();
    QApplication::processEvents();
    EXPECT_EQ(picker.width(), 280);
    EXPECT_EQ(ui::accessibilityIdentifier(&picker), "chains_channel_picker");

    auto* all = qobject_cast<QAbstractButton*>(uit::find(&picker, "chains_channel_all"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text().toStdString(), "All");
    EXPECT_EQ(all->size(), QSize(30, 26));
    for (int n = 1; n <= 16; ++n) {
        auto* cell = qobject_cast<QAbstractButton*>(uit::find(&picker, "chains_channel_" + std::to_string(n)));
        ASSERT_TRUE(cell) << n;
        EXPECT_EQ(cell->text().toInt(), n);
    }
    EXPECT_FALSE(uit::find(&picker, "chains_channel_0"));
    EXPECT_FALSE(uit::find(&picker, "chains_channel_17"));

    // Rows: the zero cell and 1-7, then 8-15, then 16 alone.
    auto y = [&](const char* id) { return uit::find(&picker, id)->geometry().y(); };
    auto x = [&](const char* id) { return uit::find(&picker, id)->geometry().x(); };
    EXPECT_EQ(y("chains_channel_all"), y("chains_channel_7"));
    EXPECT_LT(y("chains_channel_7"), y("chains_channel_8"));
    EXPECT_EQ(y("chains_channel_8"), y("chains_channel_15"));
    EXPECT_LT(y("chains_channel_15"), y("chains_channel_16"));
    EXPECT_EQ(x("chains_channel_all"), x("chains_channel_8"));
    EXPECT_EQ(x("chains_channel_8"), x("chains_channel_16"));
    EXPECT_EQ(x("chains_channel_7"), x("chains_channel_15"));
    // Every cell lies inside the padded picker.
    for (auto* b : picker.findChildren<QAbstractButton*>()) {
        const QRect r(b->mapTo(&picker, QPoint(0, 0)), b->size());
        EXPECT_TRUE(picker.rect().adjusted(10, 10, -10, -10).contains(r)) << ui::accessibilityIdentifier(b);
    }
}

TEST(ChainsChannelPicker, CellsWriteTheBindingAndHighlightTheValue) {
    Picked picked;
    picked.value = -1;  // a mask no cell stands for
    ChainsChannelPicker picker(picked.binding(), "Thru");
    picker.show();
    QApplication::processEvents();
    EXPECT_EQ(qobject_cast<QAbstractButton*>(uit::find(&picker, "chains_channel_all"))->text().toStdString(), "Thru");

    uit::click(uit::find(&picker, "chains_channel_10"));
    EXPECT_EQ(picked.value, 10);
    uit::click(uit::find(&picker, "chains_channel_all"));
    EXPECT_EQ(picked.value, 0);
    EXPECT_EQ(picked.writes, 2);
    EXPECT_TRUE(picker.isVisible());  // it never closes itself
}

TEST(ChainsChannelPicker, GrabsInItsPopover) {
    Picked input, output;
    output.value = 5;
    qv::testing::ChainsPopoverHost inputHost(
        [&] { return std::make_unique<ChainsChannelPicker>(input.binding(), "All"); });
    EXPECT_FALSE(inputHost.grab("chains_channel_picker_all").empty());
    qv::testing::ChainsPopoverHost outputHost(
        [&] { return std::make_unique<ChainsChannelPicker>(output.binding(), "Thru"); });
    EXPECT_FALSE(outputHost.grab("chains_channel_picker_thru_5").empty());
}

}  // namespace
}  // namespace qv
