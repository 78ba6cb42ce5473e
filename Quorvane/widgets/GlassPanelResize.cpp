/*
 * Turns a drag's total translation into a width within the limits. The first change of a drag
 * captures the start width, and later changes add to that, not to the current width.
 */
#include "Quorvane/widgets/GlassPanelResize.h"

#include <algorithm>

namespace qv::widgets {

GlassPanelResize::GlassPanelResize(ui::Binding<double> width, double minWidth, double maxWidth, bool panelOnRight)
    : width_(std::move(width)), minWidth_(minWidth), maxWidth_(maxWidth), panelOnRight_(panelOnRight) {}

void GlassPanelResize::dragChanged(double translationX) {
    if (!isDragging_) {
        isDragging_ = true;
        startWidth_ = width_.get();
    }
    // On a right-hand panel that starts at 250, a translation of -30 gives 280.
    const double translation = panelOnRight_ ? -translationX : translationX;
    // max over min, so a minimum above the maximum wins.
    width_.set(std::max(minWidth_, std::min(maxWidth_, startWidth_ + translation)));
}

void GlassPanelResize::dragEnded() {
    isDragging_ = false;
}

}  // namespace qv::widgets
