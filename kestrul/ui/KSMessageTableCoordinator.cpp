/*
 * Decides for each new host value whether the table keeps its old rows or takes the new ones.
 * update() stores the value in parent_ first, while messages_ holds what the table shows; the two
 * may differ for as long as the table is frozen. Leaving the freeze, by scrolling to the end or by
 * a jump, copies the list from parent_ and reloads the table. Selections travel both ways between
 * row indexes and message ids, and syncingSelection_ keeps a change made here from being reported
 * back to the host.
 */
#include "kestrul/ui/KSMessageTableCoordinator.h"

#include <algorithm>

#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Pasteboard.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::kestrul {

KSMessageTableCoordinator::KSMessageTableCoordinator(KSMessageTableValue parent, ui::Scheduler& mainQueue,
                                                     ui::Pasteboard& pasteboard)
    : parent_(std::move(parent)), mainQueue_(mainQueue), pasteboard_(pasteboard) {}

bool KSMessageTableCoordinator::rowsOverflow() const {
    // One point of excess still counts as fitting: ten rows of 26 points in a viewport of 260 do
    // not overflow, eleven give 286 > 261 and do.
    return surface_ && surface_->contentHeight() > surface_->visibleHeight() + 1;
}

bool KSMessageTableCoordinator::isAtBottom() const {
    if (!surface_) return true;
    const double h = surface_->contentHeight();
    // Rows that fit count as being at the end whatever the scroll offset. Otherwise kBottomSlack
    // applies: 100 rows are 2600 points high, so a visible bottom edge at 2596 is at the end and
    // one at 2595 is not.
    return h <= surface_->visibleHeight() + 1 || h - kBottomSlack <= surface_->visibleMaxY();
}

void KSMessageTableCoordinator::update(KSMessageTableValue value) {
    parent_ = std::move(value);
    if (!surface_) return;
    if (parent_.scrollToBottomRequest) {
        jump();
        return;
    }
    const std::vector<KSMessage>& fresh = parent_.messages;
    const std::size_t oldCount = messages_.size();
    const std::size_t newCount = fresh.size();
    const std::int64_t total = parent_.totalAdded;

    // The surface still has the rows from before this value, so this asks whether the user had
    // left the end before the new rows came.
    if (oldCount > 0 && rowsOverflow() && !isAtBottom() && !isFrozen_) {
        // The freezing update counts none of its own arrivals.
        isFrozen_ = true;
        missedSinceFreeze_ = 0;
        lastSyncedTotal_ = total;
    }
    if (isFrozen_) {
        // Arrivals come from the running total, because a capped list can keep its size while rows
        // pass through it. If the total falls, say from 105 to 0, nothing is added and the
        // baseline drops to 0, so the next arrivals count again.
        missedSinceFreeze_ += std::max<std::int64_t>(total - lastSyncedTotal_, 0);
        lastSyncedTotal_ = total;
        if (missedSinceFreeze_ != parent_.missedCount.get()) {
            mainQueue_.post([binding = parent_.missedCount, missed = missedSinceFreeze_] { binding.set(missed); });
        }
        // messages_ and the surface stay untouched, so the rows being read do not move; the newer
        // list waits in parent_.
        return;
    }
    if (missedSinceFreeze_ >= 1) {
        missedSinceFreeze_ = 0;
        mainQueue_.post([binding = parent_.missedCount] { binding.set(0); });
    }
    lastSyncedTotal_ = total;

    const bool sameEnds =
        oldCount == newCount &&
        (newCount == 0 || (messages_.front().id == fresh.front().id && messages_.back().id == fresh.back().id));
    if (sameEnds) return;

    std::size_t removed = 0, added = 0;
    if (newCount > 0) {
        const UUID& first = fresh.front().id;
        // Looks up where the new first row stood in the old list; the rows before it have been
        // dropped. With 2000 rows shown and 50 arrivals under a cap of 2000 it is found at index
        // 50, giving removed 50, kept 1950 and added 50. If it is not found, added stays 0 and the
        // table is reloaded.
        auto it = std::find_if(messages_.begin(), messages_.end(), [&](const KSMessage& m) { return m.id == first; });
        if (it != messages_.end()) {
            const auto i = static_cast<std::size_t>(it - messages_.begin());
            removed = i;
            const std::size_t kept = oldCount - i;
            added = newCount > kept ? newCount - kept : 0;
        }
    }
    messages_ = fresh;
    const int last = static_cast<int>(newCount) - 1;
    if (added > 0) {
        // Removal comes first, since the insert index counts rows of the shortened table: 1950 in
        // the example, not 2000.
        if (removed >= 1) surface_->removeRows(0, static_cast<int>(removed));
        surface_->insertRows(static_cast<int>(newCount - added), static_cast<int>(added));
        surface_->scrollRowToVisible(last);
        return;
    }
    surface_->reloadData();
    // A reload keeps selected indexes, which may now belong to other messages, so the selection is
    // rebuilt from the host's ids.
    syncSelection(parent_.selectedIDs.get());
    if (newCount > 0) surface_->scrollRowToVisible(last);
}

// Does not check surface_ itself; both callers have done so and have filled messages_ before the
// call.
void KSMessageTableCoordinator::reloadAndScroll() {
    surface_->reloadData();
    if (!messages_.empty()) surface_->scrollRowToVisible(static_cast<int>(messages_.size()) - 1);
}

void KSMessageTableCoordinator::jump() {
    isFrozen_ = false;
    missedSinceFreeze_ = 0;
    messages_ = parent_.messages;
    lastSyncedTotal_ = parent_.totalAdded;
    reloadAndScroll();
    // The task holds copies of the binding and the callback, so it does not need the coordinator
    // to be alive when it runs.
    mainQueue_.post([binding = parent_.missedCount, done = parent_.onScrolledToBottom] {
        binding.set(0);
        if (done) done();
    });
}

void KSMessageTableCoordinator::scrollViewDidScroll() {
    if (!isFrozen_ || !surface_) return;
    if (!isAtBottom()) return;
    // Cleared before the reload, because the reload and the scroll can move the scroll bar and
    // call this method again; the nested call then returns at once.
    isFrozen_ = false;
    missedSinceFreeze_ = 0;
    messages_ = parent_.messages;
    lastSyncedTotal_ = parent_.totalAdded;
    reloadAndScroll();
    mainQueue_.post([binding = parent_.missedCount] { binding.set(0); });
}

void KSMessageTableCoordinator::selectionDidChange() {
    if (syncingSelection_ || !surface_) return;
    KSSelection ids;
    for (int row : surface_->selectedRows()) {
        if (row >= 0 && static_cast<std::size_t>(row) < messages_.size()) {
            ids.insert(messages_[static_cast<std::size_t>(row)].id);
        }
    }
    parent_.selectedIDs.set(std::move(ids));
}

// Ids without a shown row are skipped and stay in the host's set. The target is built in ascending
// order, as selectedRows() reports it, so the two lists can be compared directly and an unchanged
// selection is left alone.
void KSMessageTableCoordinator::syncSelection(const KSSelection& ids) {
    if (!surface_) return;
    std::vector<int> target;
    if (!ids.empty()) {
        for (std::size_t i = 0; i < messages_.size(); ++i) {
            if (ids.count(messages_[i].id)) target.push_back(static_cast<int>(i));
        }
    }
    if (surface_->selectedRows() == target) return;
    syncingSelection_ = true;
    surface_->selectRows(target);
    syncingSelection_ = false;
}

std::vector<KSMessage> KSMessageTableCoordinator::selectedRowMessages() const {
    std::vector<KSMessage> out;
    if (!surface_) return out;
    for (int row : surface_->selectedRows()) {
        if (row >= 0 && static_cast<std::size_t>(row) < messages_.size()) {
            out.push_back(messages_[static_cast<std::size_t>(row)]);
        }
    }
    return out;
}

std::shared_ptr<ui::Menu> KSMessageTableCoordinator::makeContextMenu() {
    auto menu = std::make_shared<ui::Menu>();
    // The actions hold the coordinator weakly: an open menu does not keep it alive, and an action
    // chosen after it is gone does nothing.
    std::weak_ptr<KSMessageTableCoordinator> weak = weak_from_this();
    auto action = [weak](void (KSMessageTableCoordinator::*fn)()) {
        return [weak, fn] {
            if (auto self = weak.lock()) ((*self).*fn)();
        };
    };
    if (surface_ && !surface_->selectedRows().empty()) {
        menu->addAction("Copy Rows", action(&KSMessageTableCoordinator::copyRows));
        menu->addAction("Copy HEX", action(&KSMessageTableCoordinator::copyHex));
        menu->addSeparator();
    }
    menu->addAction("Clear", action(&KSMessageTableCoordinator::clear));
    return menu;
}

void KSMessageTableCoordinator::copySelection(const std::function<std::string(const KSMessage&)>& format) {
    const auto rows = selectedRowMessages();
    // Copying nothing must not wipe what the user had on the clipboard.
    if (rows.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) text += '\n';
        text += format(rows[i]);
    }
    pasteboard_.writeString(text);
}

void KSMessageTableCoordinator::copyRows() {
    copySelection([](const KSMessage& m) { return copyText(m); });
}

void KSMessageTableCoordinator::copyHex() {
    copySelection([](const KSMessage& m) { return hexText(m); });
}

// Leaves messages_ as it is; the rows go when the host sends its next value.
void KSMessageTableCoordinator::clear() {
    if (parent_.onClear) parent_.onClear();
}

}  // namespace qv::kestrul
