#include "Quorvane/monitor/view/RowSyncController.h"

#include <algorithm>

#include "Quorvane/monitor/view/ScrollLog.h"
#include "Quorvane/monitor/view/TableSurface.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {
namespace {

// Two absent ends (empty lists) are the same.
bool sameFirst(const MessageRows& a, const MessageRows& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return a.front() == b.front();
}
bool sameLast(const MessageRows& a, const MessageRows& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return a.back() == b.back();
}

std::string count(std::size_t n) {
    return std::to_string(n);
}

}  // namespace

RowSyncController::RowSyncController(ui::Scheduler& mainQueue, LogSink log)
    : mainQueue_(mainQueue), log_(std::move(log)) {}

void RowSyncController::log(const std::string& message) const {
    if (log_) {
        log_(message);
    } else {
        ScrollLog::shared().append(message);
    }
}

std::string RowSyncController::clipText() const {
    const ui::Rect clip = surface_ ? surface_->clipBounds() : ui::Rect{};
    const double docH = surface_ ? surface_->documentHeight() : 0;
    return " clipMaxY=" + ScrollLog::number(clip.maxY()) + " docH=" + ScrollLog::number(docH);
}

bool RowSyncController::isSourceChange(const MessageRows& oldList, const MessageRows& newList) {
    if (oldList.empty()) return false;
    if (newList.empty()) return true;
    if (sameFirst(oldList, newList) || sameLast(oldList, newList)) return false;
    return std::find(oldList.begin(), oldList.end(), newList.front()) == oldList.end();
}

std::size_t RowSyncController::overlap(const MessageRows& oldList, const MessageRows& newList) {
    if (oldList.empty() || newList.empty()) return 0;
    const auto at = std::find(oldList.begin(), oldList.end(), newList.front());
    if (at == oldList.end()) return 0;
    const auto k = static_cast<std::size_t>(oldList.end() - at);
    return newList.size() >= k && newList[k - 1] == oldList.back() ? k : 0;
}

bool RowSyncController::isAtBottom() const {
    const ui::Rect clip = surface_->clipBounds();
    const double docH = surface_->documentHeight();
    return docH <= clip.size.height + 1 || clip.maxY() >= docH - 4;
}

void RowSyncController::scrollToRow(std::int64_t row) {
    // A target past the rows the table knows is clamped to its last row; with
    // no rows there is nothing to scroll to.
    if (!surface_) return;
    const int rows = surface_->rowCount();
    if (rows <= 0) return;
    surface_->scrollRowToVisible(static_cast<int>(std::clamp<std::int64_t>(row, 0, rows - 1)));
}

void RowSyncController::scrollToLastRow() {
    if (!messages_.empty()) scrollToRow(static_cast<std::int64_t>(messages_.size()) - 1);
}

void RowSyncController::resetTo(const MessageTableValue& value) {
    isFrozen_ = false;
    frozenByHold_ = false;
    missedSinceFreeze_ = 0;
    stickToBottom_ = true;
    messages_ = value.sharedRows();
    lastSyncedTotal_ = value.totalAdded;
    ++fullReloads_;
    if (surface_) surface_->reloadAll();
}

void RowSyncController::deferMissedReset(const MessageTableValue& value) {
    if (value.missedCount.get() == 0) return;
    mainQueue_.post([binding = value.missedCount] { binding.set(0); });
}

void RowSyncController::deferUpdateIsAtBottom(bool strong) {
    if (strong) {
        mainQueue_.post([self = shared_from_this()] { self->updateIsAtBottom(false); });
    } else {
        mainQueue_.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->updateIsAtBottom(false);
        });
    }
}

bool RowSyncController::rotatedOnward(const MessageRows& previousRows, std::int64_t previousTotal,
                                      const MessageTableValue& value) {
    const MessageRows& newList = value.rows();
    if (newList.empty()) return false;
    return overlap(previousRows, newList) > 0 ||
           value.totalAdded - previousTotal >= static_cast<std::int64_t>(newList.size());
}

bool RowSyncController::synchronize(const MessageTableValue& value) {
    const MessageRows previousRows = parent_.rows();
    const std::int64_t previousTotal = parent_.totalAdded;
    parent_ = value;
    const MessageRows& newList = value.rows();

    // 1. A jump to the newest row; on an empty list the request stays set. A
    // selection let go resumes following where it alone had frozen the table.
    const bool resume = resumeOnRelease_ && !selectionHeld_;
    resumeOnRelease_ = false;
    if ((value.scrollToBottomRequest.get() || resume) && !newList.empty()) {
        log("scrollToBottomRequest oldCount=" + count(messages_.size()) + " newCount=" + count(newList.size()) +
            " frozen=" + ScrollLog::boolean(isFrozen_));
        // The user asked for the newest rows: a selection no longer holds the view.
        selectionHeld_ = false;
        if (isFrozen_) {
            resetTo(value);
            deferMissedReset(value);
        }
        scrollToRow(static_cast<std::int64_t>(newList.size()) - 1);
        if (value.scrollToBottomRequest.get())
            mainQueue_.post([binding = value.scrollToBottomRequest] { binding.set(false); });
        deferUpdateIsAtBottom(false);
    }

    // The old list is read afresh: the jump may have replaced it. It is held
    // here so that replacing messages_ below cannot free it.
    const MessageRows oldHolder = messages_;
    const MessageRows& oldList = oldHolder;
    const bool changed =
        oldList.size() != newList.size() || !sameFirst(oldList, newList) || !sameLast(oldList, newList);

    // 3. The whole list was replaced. A reader scrolled up whose rows left the
    // history as newer ones came keeps reading them: the frozen rows are the
    // table's own, and the button counts what came.
    if (isSourceChange(oldList, newList) && !(isFrozen_ && rotatedOnward(previousRows, previousTotal, value))) {
        log("sourceChange reset frozen=" + std::string(ScrollLog::boolean(isFrozen_)) +
            " oldCount=" + count(oldList.size()) + " newCount=" + count(newList.size()) +
            " totalAdded=" + std::to_string(value.totalAdded));
        resetTo(value);
        scrollToLastRow();
        deferMissedReset(value);
        deferUpdateIsAtBottom(false);
        return true;
    }

    // 4. An empty old list always counts as at the bottom. A held selection
    // counts as away from it: following would scroll the selected row out of
    // sight at once, and drop it when it leaves the history.
    const bool held = holdsSelection();
    const bool atBottom = !held && (oldList.empty() || !surface_ || isAtBottom());

    // 5. Back at the bottom: the freeze ends.
    if (atBottom && isFrozen_) {
        log("exit frozen newCount=" + count(newList.size()) + " totalAdded=" + std::to_string(value.totalAdded));
        resetTo(value);
        scrollToLastRow();
        deferMissedReset(value);
        if (changed) deferUpdateIsAtBottom(false);
        return false;
    }

    // 6. Follow the newest row.
    if (atBottom) {
        follow(value, oldList, changed);
        return true;
    }

    // 7. Away from the bottom without the user having scrolled: put the newest
    // row back in view, and synchronise at the next update.
    if (stickToBottom_ && !oldList.empty() && !isFrozen_ && !held) {
        log("restore bottom anchor oldCount=" + count(oldList.size()) + " newCount=" + count(newList.size()) +
            clipText());
        mainQueue_.post([self = shared_from_this(), target = value.sharedRows()] {
            // A row picked meanwhile holds the view where the reader saw it.
            if (!target.empty() && !self->holdsSelection())
                self->scrollToRow(static_cast<std::int64_t>(target.size()) - 1);
            self->updateIsAtBottom(false);
        });
        return false;
    }

    // 8. Frozen, or freezing now.
    stayFrozen(value, oldList);
    return false;
}

void RowSyncController::follow(const MessageTableValue& value, const MessageRows& oldList, bool changed) {
    lastSyncedTotal_ = value.totalAdded;
    if (!changed) return;
    const MessageRows& newList = value.rows();
    const std::size_t h = overlap(oldList, newList);
    messages_ = value.sharedRows();
    const auto oldCount = static_cast<std::int64_t>(oldList.size());
    const auto newCount = static_cast<std::int64_t>(newList.size());
    const auto hh = static_cast<std::int64_t>(h);
    const std::int64_t removed = oldCount - hh;
    const std::int64_t added = newCount - hh;
    if (surface_) {
        if (hh == oldCount && added > 0) {
            surface_->insertRows(static_cast<int>(oldCount), static_cast<int>(added));
        } else if (hh == oldCount) {
            surface_->reloadAll();
        } else if (hh > 0 && added > 0) {
            surface_->slideRows(static_cast<int>(removed), static_cast<int>(added));
        } else {
            if (oldCount != newCount) surface_->recount(static_cast<int>(newCount));
            const TableSurface::RowRange visible = surface_->visibleRows();
            const int first = std::max(visible.first, 0);
            const int end = std::min<std::int64_t>(static_cast<std::int64_t>(visible.first) + visible.count, newCount);
            if (end > first) surface_->reloadRows(first, end - first);
        }
        scrollToLastRow();
    }
    deferUpdateIsAtBottom(true);
}

void RowSyncController::stayFrozen(const MessageTableValue& value, const MessageRows& oldList) {
    if (!isFrozen_) {
        isFrozen_ = true;
        // Following until a row was picked: letting it go follows again.
        frozenByHold_ = stickToBottom_ && holdsSelection();
        stickToBottom_ = false;
        lockCap_ = std::max(static_cast<std::int64_t>(oldList.size()), value.lockBufferCap);
        log("enter frozen oldCount=" + count(oldList.size()) + " newCount=" + count(value.rows().size()) +
            " lockCap=" + std::to_string(lockCap_) + clipText());
    }

    // Append below the anchor, the last row shown, up to the cap.
    const MessageRows& newList = value.rows();
    const auto anchor = std::find(newList.rbegin(), newList.rend(), oldList.back());
    const auto rowCount = static_cast<std::int64_t>(messages_.size());
    if (anchor != newList.rend() && rowCount < lockCap_) {
        const auto tailBegin = anchor.base();  // just after the anchor
        const auto tail = static_cast<std::int64_t>(newList.end() - tailBegin);
        const std::int64_t take = std::min(tail, lockCap_ - rowCount);
        if (take > 0) {
            messages_ = messages_.slid(0, tailBegin, tailBegin + take);
            if (surface_) {
                const ui::Point origin = surface_->clipBounds().origin;
                surface_->insertRows(static_cast<int>(rowCount), static_cast<int>(take));
                surface_->setBoundsOrigin(origin);
            }
        }
    }

    // The scroll-to-bottom button's count: every message that came since the
    // user scrolled up, whether appended below the rows on screen (out of
    // view all the same) or left out at the cap. Counting only those left out
    // showed nothing until the rows reached the cap.
    const std::int64_t addedSince = std::max<std::int64_t>(0, value.totalAdded - lastSyncedTotal_);
    missedSinceFreeze_ += addedSince;
    lastSyncedTotal_ = value.totalAdded;
    if (missedSinceFreeze_ != value.missedCount.get()) {
        mainQueue_.post([binding = value.missedCount, missed = missedSinceFreeze_] { binding.set(missed); });
    }
    log("stay frozen shown=" + count(messages_.size()) + " missed=" + std::to_string(missedSinceFreeze_) +
        " totalAdded=" + std::to_string(value.totalAdded));
}

void RowSyncController::updateIsAtBottom(bool userInitiated) {
    if (!surface_) return;
    const bool atBottom = isAtBottom();
    if (atBottom) {
        stickToBottom_ = true;
    } else if (userInitiated && !isFrozen_) {
        stickToBottom_ = false;
    }
    log("updateIsAtBottom atBottom=" + std::string(ScrollLog::boolean(atBottom)) +
        " userInitiated=" + ScrollLog::boolean(userInitiated) + clipText() + " rows=" + count(messages_.size()));
    // Held by a selection the table is not following: the host offers the jump.
    parent_.isAtBottom.set(atBottom && !holdsSelection());
}

void RowSyncController::setSelectionHeld(bool held) {
    if (held == selectionHeld_) return;
    selectionHeld_ = held;
    if (!held && isFrozen_ && frozenByHold_) resumeOnRelease_ = true;
    log("selectionHeld=" + std::string(ScrollLog::boolean(held)) + " rows=" + count(messages_.size()));
    deferUpdateIsAtBottom(false);
}

bool RowSyncController::holdsSelection() const {
    return selectionHeld_ && surface_ && !surface_->selectedRows().empty();
}

void RowSyncController::boundsDidChange() {
    log("boundsDidChange rows=" + count(messages_.size()));
    mainQueue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateIsAtBottom(false);
    });
}

void RowSyncController::liveScrollDidChange() {
    log("liveScrollDidChange rows=" + count(messages_.size()));
    // A reader scrolling the frozen rows stays there once the selection goes.
    frozenByHold_ = false;
    mainQueue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateIsAtBottom(true);
    });
}

}  // namespace qv
