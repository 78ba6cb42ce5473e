/*
 * Decides which rows the list shows as messages arrive and the user scrolls. sync() drops calls
 * whose render key is unchanged, and applyRows() then either replaces the rows and follows the
 * end, or holds them and counts what was not added. Scroll notifications go through the main
 * queue, set the detached and frozen flags, and ask the owner for a new sync once a frozen list is
 * back at the bottom. Heights are read from the viewport after push(), so rows have to be shown
 * before any scroll or bottom check.
 */
#include "Quorvane/nodeviews/MessageListWindow.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/core/Scheduler.h"

namespace qv::messagelistview {

std::string cornerButtonTitle(std::int64_t missed) {
    return missed < 1 ? "\u2193" : std::to_string(missed) + " new \u2193";
}

double cornerButtonWidth(double intrinsicWidth) {
    return std::clamp(intrinsicWidth + 18, 30.0, 88.0);
}

std::string identityText(const Message* message) {
    if (!message) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(message));
    return text;
}

// Messages between the two ends do not enter the key, so a change that leaves the ends, the total
// and the mask alone reads as no change.
std::string renderKey(std::int64_t total, std::uint32_t typeMask, const std::vector<MessagePtr>& kept) {
    const Message* first = kept.empty() ? nullptr : kept.front().get();
    const Message* last = kept.empty() ? nullptr : kept.back().get();
    return std::to_string(total) + "|" + std::to_string(typeMask) + "|" + identityText(first) + "|" +
           identityText(last);
}

MessageListWindow::MessageListWindow(Viewport& viewport, ui::Scheduler& mainQueue)
    : viewport_(viewport), mainQueue_(mainQueue) {}

MessageListWindow::~MessageListWindow() = default;

// Null when nothing is selected and also once the selected message has been freed; in the second
// case hasSelection_ is still true.
const Message* MessageListWindow::selectedMessage() const {
    if (!hasSelection_) return nullptr;
    auto locked = selected_.lock();
    return locked.get();
}

bool MessageListWindow::sync(const std::vector<MessagePtr>& kept, std::int64_t total, std::uint32_t typeMask,
                             std::int64_t cap) {
    std::string key = renderKey(total, typeMask, kept);
    // A pending button press and a frozen list back at the bottom go through even with an
    // unchanged key; otherwise both would wait until another message arrived.
    if (!scrollToBottomRequested_ && !(isFrozen_ && isAtBottom_) && key == lastRenderKey_) return false;
    lastRenderKey_ = std::move(key);
    keyMessages_.clear();
    if (!kept.empty()) keyMessages_ = {kept.front(), kept.back()};
    std::vector<RowModel> rows;
    rows.reserve(kept.size());
    for (const auto& m : kept) rows.push_back(makeRowModel(m));
    applyRows(std::move(rows), total, std::max<std::int64_t>(1, cap));
    return true;
}

void MessageListWindow::applyRows(std::vector<RowModel> next, std::int64_t total, std::int64_t cap) {
    // A copy, because rows_ may be rewritten below while the comparisons still need the rows shown
    // on entry.
    const std::vector<RowModel> old = rows_;
    const std::size_t O = old.size();
    const std::size_t N = next.size();

    // A pending press of the corner button, once rows exist.
    if (scrollToBottomRequested_ && N > 0) {
        // The new rows are pushed before the scroll, since scrollToBottom() works from the surface
        // height they produce.
        if (isFrozen_) {
            isFrozen_ = false;
            missedSinceFreeze_ = 0;
            lastSyncedTotal_ = total;
            rows_ = next;
            push(false);
        }
        scrollToBottom();
        scrollToBottomRequested_ = false;
        updateAtBottom();
    }

    const auto same = [](const RowModel& a, const RowModel& b) { return a.message.get() == b.message.get(); };
    const bool changed = O != N || (O > 0 && (!same(old.front(), next.front()) || !same(old.back(), next.back())));
    // With 1 to 5 shown, a window of 3 to 7 still overlaps, as its first message is among the old
    // rows; 6 to 9 is disjoint. An empty window counts as disjoint from shown rows.
    const bool disjoint =
        O > 0 &&
        (N == 0 || (!same(next.front(), old.front()) && !same(next.back(), old.back()) &&
                    std::none_of(old.begin(), old.end(), [&](const RowModel& r) { return same(r, next.front()); })));

    // A frozen list keeps its rows even against an entirely new window, but an empty window clears
    // it.
    if (disjoint && !(isFrozen_ && N > 0)) return replace(std::move(next), total);

    const double surface = viewport_.surfaceHeight();
    const double visible = viewport_.visibleHeight();
    const bool away = O > 0 && surface > visible + 1 && surface - (viewport_.originY() + visible) > 4;
    if (userDetachedFromBottom_ || away) {
        if (!isFrozen_) {
            isFrozen_ = true;
            // At least the rows already shown, so that lockCap_ - held below does not start out
            // negative.
            lockCap_ = std::max<std::int64_t>(cap, static_cast<std::int64_t>(O));
        }
        std::int64_t appended = 0;
        if (O == 0) {
            const std::size_t take =
                std::min<std::size_t>(N, static_cast<std::size_t>(std::max<std::int64_t>(0, lockCap_)));
            rows_.assign(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(take));
            push(false);
            appended = static_cast<std::int64_t>(rows_.size());
        } else {
            // Searching from the end makes k the number of messages newer than the last shown row.
            // If that row is 20 and the window holds 6 to 25, k is 5 and copying starts at index
            // 15, message 21. With room for 3, the other 2 are counted as missed.
            const auto found =
                std::find_if(next.rbegin(), next.rend(), [&](const RowModel& r) { return same(r, old.back()); });
            const std::size_t k = found == next.rend() ? 0 : static_cast<std::size_t>(found - next.rbegin());
            const auto held = static_cast<std::int64_t>(rows_.size());
            if (found != next.rend() && k > 0 && held < lockCap_) {
                const std::size_t take = std::min<std::size_t>(k, static_cast<std::size_t>(lockCap_ - held));
                const std::size_t from = N - k;
                const double origin = viewport_.originY();
                rows_.insert(rows_.end(), next.begin() + static_cast<std::ptrdiff_t>(from),
                             next.begin() + static_cast<std::ptrdiff_t>(from + take));
                push(false);
                // The user's view does not move.
                viewport_.setOriginY(origin);
                appended = static_cast<std::int64_t>(take);
            }
        }
        // A falling total (a reset capture) adds nothing.
        missedSinceFreeze_ += std::max<std::int64_t>(0, std::max<std::int64_t>(0, total - lastSyncedTotal_) - appended);
        lastSyncedTotal_ = total;
        refreshSelection();
        // At the bottom this clears the missed count but leaves isFrozen_ set; sync() then lets
        // the next call through, and that call lifts the freeze.
        updateAtBottom();
        return;
    }

    if (!isFrozen_) {
        lastSyncedTotal_ = total;
        if (changed) {
            rows_ = std::move(next);
            push(true);
            refreshSelection();
            std::weak_ptr<int> alive = alive_;
            // Destroying the window frees alive_, so a check still in the queue finds the weak
            // pointer expired and leaves the dead object alone.
            mainQueue_.post([this, alive] {
                if (!alive.expired()) updateAtBottom();
            });
        } else {
            refreshSelection();
        }
        return;
    }
    // Back at the bottom of a frozen list.
    isFrozen_ = false;
    replace(std::move(next), total);
}

void MessageListWindow::replace(std::vector<RowModel>&& next, std::int64_t total) {
    isFrozen_ = false;
    missedSinceFreeze_ = 0;
    lastSyncedTotal_ = total;
    rows_ = std::move(next);
    push(true);
    refreshSelection();
    updateAtBottom();
}

void MessageListWindow::push(bool scroll) {
    viewport_.showRows(rows_, selectedMessage());
    if (scroll && !rows_.empty()) scrollToBottom();
}

void MessageListWindow::scrollToBottom() {
    viewport_.setOriginY(std::max(0.0, viewport_.surfaceHeight() - viewport_.visibleHeight()));
}

void MessageListWindow::updateAtBottom() {
    const double surface = viewport_.surfaceHeight();
    const double visible = viewport_.visibleHeight();
    isAtBottom_ = surface <= visible + 1 || surface - (viewport_.originY() + visible) <= 4;
    if (isAtBottom_) {
        userDetachedFromBottom_ = false;
        missedSinceFreeze_ = 0;
    }
    viewport_.updateCornerButton(cornerButtonHidden(), cornerButtonTitle());
}

void MessageListWindow::detectUserScroll() {
    const double y = viewport_.originY();
    // The first notification has nothing to compare with and is just recorded. From 100, a move to
    // 99.6 is ignored and one to 99.4 detaches the list.
    if (lastObservedScrollOriginY_ && y < *lastObservedScrollOriginY_ - 0.5 &&
        viewport_.surfaceHeight() > viewport_.visibleHeight() + 1) {
        userDetachedFromBottom_ = true;
        if (!isFrozen_) {
            isFrozen_ = true;
            lockCap_ = std::max<std::int64_t>(lockCap_, static_cast<std::int64_t>(rows_.size()));
            // Messages counted as missed are measured from the total at the moment of the freeze.
            lastSyncedTotal_ = currentTotal ? currentTotal() : lastSyncedTotal_;
        }
    }
    lastObservedScrollOriginY_ = y;
}

void MessageListWindow::scrollPositionChanged() {
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive] {
        if (alive.expired()) return;
        // Order matters: an upward move that stays within 4 of the end first freezes the list,
        // then updateAtBottom() clears the detached flag and the resync can lift the freeze.
        detectUserScroll();
        updateAtBottom();
        if (isAtBottom_ && isFrozen_) resync();
    });
}

void MessageListWindow::scrollToBottomPressed() {
    scrollToBottomRequested_ = true;
    resync();
}

void MessageListWindow::resync() {
    if (onResync) onResync();
}

void MessageListWindow::clear() {
    rows_.clear();
    // Without the reset, the resync below could meet the same key and skip the rebuild.
    lastRenderKey_.reset();
    keyMessages_.clear();
    isFrozen_ = false;
    userDetachedFromBottom_ = false;
    missedSinceFreeze_ = 0;
    lastSyncedTotal_ = 0;
    lastObservedScrollOriginY_.reset();
    selected_.reset();
    hasSelection_ = false;
    viewport_.closeDetail();
    push(false);
    viewport_.updateCornerButton(cornerButtonHidden(), cornerButtonTitle());
    resync();
}

void MessageListWindow::selectRow(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < rows_.size()) {
        const RowModel& row = rows_[static_cast<std::size_t>(index)];
        if (row.message.get() == selectedMessage()) {
            selected_.reset();
            hasSelection_ = false;
            viewport_.showRows(rows_, nullptr);
            viewport_.closeDetail();
            return;
        }
        selected_ = row.message;
        hasSelection_ = true;
        viewport_.showRows(rows_, row.message.get());
        viewport_.showDetail(index);
        return;
    }
    selected_.reset();
    hasSelection_ = false;
    viewport_.showRows(rows_, nullptr);
    viewport_.closeDetail();
}

void MessageListWindow::refreshSelection() {
    const Message* selected = selectedMessage();
    if (selected) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].message.get() == selected) {
                viewport_.showDetail(static_cast<int>(i));
                return;
            }
        }
    }
    // The selection stays; only the popover goes.
    viewport_.closeDetail();
}

void MessageListWindow::detach() {
    viewport_.closeDetail();
}

}  // namespace qv::messagelistview
