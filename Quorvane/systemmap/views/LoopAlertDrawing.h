// The loop alert's drawing: LoopNodeVisualization lays out a W x H area as
// LoopNodeLayout says and paints, back to front, the circuit (LoopLines), the
// circling particles (LoopFlowParticles, redrawn at most 30 times a second)
// and the two endpoint cards (LoopEndpointNode).
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "Quorvane/systemmap/views/LoopAlertLayout.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

class LoopEndpointNode : public QWidget {
    Q_OBJECT
public:
    using Role = loopalert::EndpointRole;
    LoopEndpointNode(std::string name, Role role, QWidget* parent = nullptr);

    const std::string& name() const { return name_; }
    Role role() const { return role_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    Role role_;
};

class LoopNodeVisualization : public QWidget {
    Q_OBJECT
public:
    // `frameTime` gives the frame's time in seconds (null: seconds since the
    // reference date); `scheduler` drives the redraws (null: the main queue).
    LoopNodeVisualization(std::string sourceName, std::string destName, ui::Scheduler* scheduler,
                          std::function<double()> frameTime, QWidget* parent = nullptr);
    ~LoopNodeVisualization() override;

    loopalert::LoopNodeLayout loopLayout() const;
    LoopEndpointNode* sourceCard() const { return source_; }
    LoopEndpointNode* destinationCard() const { return destination_; }
    // Paints one frame at time t (what paintEvent does with the frame time).
    void paintFrame(ui::Painter& painter, double t) const;
    // Off once the program stopped the loop: no message flows to be drawn,
    // and nothing is redrawn.
    void setFlowing(bool flowing);
    bool isFlowing() const { return flowing_; }
    bool isRedrawing() const { return redraw_.isLive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ui::Scheduler& scheduler() const;
    LoopEndpointNode* source_ = nullptr;
    LoopEndpointNode* destination_ = nullptr;
    ui::Scheduler* scheduler_ = nullptr;
    std::function<double()> frameTime_;
    ui::Cancellable redraw_;
    bool flowing_ = true;
};

}  // namespace qv
