// The arithmetic of the glass sidebar demo, free of Qt: where the sidebar, its
// handle and the main area sit for a container size and sidebar width, how a
// handle drag changes the width, and the symbol of each favourite.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/core/Events.h"

namespace qv::widgets {

struct GlassSidebarLayout {
    static constexpr double marginTop = 6;
    static constexpr double marginBottom = 6;
    static constexpr double marginLeft = 6;
    static constexpr double marginRight = 6;
    static constexpr double cornerRadius = 10;
    static constexpr double minSidebarWidth = 180;
    static constexpr double maxSidebarWidth = 400;
    static constexpr double initialSidebarWidth = 240;
    static constexpr double handleWidth = 8;
    static constexpr double handleOverlap = 2;  // the handle starts this far inside the sidebar

    ui::Rect glass;
    ui::Rect handle;
    ui::Rect main;

    bool operator==(const GlassSidebarLayout&) const = default;

    static GlassSidebarLayout compute(ui::Size container, double sidebarWidth);
    // The width after one drag event moved the pointer by `delta`: each event
    // counts on its own, so movement past a limit is lost.
    static double widthAfterDrag(double width, double delta);
    // "doc.fill" for "Documents", ..., "folder.fill" for any other item.
    static std::string symbolName(std::string_view item);
};

}  // namespace qv::widgets
