// Studio tabs, tab selection and node creation of the root model.
#include <cctype>
#include <ctime>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/AppendOnlyLogFile.h"

namespace qv {
namespace {

// Creates studio tabs, switches between tabs and adds nodes, keeping the changed flags and the
// session file in step. Creating a tab or adding a node first makes sure the studio has a canvas
// whose edits are watched, and ends by writing the session at once. Later canvas edits arrive
// through that watch and are written after a delay. Selecting a tab updates the current studio,
// clears the node and connection selection, then lets the monitor runtimes follow.
const char* tabType(const AppTab& tab) {
    if (tab.isActivity()) return "activity";
    const auto& m = tab.modular();
    return m && m->displayMode() == ModularDisplayMode::chains ? "chains" : "modular";
}

std::string upperPrefix(const UUID& id) {
    std::string text = id.string();
    // The cast matters because toupper is undefined for negative char values.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text.substr(0, 6);
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the caller's own struct, so no static buffer is shared between threads.
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

}  // namespace

void ActivityViewModel::activateModular(Modular& modular) {
    // An empty canvas is set up only when the canvas or the engine thread is missing, so calling
    // this on a working studio keeps its nodes.
    if (!modular.canvasState() || !modular.engineThread())
        DocumentBridge::activateModular(modular, DocumentBridge::emptySnapshot(modular));
    watchCanvasEdits(modular);
}

void ActivityViewModel::watchCanvasEdits(Modular& modular) {
    const auto canvas = DocumentBridge::canvasOf(modular);
    if (!canvas) return;
    // Canvas edits, undo and redo make the session differ from its document:
    // quitting must ask, and the autosave follows so a crash loses nothing.
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    // The callback holds the model weakly and the studio by ID, so it keeps neither alive. The tab
    // is looked up at each edit, as the list may have changed since.
    canvas->setOnEdited([weak, id = modular.id()] {
        auto self = weak.lock();
        if (!self) return;
        self->setIsDirty(true);
        // Not at once: a drag of a slider edits many times a second.
        self->scheduleAutosave();
        for (const auto& tab : self->tabs()) {
            if (const auto& m = tab->modular(); m && m->id() == id) {
                tab->setIsDirty(true);
                break;
            }
        }
    });
}

std::shared_ptr<AppTab> ActivityViewModel::tabShowing(const Modular& modular) const {
    for (const auto& tab : tabs())
        if (const auto& m = tab->modular(); m && m->id() == modular.id()) return tab;
    return nullptr;
}

std::shared_ptr<AppTab> ActivityViewModel::createTab(bool select, bool forceModular) {
    // Counted before the new studio is added: with two present, the next is "Studio 3".
    const auto name = "Studio " + std::to_string(modularEngine().modulars().size() + 1);
    const auto modular = modularEngine().addModular(name);
    // A preference that was never stored counts as false, giving chains unless the caller forces
    // modular.
    const bool modularDisplay = defaults_->boolean("defaultToModular").value_or(false) || forceModular;
    modular->setDisplayMode(modularDisplay ? ModularDisplayMode::modular : ModularDisplayMode::chains);
    activateModular(*modular);
    auto tab = AppTab::make(UUID::random(), AppTab::ModularKind{modular});
    tabs_.modify([&](TabList& list) { list.push_back(tab); });
    if (select) selectTab(tab);
    // Comes after the tab is listed and perhaps selected, so the file written here holds both.
    markDirty();
    trackUsageEvent("tab_created", {{"tab_type", modularDisplay ? "modular" : "chains"}});
    return tab;
}

void ActivityViewModel::appendTraceLine(const std::string& text) {
    if (traceFile_) traceFile_->append("[" + utcNow() + "] " + text + "\n");
}

void ActivityViewModel::selectTab(const std::shared_ptr<AppTab>& tab) {
    if (!tab) return;
    const auto& previous = selectedTabID_.get();
    // The old ID has to be logged before the selection is overwritten below.
    appendTraceLine("selectTab from=" + (previous ? upperPrefix(*previous) : std::string("nil")) +
                    " to=" + upperPrefix(tab->id()) + " title=" + tab->title());
    trackUsageEvent("tab_clicked", {{"tab_type", tabType(*tab)}});
    selectedTabID_.set(tab->id());
    if (tab->isActivity()) {
        if (const auto& state = tab->activityState()) state->setNeedsDisplayRefresh(true);
        currentModular_.set(nullptr);
    } else if (tab->modular() != currentModular_.get()) {
        currentModular_.set(tab->modular());
    }
    // Cleared even when the same tab is selected again.
    primarySelectedNodeID_.set(std::nullopt);
    selectedNodeIDs_.set({});
    selectedConnectionID_.set(std::nullopt);
    // Runs last because it reads the new selection to decide which runtimes start or stop.
    refreshTabRuntimes();
}

void ActivityViewModel::addNode(ToolType type, const std::shared_ptr<Modular>& modular, bool select, double x,
                                double y) {
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!canvas) return;
    canvas->addNode(type, {x, y});
    if (select && !canvas->nodeOrderRef().empty()) {
        // The node just added is taken to be the last in the canvas order.
        const UUID id = canvas->nodeOrderRef().back();
        selectedNodeIDs_.set({id});
        primarySelectedNodeID_.set(id);
        selectedConnectionID_.set(std::nullopt);
    }
    isDirty_.set(true);
    if (const auto tab = tabShowing(*modular)) tab->setIsDirty(true);
    // Writes immediately and cancels any autosave timer the canvas edit above had started.
    markDirty();
    trackUsageEvent("node_created", {{"node_type", std::string(rawValue(type))}});
}

}  // namespace qv
