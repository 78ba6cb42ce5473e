/*
 * Keeps an ordered list of tabs with at most one selected, and reports changes along two paths.
 * Observers hear of each change to the tabs or the selection through a revision counter, while the
 * delegate is asked before a tab is created or closed and told after a close or a selection. State
 * is updated first, then observers run, then the delegate's did-calls. Delegate calls can re-enter
 * the controller, so the methods work on copies of a tab around them.
 */
#include "platform/ui/core/PaneHost.h"

#include <algorithm>

namespace qv::ui {

PaneHostController::PaneHostController(PaneHostConfiguration configuration)
    : configuration_(configuration), pane_{UUID::random()} {}

// The pointer goes into the tab vector, so creating or closing a tab can invalidate it. Null means
// the id is unknown.
const PaneTab* PaneHostController::tab(PaneTabID id) const {
    const auto at = std::find_if(tabs_.begin(), tabs_.end(), [&](const PaneTab& t) { return t.id == id; });
    return at == tabs_.end() ? nullptr : &*at;
}

std::optional<PaneTabID> PaneHostController::createTab(const std::string& title, const std::string& symbol,
                                                       bool isDirty, bool isEnabled, std::optional<PaneID>) {
    // One pane only: a requested pane is always ours.
    if (delegate_ && !delegate_->shouldCreateTab(*this)) return std::nullopt;
    PaneTab created{PaneTabID{UUID::random()}, title, symbol, isDirty, isEnabled};
    auto position = tabs_.end();
    // With tabs A, B, C and A selected, a new tab X gives A, X, B, C. With nothing selected, or
    // with the position set to end, X goes last.
    if (configuration_.newTabPosition == PaneHostConfiguration::NewTabPosition::current && selected_) {
        const auto at = std::find_if(tabs_.begin(), tabs_.end(), [&](const PaneTab& t) { return t.id == *selected_; });
        if (at != tabs_.end()) position = at + 1;
    }
    tabs_.insert(position, created);
    selected_ = created.id;
    changed();
    if (delegate_) delegate_->didSelectTab(*this, created, pane_);
    return created.id;
}

void PaneHostController::closeTab(PaneTabID id) {
    const PaneTab* found = tab(id);
    if (!found) return;
    // Copied because the delegate may change the tabs while it is being asked, which could leave
    // the pointer dangling.
    const PaneTab closing = *found;
    if (delegate_ && !delegate_->shouldCloseTab(*this, closing, pane_)) return;
    // Looked up afresh after the delegate's answer, since the tab's position may have moved.
    const auto at = std::find_if(tabs_.begin(), tabs_.end(), [&](const PaneTab& t) { return t.id == id; });
    if (at == tabs_.end()) return;  // the delegate closed it meanwhile
    const auto index = static_cast<std::size_t>(at - tabs_.begin());
    tabs_.erase(at);
    // Closing B in A, B, C leaves index 1, now C. Closing C gives min(2, 1) = 1, which is B.
    // Closing an unselected tab keeps the selection. The delegate gets no didSelectTab for the
    // neighbour, only didCloseTab.
    if (selected_ == id) {
        // The neighbour that slides into the place, else the one before.
        if (tabs_.empty())
            selected_.reset();
        else
            selected_ = tabs_[std::min(index, tabs_.size() - 1)].id;
    }
    changed();
    if (delegate_) delegate_->didCloseTab(*this, id, pane_);
}

void PaneHostController::selectTab(PaneTabID id) {
    const PaneTab* found = tab(id);
    if (!found) return;
    const PaneTab selected = *found;
    // Selecting the current tab again doesn't notify observers, but the delegate is still told.
    if (selected_ != id) {
        selected_ = id;
        changed();
    }
    if (delegate_) delegate_->didSelectTab(*this, selected, pane_);
}

void PaneHostController::updateTab(PaneTabID id, const PaneTabUpdate& update) {
    const auto at = std::find_if(tabs_.begin(), tabs_.end(), [&](const PaneTab& t) { return t.id == id; });
    if (at == tabs_.end()) return;
    // The update is applied to a copy, so comparing it with the stored tab shows whether anything
    // really changed.
    PaneTab next = *at;
    if (update.title) next.title = *update.title;
    if (update.symbol) next.symbol = *update.symbol;
    if (update.isDirty) next.isDirty = *update.isDirty;
    if (update.isEnabled) next.isEnabled = *update.isEnabled;
    if (next == *at) return;
    *at = std::move(next);
    changed();
}

std::vector<PaneTabID> PaneHostController::allTabIDs() const {
    std::vector<PaneTabID> ids;
    ids.reserve(tabs_.size());
    for (const auto& t : tabs_) ids.push_back(t.id);
    return ids;
}

Subscription PaneHostController::observeChanges(std::function<void()> observer) {
    return revision_.subscribe([observer = std::move(observer)](const std::uint64_t&) { observer(); });
}

void PaneHostController::changed() {
    // Counting up gives each change a value different from the last; observers never see the
    // number.
    revision_.set(revision_.get() + 1);
}

}  // namespace qv::ui
