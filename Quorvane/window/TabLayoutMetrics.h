// The layout arithmetic of the tab layouts, Qt-free: the studio panel's
// width and room, and where the activity content puts its three slots.
#pragma once

#include <algorithm>
#include <optional>

namespace qv::tablayout {

inline constexpr double kPanelMinWidth = 200;
inline constexpr double kPanelMaxWidth = 300;
inline constexpr double kCollapsedStripRoom = 24;
inline constexpr double kPanelFrameExtra = 12;
inline constexpr double kDashboardTabbedHeight = 145;
inline constexpr double kTableGap = 4;
inline constexpr double kDetailInitialWidth = 260;
inline constexpr double kDetailMinWidth = 200;
inline constexpr double kDetailPaneReserve = 200;

// A stored sidebar width is drawn clamped; the stored value stays as it is.
inline double panelWidth(double storedWidth) {
    if (!(storedWidth == storedWidth)) return kPanelMinWidth;  // NaN from a damaged session
    return std::clamp(storedWidth, kPanelMinWidth, kPanelMaxWidth);
}
// The room the studio sidebar takes at its edge.
inline double inset(bool collapsed, double storedWidth) {
    return collapsed ? kCollapsedStripRoom : panelWidth(storedWidth) + kPanelFrameExtra;
}
inline double panelFrameWidth(double storedWidth) {
    return panelWidth(storedWidth) + kPanelFrameExtra;
}
// The detail panel's widest: the measured pane minus 200.
inline double detailMaxWidth(double paneWidth) {
    return paneWidth - kDetailPaneReserve;
}

struct Band {
    double y = 0;
    double height = 0;
    bool operator==(const Band&) const = default;
};

// The activity content's vertical slots in a pane `height` high.
struct ActivitySlots {
    std::optional<Band> dashboard;
    std::optional<Band> tableRow;  // below the 4-high gap
    std::optional<Band> radar;
    bool dashboardStacked = false;
    bool operator==(const ActivitySlots&) const = default;
};

// No state shows nothing but the radar (which needs a state's runtime anyway).
inline ActivitySlots activitySlots(double height, bool hasState, bool showTable, bool showDashboard,
                                   std::optional<double> radarHeight) {
    ActivitySlots s;
    const double radar = radarHeight.value_or(0);
    const double room = std::max(0.0, height - radar);
    const bool dashboard = hasState && showDashboard;
    const bool table = hasState && showTable;
    double y = 0;
    if (dashboard) {
        s.dashboardStacked = !table;
        const double h = table ? std::min(kDashboardTabbedHeight, room) : room;
        s.dashboard = Band{0, h};
        y = h;
    }
    if (table) {
        y = std::min(room, y + kTableGap);
        s.tableRow = Band{y, room - y};
        y = room;
    }
    if (radarHeight) s.radar = Band{std::max(y, room), radar};
    return s;
}

}  // namespace qv::tablayout

#include <cmath>

namespace qv::tablayout {

// The collapse spring of the side panels: response 0.25 s, damping 0.9.
inline constexpr double kSpringResponse = 0.25;
inline constexpr double kSpringDamping = 0.9;
inline constexpr double kSpringDuration = 0.45;  // settled to well under a point by then

// The spring's progress from 0 to 1 at `seconds` after it starts.
inline double springProgress(double seconds) {
    if (seconds <= 0) return 0;
    const double w0 = 2 * 3.14159265358979323846 / kSpringResponse;
    const double z = kSpringDamping;
    const double wd = w0 * std::sqrt(1 - z * z);
    const double decay = std::exp(-z * w0 * seconds);
    return 1 - decay * (std::cos(wd * seconds) + z / std::sqrt(1 - z * z) * std::sin(wd * seconds));
}

}  // namespace qv::tablayout
