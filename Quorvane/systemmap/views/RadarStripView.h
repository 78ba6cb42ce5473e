// RadarStripView: the thin strip below an activity tab that shows the routes
// the system map sees as live, one chip per route (source dot name > name
// dot), tinted seafoam by the route's heat; "Radar idle" while there is none.
// It has no state of its own: it redraws from the state's routes whenever
// they are published. The chip row scrolls sideways when it is too wide.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "Quorvane/systemmap/views/RadarStripRules.h"
#include "platform/base/Observable.h"

class QScrollArea;

namespace qv {

class SystemMapState;

class RadarStripView : public QWidget {
    Q_OBJECT
public:
    explicit RadarStripView(std::shared_ptr<SystemMapState> state, QWidget* parent = nullptr);
    ~RadarStripView() override;

    // The chips as last drawn; empty: the idle row shows.
    const std::vector<radar::RouteChip>& chips() const { return chips_; }
    bool isIdle() const { return chips_.empty(); }
    QScrollArea* chipScroller() const { return scroller_; }
    // Re-reads the routes now.
    void refresh();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ChipRow;
    std::shared_ptr<SystemMapState> state_;
    std::vector<radar::RouteChip> chips_;
    QScrollArea* scroller_ = nullptr;
    ChipRow* row_ = nullptr;
    Subscription routesSubscription_;
};

}  // namespace qv
