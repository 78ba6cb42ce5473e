/*
 * Drives the scroller with a content of known width and a virtual scheduler, so a test decides
 * when posted reports run. Both callbacks write text lines into one list, which lets a single
 * comparison check values, order and the absence of extra reports.
 */
#include "Quorvane/chains/TrackableHScrollView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

class WideContent : public QWidget {
public:
    explicit WideContent(int width) : width_(width) {}
    // Only the width matters; the height of 40 is replaced by the viewport's when the content is
    // fitted.
    QSize sizeHint() const override { return {width_, 40}; }

private:
    int width_;
};

class TrackableHScrollViewTest : public ::testing::Test {
protected:
    // Returns a view 300 wide that has settled: showing and resizing queue size reports, so they
    // are run and discarded here. What a test then finds in the list comes from its own steps.
    std::unique_ptr<TrackableHScrollView> make(int contentWidth) {
        auto host = std::make_unique<TrackableHScrollView>(
            new WideContent(contentWidth), [this](double x) { reports.push_back("offset " + number(x)); },
            [this](double c, double v) { reports.push_back("sizes " + number(c) + " " + number(v)); }, &scheduler);
        host->resize(300, 60);
        host->show();
        QApplication::processEvents();
        scheduler.runPending();
        reports.clear();
        return host;
    }
    // Cuts off the decimals, so 120.0 is recorded as "120".
    static std::string number(double v) { return std::to_string(static_cast<int>(v)); }

    // The fixture's members outlive the view, which each test holds in a local variable; its
    // callbacks and scheduler pointer stay valid until it is gone.
    ui::VirtualScheduler scheduler;
    std::vector<std::string> reports;
};

TEST_F(TrackableHScrollViewTest, ScrollsReportOffsetThenSizesAndUpdatesReportSizesOnTheNextTurn) {
    auto host = make(800);
    // Content keeps its width and takes the visible height: no vertical travel.
    EXPECT_EQ(host->widget()->width(), 800);
    EXPECT_EQ(host->widget()->height(), host->viewport()->height());
    EXPECT_EQ(host->verticalScrollBar()->maximum(), 0);

    host->updateHost([this](double x) { reports.push_back("new offset " + number(x)); },
                     [this](double c, double v) { reports.push_back("new sizes " + number(c) + " " + number(v)); });
    EXPECT_TRUE(reports.empty());  // never during the update itself
    scheduler.runPending();
    EXPECT_EQ(reports, (std::vector<std::string>{"new sizes 800 300"}));  // no offset before a scroll

    reports.clear();
    // Within reach, as the range ends at 800 - 300 = 500. The scheduler is not run afterwards, so
    // both reports must come during the call itself, offset first.
    host->horizontalScrollBar()->setValue(120);
    EXPECT_EQ(reports, (std::vector<std::string>{"new offset 120", "new sizes 800 300"}));
}

TEST_F(TrackableHScrollViewTest, NarrowContentStartsAtTheLeftAndADetachedHostReportsNoContent) {
    auto host = make(120);
    EXPECT_EQ(host->widget()->x(), 0);
    EXPECT_EQ(host->contentWidth(), 120);
    // Content of 120 in a view of 300 leaves nothing to scroll.
    EXPECT_EQ(host->horizontalScrollBar()->maximum(), 0);

    host->updateHost(nullptr,
                     [this](double c, double v) { reports.push_back("sizes " + number(c) + " " + number(v)); });
    // The update has already queued its report. It still runs, but finds the content gone and the
    // view unchanged, hence 0 and 300.
    host->dismantle();
    scheduler.runPending();
    EXPECT_EQ(reports, (std::vector<std::string>{"sizes 0 300"}));
    reports.clear();
    host->horizontalScrollBar()->setValue(10);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace qv
