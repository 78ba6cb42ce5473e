// QtWindowMetrics: the sizes of the application's windows, for placing new
// nodes where the canvas can show them. Content sizes are the windows' content
// areas (a main window's central widget, below its menu bar, or the part of
// it marked as the tabs' content area, below the tab strip); a window-modal
// dialog counts as a sheet on its parent.
#pragma once

#include <functional>

#include "Quorvane/session/NodePlacement.h"

class QWidget;

namespace qv::app {

class QtWindowMetrics final : public WindowMetrics {
public:
    // `mainWindow` gives the application's main window, or null while it has none.
    explicit QtWindowMetrics(std::function<QWidget*()> mainWindow) : mainWindow_(std::move(mainWindow)) {}

    std::optional<CanvasSize> keyWindowSheetParentContent() const override;
    std::optional<CanvasSize> keyWindowContent() const override;
    std::optional<CanvasSize> mainWindowContent() const override;
    std::vector<WindowInfo> windows() const override;

private:
    std::function<QWidget*()> mainWindow_;
};

}  // namespace qv::app
