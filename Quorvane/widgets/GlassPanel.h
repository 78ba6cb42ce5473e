// GlassPanel: content on the ultra-dark glass backdrop, clipped to a rounded
// rectangle, with `margin` of empty space on all four sides. With a width
// binding it carries an 8-wide resize handle on its inner side (the left when
// the panel sits against the trailing edge, else the right), outside the clip.
// The panel does not size itself from the width: its container frames it, the
// binding only carries what resizing writes.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "Quorvane/widgets/GlassPanelResize.h"
#include "platform/ui/DragThreshold.h"
#include "platform/ui/Popover.h"
#include "platform/ui/core/Binding.h"

namespace qv::ui {
class HoverTracker;
}

namespace qv::widgets {

// A clear strip that resizes the panel: left-right resize cursor while
// hovered, the arrow when the hover ends; a drag past the 1 pt threshold
// writes the width from the pointer's global translation.
class GlassPanelResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 8;

    GlassPanelResizeHandle(ui::Binding<double> width, double minWidth, double maxWidth, bool panelOnRight,
                           QWidget* parent = nullptr);
    ~GlassPanelResizeHandle() override;

    const GlassPanelResize& resize() const { return resize_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    GlassPanelResize resize_;
    ui::DragThreshold threshold_;
    ui::HoverTracker* hover_ = nullptr;
};

class GlassPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        ui::Edge edge = ui::Edge::leading;
        std::optional<ui::Binding<double>> width;  // none: no resize handle
        double minWidth = 0;
        double maxWidth = 0;
        double cornerRadius = 10;
        double margin = 6;
    };

    GlassPanel(std::unique_ptr<QWidget> content, Options options, QWidget* parent = nullptr);

    ui::Edge edge() const { return edge_; }
    // Null without a width binding.
    GlassPanelResizeHandle* resizeHandle() const { return handle_; }
    QWidget* content() const { return content_; }
    // The rounded, clipped area: the panel minus its margin.
    QWidget* clipArea() const { return clip_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    const ui::Edge edge_;
    const int margin_;
    QWidget* clip_;
    QWidget* background_;
    QWidget* content_;
    GlassPanelResizeHandle* handle_ = nullptr;
};

}  // namespace qv::widgets
