/*
 * Turns the entry of a dragged tab into a move in the view model. The dragged tab is read through
 * a binding shared by the strip's drop targets, and performDrop() sets it to null.
 */
#include "Quorvane/window/ChromeTabReorderDelegate.h"

#include <cstdint>
#include <optional>

#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv::window {

namespace {

std::optional<std::int64_t> reorderIndexOf(const ActivityViewModel::TabList& tabs, const UUID& id) {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i]->id() == id) return static_cast<std::int64_t>(i);
    return std::nullopt;
}

}  // namespace

ChromeTabReorderDelegate::ChromeTabReorderDelegate(std::shared_ptr<AppTab> tab, ActivityViewModel& viewModel,
                                                   ui::Binding<std::shared_ptr<AppTab>> draggedTab, Animate animate)
    : tab_(std::move(tab)), viewModel_(viewModel), draggedTab_(std::move(draggedTab)), animate_(std::move(animate)) {}

bool ChromeTabReorderDelegate::dropEntered() {
    const std::shared_ptr<AppTab> dragged = draggedTab_.get();
    if (!dragged || !tab_ || dragged->id() == tab_->id()) return false;
    // Looked up on every entry, since earlier entries of the same drag may have changed the order.
    const auto from = reorderIndexOf(viewModel_.tabs(), dragged->id());
    const auto to = reorderIndexOf(viewModel_.tabs(), tab_->id());
    if (!from || !to) return false;
    // Holds this, and ChromeTab makes its delegates as temporaries, so animate_ must run the
    // change before it returns, as runAnimated() does.
    const auto move = [this, f = *from, t = *to] { viewModel_.moveTab(f, t); };
    if (animate_)
        animate_(move);
    else
        move();
    return true;
}

bool ChromeTabReorderDelegate::performDrop() {
    draggedTab_.set(nullptr);
    return true;
}

}  // namespace qv::window
