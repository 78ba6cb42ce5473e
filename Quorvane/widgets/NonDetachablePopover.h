// nonDetachablePopover: the kit's Popover on an anchor widget, bound to a
// shown flag; it can never be torn off into a window of its own, and an
// absent arrow edge is top. The flag's binding carries no change notice:
// call sync() on the returned popover when the flag changed.
#pragma once

#include <QRect>

#include <optional>

#include "platform/ui/Popover.h"
#include "platform/ui/core/Binding.h"

namespace qv::widgets {

// The popover belongs to `anchor`. `attachment` is a rectangle in the
// anchor's coordinates; absent, the anchor's bounds.
ui::Popover* nonDetachablePopover(QWidget* anchor, ui::Binding<bool> isPresented, std::optional<ui::Edge> arrowEdge,
                                  ui::Popover::ContentBuilder content, std::optional<QRect> attachment = std::nullopt);

}  // namespace qv::widgets
