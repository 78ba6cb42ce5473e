// The glass sidebar demo's content: a dark-material sidebar of favourites that
// floats 6 points inside the container's top, bottom and left edges, a thin
// handle over its right edge, and the drop-zone area 6 points to its right.
// Built from plain widgets rather than from GlassPanel, to try the look apart.
#pragma once

#include <QWidget>

#include <functional>

#include "Quorvane/widgets/GlassSidebarLayout.h"

namespace qv::widgets {

class GlassSidebarDemoContent;
class GlassMainDemoContent;
class VisualEffectView;

// Left-right resize cursor over its whole bounds; every drag event passes its
// own horizontal delta on.
class SidebarResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit SidebarResizeHandle(QWidget* parent = nullptr);

    std::function<void(double delta)> onDrag;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
    double lastX_ = 0;  // global
};

class GlassPanelContainer : public QWidget {
    Q_OBJECT
public:
    explicit GlassPanelContainer(QWidget* parent = nullptr);

    // The sidebar width (the width constraint's constant).
    double sidebarWidth() const { return sidebarWidth_; }
    void setSidebarWidth(double width);

    VisualEffectView* glassView() const { return glassView_; }
    GlassSidebarDemoContent* sidebarHosting() const { return sidebarHosting_; }
    GlassMainDemoContent* mainHosting() const { return mainHosting_; }
    SidebarResizeHandle* resizeHandle() const { return resizeHandle_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    double sidebarWidth_ = GlassSidebarLayout::initialSidebarWidth;
    GlassMainDemoContent* mainHosting_;
    VisualEffectView* glassView_;
    GlassSidebarDemoContent* sidebarHosting_;
    SidebarResizeHandle* resizeHandle_;
};

}  // namespace qv::widgets
