/*
 * Checks that the scroll area stays at its bottom edge as rows are added, lets go when scrolled
 * up, and takes hold again at the bottom.
 */
#include "platform/ui/BottomAnchoredScrollArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

TEST(BottomAnchoredScrollArea, FollowsGrowingContentUntilScrolledUp) {
    BottomAnchoredScrollArea area;
    area.resize(200, 100);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    area.setWidget(content);
    area.show();
    const auto addRow = [&] {
        auto* row = new QWidget;
        row->setFixedHeight(40);
        column->addWidget(row);
        // The layout and the new scroll range arrive through events, so they must run before the
        // bar is read.
        QApplication::processEvents();
    };
    // Six rows of 40 need at least 240 in an area 100 high, so there is something to scroll.
    for (int i = 0; i < 6; ++i) addRow();
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(0);
    addRow();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(area.isAnchoredAtBottom());

    bar->setValue(bar->maximum());
    addRow();
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace qv::ui
