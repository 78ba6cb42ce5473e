// MessageTableCoordinator: the long-lived logic behind one message table, free
// of Qt. It takes the host's newest value on every render, reloads the visible
// rows when the controller-naming mode changes, runs the row synchronisation
// (RowSyncController) and pushes the tab's selection into the table. The other
// way it reports the user's selection to the tab, builds the context menu
// (Copy All, Copy HEX, Clear) and stores the column widths.
//
// Main thread only; the table is reached through its TableSurface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/monitor/view/MessageTableValue.h"
#include "Quorvane/monitor/view/RowSyncController.h"

namespace qv {

class ActivityTabState;
class Defaults;
namespace ui {
class Menu;
class Pasteboard;
class Scheduler;
}  // namespace ui

struct MessageTableServices {
    ui::Scheduler* mainQueue = nullptr;    // required
    ui::Pasteboard* pasteboard = nullptr;  // none: the copy items copy nothing
    std::shared_ptr<Defaults> defaults;    // none: the standard user defaults
    RowSyncController::LogSink scrollLog;  // none: the process's scroll log
    // The selected tab's state, which keeps the selected messages; none: the
    // current root model's selected activity tab.
    std::function<std::shared_ptr<ActivityTabState>()> selectedTabState;
};

class MessageTableCoordinator : public std::enable_shared_from_this<MessageTableCoordinator> {
public:
    MessageTableCoordinator(MessageTableValue parent, MessageTableServices services);

    void setSurface(TableSurface* surface);
    TableSurface* surface() const { return rows_->surface(); }

    // The host rendered: steps 1 to 4 of an update.
    void update(MessageTableValue value);

    // The table's selection changed (ignored while syncingSelection).
    void selectionDidChange();
    // Selects exactly the rows whose message ids are in the set, unless the
    // table shows that selection already (false); reports nothing.
    bool syncTableSelection(const MessageIDSet& ids);
    // Reapplies a selection the table lost (a model reset) without a report.
    void reselectRows(const std::vector<int>& rows);
    // The messages of the selected rows, in row order.
    std::vector<MessagePtr> selectedMessages() const;

    std::shared_ptr<ui::Menu> buildContextMenu();
    void copyAll();
    void copyHex();
    void clearMessages();
    // Every column's width, in column order, to messageTableColumnWidths.
    void saveColumnWidths(const std::vector<double>& widths);
    // The widths a new table starts with.
    std::vector<double> storedColumnWidths() const;

    const MessageTableValue& parent() const { return rows_->parent(); }
    const MessageRows& messages() const { return rows_->messages(); }
    RowSyncController& rows() const { return *rows_; }
    const std::shared_ptr<RowSyncController>& rowsPointer() const { return rows_; }
    bool syncingSelection() const { return syncingSelection_; }
    const MessageIDSet& lastSyncedSelection() const { return lastSyncedSelection_; }
    std::int64_t lastCCNameMode() const { return lastCCNameMode_; }

private:
    std::vector<MessagePtr> messagesAt(std::vector<int> rows) const;
    Defaults& defaults() const;

    MessageTableServices services_;
    std::shared_ptr<RowSyncController> rows_;
    bool syncingSelection_ = false;
    MessageIDSet lastSyncedSelection_;
    std::int64_t lastCCNameMode_ = 0;
};

}  // namespace qv
