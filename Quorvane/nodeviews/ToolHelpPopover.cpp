/*
 * Hangs a tool's help card on an anchor widget, passing the open state through the caller's two
 * callbacks and building the card on demand.
 */
#include "Quorvane/nodeviews/ToolHelpPopover.h"

#include "Quorvane/nodeviews/ToolHelpPopoverController.h"

namespace qv {

ToolHelpPopover::ToolHelpPopover(QWidget* anchor, ToolType toolType, std::function<bool()> isPresented,
                                 std::function<void(bool)> setPresented, std::optional<ui::Edge> arrowEdge)
    : toolType_(toolType) {
    popover_ = new ui::Popover(  // owned by the anchor
        anchor, std::move(isPresented), std::move(setPresented),
        [toolType]() -> std::unique_ptr<QWidget> {
            auto card = std::make_unique<ToolHelpPopoverController>(toolType);
            card->setFixedSize(ToolHelpPopoverController::preferredWidth, ToolHelpPopoverController::preferredHeight);
            return card;
        },
        arrowEdge);
}

void ToolHelpPopover::sync() {
    // The QPointer turns null when the anchor destroys the popover, so a late call does nothing
    // instead of touching a deleted object.
    if (popover_) popover_->sync();
}

}  // namespace qv
