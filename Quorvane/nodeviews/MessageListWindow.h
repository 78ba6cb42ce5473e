// MessageListWindow: which captured messages the message-list node view
// shows, without a view. While the user stays at the bottom every sync that
// changes the filtered window replaces the rows and follows the newest one;
// once the user scrolls up (or a sync finds the list away from the bottom)
// the rows freeze, later messages are appended up to `lockCap` rows and the
// rest are counted as missed, which the corner button shows. The scroll
// geometry, the surface and the detail popover are reached through a
// Viewport, so tests drive the whole state machine headless.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/nodeviews/MessageListRowText.h"

namespace qv::ui {
class Scheduler;
}

namespace qv::messagelistview {

class Viewport {
public:
    virtual ~Viewport() = default;
    // The surface's height, the visible area's height and its top's y.
    virtual double surfaceHeight() const = 0;
    virtual double visibleHeight() const = 0;
    virtual double originY() const = 0;
    virtual void setOriginY(double y) = 0;
    // Gives the surface the rows and the selection, lays it out (its height
    // follows the rows) and redraws it.
    virtual void showRows(const std::vector<RowModel>& rows, const Message* selected) = 0;
    // The corner button's state; title only matters when shown.
    virtual void updateCornerButton(bool hidden, const std::string& title) = 0;
    // Opens (or moves) the detail popover at that row; closes it.
    virtual void showDetail(int row) = 0;
    virtual void closeDetail() = 0;
};

// "↓" with nothing missed, else the count and " new ↓".
std::string cornerButtonTitle(std::int64_t missed);
// Intrinsic width + 18, kept within 30...88.
double cornerButtonWidth(double intrinsicWidth);

// Any text that names a live object and differs between live objects.
std::string identityText(const Message* message);
// Total, type mask, first and last kept message ("-" when none), by "|".
std::string renderKey(std::int64_t total, std::uint32_t typeMask, const std::vector<MessagePtr>& kept);

class MessageListWindow {
public:
    MessageListWindow(Viewport& viewport, ui::Scheduler& mainQueue);
    ~MessageListWindow();
    MessageListWindow(const MessageListWindow&) = delete;
    MessageListWindow& operator=(const MessageListWindow&) = delete;

    // Called when the window must be rebuilt from the owner's data (the
    // owner calls sync again).
    std::function<void()> onResync;
    // The captured total the owner holds now (for a freeze by scrolling).
    std::function<std::int64_t()> currentTotal;

    // One sync: the kept messages (after the filter), the captured total,
    // the filter's type mask and the capture cap. False when the render key
    // says nothing changed and nothing forces a rebuild.
    bool sync(const std::vector<MessagePtr>& kept, std::int64_t total, std::uint32_t typeMask, std::int64_t cap);
    // The row update alone.
    void applyRows(std::vector<RowModel> rows, std::int64_t total, std::int64_t cap);

    // A scroll notification: handled on the next turn of the main queue.
    void scrollPositionChanged();
    // The corner button: served by the next sync that brings a row.
    void scrollToBottomPressed();
    // Empties everything (the owner clears its capture) and resyncs.
    void clear();
    // A click on the surface at that row index (any value).
    void selectRow(int index);
    // Closes the popover and forgets it (the view leaves its window).
    void detach();

    const std::vector<RowModel>& rows() const { return rows_; }
    const Message* selectedMessage() const;
    const std::optional<std::string>& lastRenderKey() const { return lastRenderKey_; }
    bool isAtBottom() const { return isAtBottom_; }
    bool isFrozen() const { return isFrozen_; }
    std::int64_t lockCap() const { return lockCap_; }
    std::int64_t missedSinceFreeze() const { return missedSinceFreeze_; }
    std::int64_t lastSyncedTotal() const { return lastSyncedTotal_; }
    bool scrollToBottomRequested() const { return scrollToBottomRequested_; }
    bool userDetachedFromBottom() const { return userDetachedFromBottom_; }
    bool cornerButtonHidden() const { return isAtBottom_ || rows_.empty(); }
    std::string cornerButtonTitle() const { return messagelistview::cornerButtonTitle(missedSinceFreeze_); }

private:
    void push(bool scroll);
    void scrollToBottom();
    void updateAtBottom();
    void detectUserScroll();
    void refreshSelection();
    void replace(std::vector<RowModel>&& rows, std::int64_t total);
    void resync();

    Viewport& viewport_;
    ui::Scheduler& mainQueue_;
    std::vector<RowModel> rows_;
    std::optional<std::string> lastRenderKey_;
    // The messages the key names, kept alive so their identities stay unique.
    std::vector<MessagePtr> keyMessages_;
    std::weak_ptr<const Message> selected_;
    bool hasSelection_ = false;
    bool isAtBottom_ = true;
    bool isFrozen_ = false;
    std::int64_t lockCap_ = 1000;
    std::int64_t missedSinceFreeze_ = 0;
    std::int64_t lastSyncedTotal_ = 0;
    bool scrollToBottomRequested_ = false;
    bool userDetachedFromBottom_ = false;
    std::optional<double> lastObservedScrollOriginY_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv::messagelistview
