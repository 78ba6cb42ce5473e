/*
 * Keeps a message table's rows and selection in step with the value its host hands in, and serves
 * its context menu and stored column widths. Host changes enter through update(), which lets the
 * RowSyncController bring the rows up to date and then pushes the selection to the surface. The
 * user's own selection returns through selectionDidChange() to the host's binding and the selected
 * tab. Two fields keep these paths from feeding each other: syncingSelection_ silences the table
 * while it is being set, and lastSyncedSelection_ remembers the last selection exchanged.
 */
#include "Quorvane/monitor/view/MessageTableCoordinator.h"

#include <algorithm>

#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/view/MessageTableColumns.h"
#include "Quorvane/monitor/view/TableSurface.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Pasteboard.h"

namespace qv {
namespace {

// The fallback for when the services supply no selectedTabState. Null when there is no current
// model or no selected tab.
std::shared_ptr<ActivityTabState> currentSelectedTabState() {
    const auto model = ActivityViewModel::current();
    if (!model) return nullptr;
    const auto tab = model->selectedTab();
    return tab ? tab->activityState() : nullptr;
}

}  // namespace

// rows_ is built from services_, not from the moved-from parameter, so services_ must stay
// declared before rows_ in the class. mainQueue is dereferenced here and must not be null.
MessageTableCoordinator::MessageTableCoordinator(MessageTableValue parent, MessageTableServices services)
    : services_(std::move(services)),
      rows_(std::make_shared<RowSyncController>(*services_.mainQueue, services_.scrollLog)) {
    rows_->setParent(std::move(parent));
}

void MessageTableCoordinator::setSurface(TableSurface* surface) {
    rows_->setSurface(surface);
}

void MessageTableCoordinator::update(MessageTableValue value) {
    TableSurface* table = surface();
    if (value.ccNameDisplayMode != lastCCNameMode_) {
        // Only the visible rows are redrawn; the others read the mode when
        // they come into view.
        lastCCNameMode_ = value.ccNameDisplayMode;
        if (table) {
            const auto visible = table->visibleRows();
            if (visible.count > 0) table->reloadRows(visible.first, visible.count);
        }
    }
    // Read before synchronize() so that a change in the count afterwards shows that this very call
    // reloaded the table.
    const auto reloads = rows_->fullReloads();
    const bool selectionStep = rows_->synchronize(value);
    const MessageIDSet wanted = value.selectedMessageIDs.get();
    if (selectionStep && wanted != lastSyncedSelection_) {
        lastSyncedSelection_ = wanted;
        // A selection made elsewhere (the tab shown again) holds the view as the user's own does.
        if (syncTableSelection(wanted)) rows_->setSelectionHeld(!wanted.empty());
    } else if (rows_->fullReloads() != reloads && !wanted.empty()) {
        // A reload keeps row numbers: the selected messages may sit elsewhere now.
        syncTableSelection(wanted);
    }
}

// The rows are taken by value so they can be sorted in place, which gives the messages in table
// order. Rows outside the list are dropped: {5, 2, 9} with six messages gives those at 2 and 5.
std::vector<MessagePtr> MessageTableCoordinator::messagesAt(std::vector<int> rows) const {
    const MessageRows& list = messages();
    if (!std::is_sorted(rows.begin(), rows.end())) std::sort(rows.begin(), rows.end());
    std::vector<MessagePtr> out;
    out.reserve(rows.size());
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < list.size()) out.push_back(list[static_cast<std::size_t>(row)]);
    }
    return out;
}

std::vector<MessagePtr> MessageTableCoordinator::selectedMessages() const {
    TableSurface* table = surface();
    return table ? messagesAt(table->selectedRows()) : std::vector<MessagePtr>{};
}

void MessageTableCoordinator::selectionDidChange() {
    // Selection changes made by reselectRows() end here; otherwise they would be written back to
    // the host as if the user had made them.
    if (syncingSelection_) return;
    std::vector<MessagePtr> selected = selectedMessages();
    MessageIDSet ids;
    for (const auto& m : selected) ids.insert(m->id());
    rows_->setSelectionHeld(!ids.empty());
    // The table shows this selection: the tab echoing it back is nothing to push.
    lastSyncedSelection_ = ids;
    parent().selectedMessageIDs.set(ids);
    const auto state = services_.selectedTabState ? services_.selectedTabState() : currentSelectedTabState();
    if (state) state->setCachedSelectedMessages(std::move(selected));
}

// Turns ids into ascending row numbers and selects them only if the table shows something else;
// true means the table's selection was changed. Ids whose messages are no longer listed are
// skipped, so if none is left the table's selection is cleared.
bool MessageTableCoordinator::syncTableSelection(const MessageIDSet& ids) {
    TableSurface* table = surface();
    if (!table) return false;
    std::vector<int> rows;
    if (!ids.empty()) {
        const MessageRows& list = messages();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (ids.count(list[i]->id())) rows.push_back(static_cast<int>(i));
        }
    }
    if (table->selectedRows() == rows) return false;
    reselectRows(rows);
    return true;
}

void MessageTableCoordinator::reselectRows(const std::vector<int>& rows) {
    TableSurface* table = surface();
    if (!table) return;
    // The flag covers only notifications sent while selectRows() runs, so the surface has to
    // report the change before that call returns.
    syncingSelection_ = true;
    table->selectRows(rows);
    syncingSelection_ = false;
}

// The actions hold the coordinator weakly, so a menu that outlives it does nothing when chosen.
// This needs the coordinator to be owned by a shared_ptr. The selection is looked up here only to
// decide whether the copy items appear; each copy reads it again when it runs.
std::shared_ptr<ui::Menu> MessageTableCoordinator::buildContextMenu() {
    auto menu = std::make_shared<ui::Menu>();
    std::weak_ptr<MessageTableCoordinator> weak = weak_from_this();
    auto run = [weak](void (MessageTableCoordinator::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock()) (self.get()->*action)();
        };
    };
    if (!selectedMessages().empty()) {
        menu->addAction("Copy All", run(&MessageTableCoordinator::copyAll));
        menu->addAction("Copy HEX", run(&MessageTableCoordinator::copyHex));
        menu->addSeparator();
    }
    menu->addAction("Clear", run(&MessageTableCoordinator::clearMessages));
    return menu;
}

// The usage event is sent even without a pasteboard, and carries the number of messages, not their
// content.
void MessageTableCoordinator::copyHex() {
    const auto selected = selectedMessages();
    if (services_.pasteboard) services_.pasteboard->writeString(messagesHexText(selected));
    trackUsageEvent("context_menu_copy_hex", {{"count", std::to_string(selected.size())}});
}

void MessageTableCoordinator::copyAll() {
    const auto selected = selectedMessages();
    if (services_.pasteboard) services_.pasteboard->writeString(messagesTableText(selected));
    trackUsageEvent("context_menu_copy_all", {{"count", std::to_string(selected.size())}});
}

void MessageTableCoordinator::clearMessages() {
    // Copied first: the host may hand a new value from inside onClear.
    const auto onClear = parent().onClear;
    // The callback is optional; the event is recorded either way.
    if (onClear) onClear();
    trackUsageEvent("messages_cleared");
}

Defaults& MessageTableCoordinator::defaults() const {
    return services_.defaults ? *services_.defaults : *Defaults::standard();
}

// Without a surface the stored widths are left as they are.
void MessageTableCoordinator::saveColumnWidths(const std::vector<double>& widths) {
    if (!surface()) return;
    (void)defaults().setJsonText(kMessageTableColumnWidthsKey, columnWidthsJson(widths));
}

// Gives one width per column even when nothing usable is stored, so the result can be indexed by
// column.
std::vector<double> MessageTableCoordinator::storedColumnWidths() const {
    return restoredColumnWidths(defaults().jsonText(kMessageTableColumnWidthsKey));
}

}  // namespace qv
