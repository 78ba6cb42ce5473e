// The logic of the message table, free of Qt: it follows the newest row,
// freezes while the user looks further up (counting what arrives into the
// host's missedCount), unfreezes at the bottom or on a jump request, keeps the
// table's selection in step with the host's set of ids, and copies or clears
// through its context menu. It drives the table through KSTableSurface, so all
// of it is tested with a fake surface.
//
// Main thread only. Writes of missedCount and the call of onScrolledToBottom
// never happen inside an update: they are posted to the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "platform/ui/core/Binding.h"

namespace qv::ui {
class Menu;
class Pasteboard;
class Scheduler;
}  // namespace qv::ui

namespace qv::kestrul {

using KSSelection = std::unordered_set<UUID>;

// The value the host builds anew on every refresh.
struct KSMessageTableValue {
    std::vector<KSMessage> messages;  // oldest first
    std::int64_t totalAdded = 0;
    ui::Binding<KSSelection> selectedIDs = ui::Binding<KSSelection>::constant({});
    ui::Binding<std::int64_t> missedCount = ui::Binding<std::int64_t>::constant(0);
    bool scrollToBottomRequest = false;
    std::function<void()> onClear;
    std::function<void()> onScrolledToBottom;  // may be empty
};

// What the coordinator needs of the table and its scroll view. Heights are
// points: the rows' height, the visible height and the visible bottom edge.
class KSTableSurface {
public:
    virtual ~KSTableSurface() = default;
    virtual double contentHeight() const = 0;  // H: shown rows x row height
    virtual double visibleHeight() const = 0;  // C
    virtual double visibleMaxY() const = 0;    // Y: scroll offset + C
    virtual void insertRows(int first, int count) = 0;
    virtual void removeRows(int first, int count) = 0;
    // The number of rows changed and every row reads afresh; selected
    // indexes inside the new count stay selected.
    virtual void reloadData() = 0;
    virtual void scrollRowToVisible(int row) = 0;
    virtual std::vector<int> selectedRows() const = 0;  // ascending
    // Exactly these rows; tells the coordinator through selectionDidChange.
    virtual void selectRows(const std::vector<int>& rows) = 0;
};

class KSMessageTableCoordinator : public std::enable_shared_from_this<KSMessageTableCoordinator> {
public:
    static constexpr double kRowHeight = 26;
    static constexpr double kBottomSlack = 4;

    KSMessageTableCoordinator(KSMessageTableValue parent, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard);

    void setSurface(KSTableSurface* surface) { surface_ = surface; }

    // The host refreshed with a new value.
    void update(KSMessageTableValue value);
    // The visible part moved or changed size.
    void scrollViewDidScroll();
    // The table's selection changed (ignored while the coordinator changes it).
    void selectionDidChange();
    void syncSelection(const KSSelection& ids);
    std::vector<KSMessage> selectedRowMessages() const;

    std::shared_ptr<ui::Menu> makeContextMenu();
    void copyRows();
    void copyHex();
    void clear();
    // Copies the selected rows with `format`, one per line. With no row
    // selected the clipboard keeps what it held.
    void copySelection(const std::function<std::string(const KSMessage&)>& format);

    bool rowsOverflow() const;
    bool isAtBottom() const;

    const KSMessageTableValue& parent() const { return parent_; }
    const std::vector<KSMessage>& messages() const { return messages_; }
    bool isFrozen() const { return isFrozen_; }
    std::int64_t missedSinceFreeze() const { return missedSinceFreeze_; }
    std::int64_t lastSyncedTotal() const { return lastSyncedTotal_; }

private:
    void jump();
    void reloadAndScroll();

    KSMessageTableValue parent_;
    std::vector<KSMessage> messages_;
    KSTableSurface* surface_ = nullptr;
    ui::Scheduler& mainQueue_;
    ui::Pasteboard& pasteboard_;
    bool syncingSelection_ = false;
    bool isFrozen_ = false;
    std::int64_t missedSinceFreeze_ = 0;
    std::int64_t lastSyncedTotal_ = 0;
};

}  // namespace qv::kestrul
