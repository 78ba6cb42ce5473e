// Closing tabs (with the confirmation, and never leaving the strip empty) and
// reordering the strip.
#include <algorithm>

#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/ui/core/Alerts.h"

namespace qv {
namespace {

// Takes tabs out of the strip and moves them within it, keeping the selected tab, the current
// studio and the engine's studio list in step. closeTab first passes the confirmation, then either
// renews a lone tab under its id or erases the tab and works out what is selected and current
// next. A change by closeTab or moveTab ends with isDirty_ set and markDirty called; calls that
// change nothing return before that.
const char* closedTabType(const AppTab& tab) {
    if (tab.isActivity()) return "activity";
    const auto& m = tab.modular();
    return m && m->displayMode() == ModularDisplayMode::chains ? "chains" : "modular";
}

}  // namespace

// Tabs are matched by id, not by pointer or position. skipConfirmation also passes by the
// isShowingCloseAlert check.
void ActivityViewModel::closeTab(const std::shared_ptr<AppTab>& tab, bool skipConfirmation) {
    if (!tab) return;
    if (!skipConfirmation) {
        if (isShowingCloseAlert) return;
        // Set before ask, because another closeTab can arrive while the alert runs; it then
        // returns at the check above instead of raising a second alert. Cleared before the answer
        // is examined, so Cancel resets it too.
        isShowingCloseAlert = true;
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.message = "Close \"" + tab->title() + "\"?";
        alert.informativeText = "This tab and its data will be lost.";
        alert.buttons = {"Close", "Cancel"};
        const auto answer = ask(alert);
        isShowingCloseAlert = false;
        if (answer != 0) return;
    }

    if (tabs().size() == 1) {
        if (const auto& closed = tab->modular()) {
            DocumentBridge::deactivateModular(*closed);
            modularEngine_->removeModular(*closed);
            const auto fresh = modularEngine_->addModular("Studio 1");
            fresh->setDisplayMode(closed->displayMode());
            DocumentBridge::activateModular(*fresh, DocumentBridge::emptySnapshot(*fresh));
            watchCanvasEdits(*fresh);
            // A new tab object takes over the old id and sidebar state; the title is not copied.
            auto replacement = AppTab::make(tab->id(), AppTab::ModularKind{fresh});
            replacement->setSidebarCollapsed(tab->sidebarCollapsed());
            replacement->setSidebarWidth(tab->sidebarWidth());
            TabList list = tabs();
            const auto at = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t->id() == tab->id(); });
            if (at != list.end())
                *at = replacement;
            else
                list = {replacement};
            tabs_.set(std::move(list));
            selectTab(replacement);
        } else if (tab->isActivity()) {
            // Stopped while the tab still holds its old state: resetActivityState replaces that
            // object, so activityState() is asked again below.
            stopActivityRuntimes({tab});
            tab->resetActivityState(maxMessagesSetting());
            std::vector<std::string> inputNames;
            for (const auto& input : virtualPortManager_->inputs()) inputNames.push_back(input->name());
            tab->activityState()->selectAllEndpoints(midiManager_->sources(), midiManager_->destinations(), inputNames,
                                                     virtualOutputUniqueIDs());
            tab->setIsDirty(false);
            // The strip's tab object stays; observers of the list learn of the new state.
            tabs_.set(tabs());
            selectTab(tab);
        }
        // Null when the lone tab is an activity tab.
        currentModular_.set(tabs().empty() ? nullptr : tabs().front()->modular());
        primarySelectedNodeID_.set(std::nullopt);
        selectedConnectionID_.set(std::nullopt);
        selectedNodeIDs_.set({});
    } else {
        trackUsageEvent("tab_closed", {{"tab_type", closedTabType(*tab)},
                                       {"had_unsaved_changes", tab->isDirty()}});
        const auto closedStudio = tab->modular();
        if (closedStudio) {
            // Another tab may show the same studio: it lives on for that one.
            const bool shownElsewhere = std::any_of(tabs().begin(), tabs().end(), [&](const auto& t) {
                return t->id() != tab->id() && t->modular() && t->modular()->id() == closedStudio->id();
            });
            if (!shownElsewhere) {
                DocumentBridge::deactivateModular(*closedStudio);
                modularEngine_->removeModular(*closedStudio);
            }
        }
        if (tab->activityState()) stopActivityRuntimes({tab});
        const bool wasSelected = selectedTabID_.get() && *selectedTabID_.get() == tab->id();
        tabs_.modify([&](TabList& list) {
            list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& t) { return t->id() == tab->id(); }),
                       list.end());
        });
        if (wasSelected) {
            if (!tabs().empty()) {
                // The last tab takes over, not the neighbour: closing a selected A in [A, B, C]
                // selects C.
                selectTab(tabs().back());
            } else {
                selectedTabID_.set(std::nullopt);
                currentModular_.set(nullptr);
                primarySelectedNodeID_.set(std::nullopt);
                selectedConnectionID_.set(std::nullopt);
            }
        }
        // Read after selectTab, which may have changed the current studio. If a closed studio tab
        // hands over to an activity tab, current is null, the test is false and no studio is
        // forced in. Closing an activity tab while current is null makes it true, and the first
        // studio in strip order becomes current.
        const auto& current = currentModular();
        const bool closedWasCurrent =
            (!closedStudio && !current) || (closedStudio && current && closedStudio->id() == current->id());
        if (closedWasCurrent) {
            std::shared_ptr<Modular> first;
            for (const auto& t : tabs())
                if (t->modular()) {
                    first = t->modular();
                    break;
                }
            currentModular_.set(first);
        }
    }
    isDirty_.set(true);
    markDirty();
}

void ActivityViewModel::moveTab(std::int64_t from, std::int64_t to) {
    const auto count = static_cast<std::int64_t>(tabs().size());
    // At most, to is count - 1, which after the erase is the list's end and still a valid place to
    // insert.
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) return;
    tabs_.modify([&](TabList& list) {
        auto tab = list[static_cast<std::size_t>(from)];
        list.erase(list.begin() + from);
        // The target index counts after the removal: moving 0 to 2 in [a, b, c] leaves [b, c], and
        // inserting at 2 gives [b, c, a].
        list.insert(list.begin() + to, std::move(tab));
    });
    isDirty_.set(true);
    markDirty();
}

}  // namespace qv
