// ToolHelpPopover: the tool help card in a kit popover of 348 x 440 hung from
// an anchor (the chains view's tool chip). Every opening builds a new card.
// The popover belongs to the anchor and goes away with it.
#pragma once

#include <QPointer>

#include <functional>
#include <optional>

#include "Quorvane/engine/ToolType.h"
#include "platform/ui/Popover.h"

class QWidget;

namespace qv {

class ToolHelpPopover {
public:
    ToolHelpPopover(QWidget* anchor, ToolType toolType, std::function<bool()> isPresented,
                    std::function<void(bool)> setPresented, std::optional<ui::Edge> arrowEdge = std::nullopt);

    // Opens or closes to match the flag; call it when the flag changed.
    void sync();
    // Null once the anchor is gone.
    ui::Popover* popover() const { return popover_; }
    ToolType toolType() const { return toolType_; }

private:
    ToolType toolType_;
    QPointer<ui::Popover> popover_;
};

}  // namespace qv
