// Patches: one studio in a file of its own, exported from a tab's menu and
// imported as a new studio with fresh ids.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/PatchRemap.h"
#include "platform/paths/Paths.h"
#include "platform/ui/core/FilePanels.h"

namespace qv {
namespace {

// Exporting takes one studio's snapshot out of a freshly made session document, asks for a path
// and writes the snapshot as a patch document. Importing goes the other way: the first studio of
// the chosen document becomes a new studio whose nodes get new ids, and its wires, chain order and
// expanded nodes are translated through the same id map. The new studio is then activated and
// shown in a tab of its own. Export failures go to showFailure, import problems to notice.
constexpr const char* kPatchExtension = "qvpatch";
constexpr const char* kExportFailedMessage = "The patch could not be exported.";

// Only the comparison ignores case; the path comes back as typed. X.QVPATCH stays as it is, while
// Bass.txt becomes Bass.txt.qvpatch, since another extension is kept and not replaced.
std::string withPatchExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // std::filesystem returns the extension with its leading dot, which kPatchExtension lacks.
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == kPatchExtension ? path : path + "." + kPatchExtension;
}

}  // namespace

void ActivityViewModel::exportPatch(const AppTab& tab) {
    const auto& studio = tab.modular();
    if (!studio) return;
    // The studio's saved form, exactly as a session save writes it.
    std::optional<ModularDocument::ModularSnapshot> snapshot;
    for (auto& saved : makeSessionDocument().modulars)
        if (saved.id == studio->id()) {
            snapshot = std::move(saved);
            break;
        }
    if (!snapshot || !services_.filePanels) return;

    ui::SavePanelOptions options;
    options.nameFieldValue = studio->name();
    options.canCreateDirectories = true;
    options.allowedExtensions = {kPatchExtension};
    options.filterName = "Quorvane Patch";
    options.directory = currentDocumentFolder();
    const auto chosen = services_.filePanels->runSave(options);
    if (!chosen) return;
    const auto path = withPatchExtension(*chosen);

    // Encoding comes before the write, so a studio that can't be encoded leaves an existing file
    // at that path untouched.
    auto text = ModularDocument::encode(ModularDocument::patch(std::move(*snapshot)));
    if (!text) {
        showFailure(kExportFailedMessage, text.error().message);
        return;
    }
    // The event says a patch now exists: it follows a successful write only.
    if (const auto written = paths::writeFileAtomically(path, *text); !written) {
        showFailure(kExportFailedMessage, written.error().message);
        return;
    }
    trackUsageEvent("patch_exported");
}

void ActivityViewModel::importPatchFile() {
    if (!services_.filePanels) return;
    ui::OpenPanelOptions options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = false;
    options.directory = currentDocumentFolder();
    const auto chosen = services_.filePanels->runOpen(options);
    if (chosen.empty()) return;
    const auto& path = chosen.front();
    auto document = ModularDocument::read(path);
    // A document that can't be read and one without studios end in the same notice, each with its
    // own reason. Past this check front() has a studio to return.
    if (!document || document->modulars.empty()) {
        notice(unreadableDocumentNotice("The patch " + path, "imported",
                                        document ? std::string("it holds no studio") : document.error().message));
        return;
    }
    const auto& patch = document->modulars.front();
    const auto unknown = static_cast<std::size_t>(std::count_if(
        patch.nodes.begin(), patch.nodes.end(), [](const auto& n) { return !toolTypeFromRawValue(n.toolType); }));
    importPatch(patch);
    if (unknown > 0)
        notice("The patch " + path + " was imported without " + std::to_string(unknown) + " of its " +
               std::to_string(patch.nodes.size()) + (patch.nodes.size() == 1 ? " node" : " nodes") +
               ": this version has no tool of " + (unknown == 1 ? "its kind." : "their kinds."));
}

void ActivityViewModel::importPatch(const ModularDocument::ModularSnapshot& patch) {
    const auto studio = modularEngine_->addModular(patch.name);
    NodeIDMap ids;
    // Fills ids with the new id for each old one, so it must run before the remap calls below,
    // which look ids up there.
    auto nodes = remapNodeSnapshots(patch.nodes, ids);
    studio->setDisplayMode(patch.displayMode);
    studio->setChainOrder(remapNodeIDs(patch.chainOrder, ids));
    const auto expanded = remapNodeIDs(patch.expandedNodeIDs, ids);
    // The set is built from a named vector because begin and end must come from the same
    // container; two calls to remapNodeIDs would give iterators into different ones.
    studio->setExpandedNodeIDs({expanded.begin(), expanded.end()});
    studio->setCanvasPan(savedCanvasPan(patch));
    // A patch without a zoom leaves the new studio at the zoom it was created with.
    if (patch.canvasZoom) studio->setCanvasZoom(*patch.canvasZoom);

    // What gets activated carries the new studio's id and name, not the patch's. Display mode,
    // chain order and expanded nodes are read back from the studio, so the snapshot agrees with
    // what the setters above left there.
    ModularDocument::ModularSnapshot load;
    load.id = studio->id();
    load.name = studio->name();
    load.nodes = std::move(nodes);
    load.connections = remapConnectionSnapshots(patch.connections, ids);
    load.valueConnections = remapValueConnectionSnapshots(patch.valueConnections, ids);
    load.canvasPanX = patch.canvasPanX;
    load.canvasPanY = patch.canvasPanY;
    load.canvasZoom = patch.canvasZoom;
    load.displayMode = studio->displayMode();
    load.chainOrder = studio->chainOrder();
    load.expandedNodeIDs.assign(studio->expandedNodeIDs().begin(), studio->expandedNodeIDs().end());
    DocumentBridge::activateModular(*studio, load);
    watchCanvasEdits(*studio);

    const auto tab = AppTab::make(UUID::random(), AppTab::ModularKind{studio});
    // The tab joins the list before it is selected, so the selection refers to a tab the list
    // already holds.
    tabs_.modify([&](TabList& list) { list.push_back(tab); });
    selectTab(tab);
    isDirty_.set(true);
    markDirty();
    trackUsageEvent("patch_imported");
}

}  // namespace qv
