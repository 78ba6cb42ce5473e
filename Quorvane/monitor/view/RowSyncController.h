// RowSyncController: keeps the message table's rows in step with the tab's
// list and decides where the table scrolls. While the newest row is in view it
// follows, touching only the rows that changed (appends, a sliding window).
// When the user scrolls away it freezes: it stops dropping rows, appends new
// messages below the anchor up to a cap and counts every message that came
// since into the host's missedCount (the scroll-to-bottom button's count). The freeze ends at the bottom, on a jump
// request or when the whole list is replaced, but not when the rows shown only
// left the history for newer ones. A row the user selected holds the view as
// a scroll away does: the table freezes rather than follow it out of sight,
// until the selection is gone or the user asks for the newest rows. Each
// decision goes to the scroll log.
//
// Main thread only, free of Qt. Binding writes and every updateIsAtBottom run
// posted on the main scheduler, never inside the update that caused them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Quorvane/monitor/view/MessageTableValue.h"

namespace qv {

namespace ui {
class Scheduler;
}
class TableSurface;

class RowSyncController : public std::enable_shared_from_this<RowSyncController> {
public:
    static constexpr std::int64_t kInitialLockCap = 1000;
    using LogSink = std::function<void(const std::string&)>;

    // `log` receives each scroll-log message (without time stamp); empty:
    // the process's ScrollLog. The scheduler must outlive the controller.
    RowSyncController(ui::Scheduler& mainQueue, LogSink log = {});

    // The table; null once it is gone (deferred work then does nothing).
    void setSurface(TableSurface* surface) { surface_ = surface; }
    TableSurface* surface() const { return surface_; }

    // The value deferred work reads, before the first update.
    void setParent(MessageTableValue value) { parent_ = std::move(value); }
    // One update with the host's newest value; true when the selection step
    // follows.
    bool synchronize(const MessageTableValue& value);
    // Recomputes the bottom test, adjusts stickToBottom and writes isAtBottom.
    void updateIsAtBottom(bool userInitiated);
    // The clip view's bounds changed (programmatic scroll, resize, layout).
    void boundsDidChange();
    // The user scrolled (wheel, scroll bar, page keys).
    void liveScrollDidChange();
    // The user selected rows (true) or cleared the selection (false). A held
    // selection keeps the table from following; a jump request lets it go.
    void setSelectionHeld(bool held);
    // Held, and still shown by the table.
    bool holdsSelection() const;

    static bool isSourceChange(const MessageRows& oldList, const MessageRows& newList);
    // Rows at the end of `oldList` that reappear, in order, at the start of `newList`.
    static std::size_t overlap(const MessageRows& oldList, const MessageRows& newList);

    const MessageTableValue& parent() const { return parent_; }
    const MessageRows& messages() const { return messages_; }
    bool isFrozen() const { return isFrozen_; }
    bool stickToBottom() const { return stickToBottom_; }
    std::int64_t lockCap() const { return lockCap_; }
    std::int64_t missedSinceFreeze() const { return missedSinceFreeze_; }
    std::int64_t lastSyncedTotal() const { return lastSyncedTotal_; }
    // Grows with every full reload, which keeps row numbers, not messages:
    // the selection is put back by message afterwards.
    std::int64_t fullReloads() const { return fullReloads_; }

private:
    // Whether `value`'s rows follow on from the previous value's: the oldest
    // dropped and newer ones added, or nothing but new ones (a flood).
    static bool rotatedOnward(const MessageRows& previousRows, std::int64_t previousTotal,
                              const MessageTableValue& value);
    bool isAtBottom() const;
    void scrollToRow(std::int64_t row);
    void scrollToLastRow();
    void resetTo(const MessageTableValue& value);
    void deferMissedReset(const MessageTableValue& value);
    void deferUpdateIsAtBottom(bool strong);
    void log(const std::string& message) const;
    std::string clipText() const;
    void follow(const MessageTableValue& value, const MessageRows& oldList, bool changed);
    void stayFrozen(const MessageTableValue& value, const MessageRows& oldList);

    ui::Scheduler& mainQueue_;
    LogSink log_;
    TableSurface* surface_ = nullptr;
    MessageTableValue parent_;
    MessageRows messages_;
    bool isFrozen_ = false;
    bool stickToBottom_ = true;
    std::int64_t lockCap_ = kInitialLockCap;
    std::int64_t missedSinceFreeze_ = 0;
    std::int64_t lastSyncedTotal_ = 0;
    std::int64_t fullReloads_ = 0;
    bool selectionHeld_ = false;
    bool frozenByHold_ = false;     // the freeze began with the table following
    bool resumeOnRelease_ = false;  // the next update jumps to the newest row
};

}  // namespace qv
