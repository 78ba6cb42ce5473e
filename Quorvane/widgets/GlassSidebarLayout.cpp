/*
 * Computes the demo's frames, drag limits and symbols from the arguments and constants alone, with
 * no state kept between calls.
 */
#include "Quorvane/widgets/GlassSidebarLayout.h"

#include <algorithm>

namespace qv::widgets {

GlassSidebarLayout GlassSidebarLayout::compute(ui::Size container, double sidebarWidth) {
    GlassSidebarLayout l;
    // Held at zero, so a container under 12 points high gives an empty sidebar, not a negative
    // height.
    const double height = std::max(0.0, container.height - marginTop - marginBottom);
    l.glass = {{marginLeft, marginTop}, {sidebarWidth, height}};
    l.handle = {{l.glass.maxX() - handleOverlap, marginTop}, {handleWidth, height}};
    const double mainX = l.glass.maxX() + marginRight;
    l.main = {{mainX, 0}, {std::max(0.0, container.width - mainX), container.height}};
    return l;
}

double GlassSidebarLayout::widthAfterDrag(double width, double delta) {
    // The limits are 180 and 400: from 390, a delta of 100 gives 400, and a following -10 gives
    // 390.
    return std::max(minSidebarWidth, std::min(maxSidebarWidth, width + delta));
}

std::string GlassSidebarLayout::symbolName(std::string_view item) {
    if (item == "Documents") return "doc.fill";
    if (item == "Desktop") return "menubar.dock.rectangle";
    if (item == "Downloads") return "arrow.down.circle.fill";
    if (item == "Pictures") return "photo.fill";
    return "folder.fill";
}

}  // namespace qv::widgets
