/*
 * Builds a popover on its anchor that reads and writes its shown state through a binding, with the
 * arrow on the top edge unless the caller names another.
 */
#include "Quorvane/widgets/NonDetachablePopover.h"

namespace qv::widgets {

ui::Popover* nonDetachablePopover(QWidget* anchor, ui::Binding<bool> isPresented, std::optional<ui::Edge> arrowEdge,
                                  ui::Popover::ContentBuilder content, std::optional<QRect> attachment) {
    // Stops the build should popovers ever become detachable.
    static_assert(!ui::Popover::isDetachable());
    auto* popover = new ui::Popover(  // owned by the anchor
        anchor, [isPresented] { return isPresented.get(); }, [isPresented](bool shown) { isPresented.set(shown); },
        std::move(content), arrowEdge.value_or(ui::Edge::top));
    popover->setAttachmentRect(attachment);
    // Comes after the attachment is set, so the first sync already uses it.
    popover->sync();
    return popover;
}

}  // namespace qv::widgets
