// ChromeTabReorderDelegate: the drop target of one window tab while a tab is
// dragged along the strip, free of Qt. The order changes live: entering a tab
// moves the dragged one to its place through the root model; the drop only
// ends the drag.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/core/Binding.h"

namespace qv {
class ActivityViewModel;
class AppTab;
}  // namespace qv

namespace qv::window {

class ChromeTabReorderDelegate {
public:
    enum class DropOperation { copy, move };
    // Runs a model change inside the strip's 0.2 s ease-in-out animation.
    using Animate = std::function<void(const std::function<void()>& change)>;

    ChromeTabReorderDelegate(std::shared_ptr<AppTab> tab, ActivityViewModel& viewModel,
                             ui::Binding<std::shared_ptr<AppTab>> draggedTab, Animate animate = {});

    bool validateDrop() const { return true; }
    // Moves the dragged tab to this tab's place; nothing while no tab of the
    // strip is dragged, over itself, or when either tab has left the model.
    // Returns whether it moved.
    bool dropEntered();
    DropOperation dropUpdated() const { return DropOperation::move; }
    void dropExited() {}
    // Ends the drag; the order was set on entry.
    bool performDrop();

    const std::shared_ptr<AppTab>& tab() const { return tab_; }

private:
    std::shared_ptr<AppTab> tab_;
    ActivityViewModel& viewModel_;
    ui::Binding<std::shared_ptr<AppTab>> draggedTab_;
    Animate animate_;
};

}  // namespace qv::window
