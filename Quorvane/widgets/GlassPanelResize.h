// The rule of the glass panel's resize handle, free of Qt: the width follows
// the total horizontal translation since the drag began, so a drag past a
// limit holds the width there until the pointer comes back to where the limit
// was reached.
#pragma once

#include "platform/ui/core/Binding.h"

namespace qv::widgets {

class GlassPanelResize {
public:
    // `panelOnRight`: the panel sits against the trailing edge, so its handle
    // is on its left and dragging left widens it.
    GlassPanelResize(ui::Binding<double> width, double minWidth, double maxWidth, bool panelOnRight);

    // A drag moved; `translationX` is the pointer's horizontal distance from
    // where the drag began. The first change of a drag reads the start width.
    void dragChanged(double translationX);
    void dragEnded();

    bool isDragging() const { return isDragging_; }
    double startWidth() const { return startWidth_; }
    bool panelOnRight() const { return panelOnRight_; }

private:
    ui::Binding<double> width_;
    double minWidth_;
    double maxWidth_;
    bool panelOnRight_;
    bool isDragging_ = false;
    double startWidth_ = 0;
};

}  // namespace qv::widgets
