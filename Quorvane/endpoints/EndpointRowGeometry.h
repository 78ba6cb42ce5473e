// EndpointRowGeometry: where the endpoint popover's rows draw and take
// clicks. The rectangles are given as the rows' rules state them: y up from
// the bottom edge, around the vertical midpoint M of a row W wide and H high.
// The views are y-down, so each rectangle goes through flippedRowRect once
// (y' = H - y - h); the title of a two-line row then still sits above its
// subtitle. Qt-free.
#pragma once

#include <optional>

#include "platform/ui/core/Events.h"

namespace qv::endpointrow {

ui::Rect flippedRowRect(ui::Rect unflipped, double boundsHeight);
ui::Point flippedRowPoint(ui::Point p, double boundsHeight);

// Choice rows (and the virtual row's shared parts).
ui::Rect background(double w, double h);  // inset 6 horizontally, 1 vertically
ui::Rect radioDot(double h);
ui::Rect choiceTitle(double w, double h, bool hasSubtitle);
ui::Rect choiceSubtitle(double w, double h);
ui::Rect checkMark(double w, double h);

// The footer button.
ui::Rect footerHoverBackground(double w, double h);  // inset 6 horizontally, 4 vertically
ui::Rect footerIcon(double h);
ui::Rect footerTitle(double h);

// The virtual port row.
enum class VirtualRowMode { normal, editing, confirming };
enum class VirtualAction { edit, remove, confirmCancel, confirmRemove, save, cancelEdit };

ui::Rect actionArea(VirtualAction action, double w, double h);
// The label of an area: (x, y + 2, width, 16) of it.
ui::Rect actionLabel(VirtualAction action, double w, double h);
// The first area of the mode that contains the point (y up), if any.
std::optional<VirtualAction> actionAt(VirtualRowMode mode, ui::Point unflipped, double w, double h);
ui::Rect virtualTitle(double w, double h);
ui::Rect deletePrompt(double w, double h);
// The editing box, at least 40 wide, and the name field inside it (inset 8 and 2).
ui::Rect fieldBox(double w, double h);
ui::Rect nameField(double w, double h);

}  // namespace qv::endpointrow
