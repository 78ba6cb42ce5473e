// Applying built-in templates: appended as one more chain (the chains
// picker) or as the studio's whole graph (the canvas picker).
#include <algorithm>
#include <string_view>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDILearnBinding.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/ActivityViewModelEditing.h"

namespace qv {
namespace {

// Half of an endpoint's width sticks out past the first and the last centre, so the row width
// below adds this width once for both ends.
constexpr CanvasSize kEndpointNodeSize{204, 72};
// Distance between neighbouring node centres in applyTemplateToStudio; applyChainTemplate steps by
// 200 on its own.
constexpr double kTemplateSpacing = 220.0;

// A name the session gave ("Studio " and digits), which a first chain
// template may replace.
bool isGeneratedStudioName(std::string_view name) {
    // The size check matters because all_of is true for an empty range: without it "Studio " with
    // no digits would pass. "Studio 3" passes, "Studio 3a" does not.
    constexpr std::string_view prefix = "Studio ";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Describes a node for a snapshot without touching a live canvas. The processor is read here for
// its enabled flag and exported config, so a tool's configure step has to run before this call.
// The position is the node's centre.
ModularDocument::NodeSnapshot templateNode(ToolProcessor& processor, const UUID& id, ToolType type, std::string name,
                                           CanvasPoint position, CanvasSize size) {
    ModularDocument::NodeSnapshot node;
    node.id = id;
    node.toolType = std::string(rawValue(type));
    node.name = std::move(name);
    node.isEnabled = processor.isEnabled();
    node.positionX = position.x;
    node.positionY = position.y;
    node.sizeWidth = size.width;
    node.sizeHeight = size.height;
    node.configData = processor.exportConfig();
    return node;
}

}  // namespace

// Builds the chain node by node on the live canvas: MIDI In, the tools in template order, MIDI
// Out, each connected to the one before. The studio is activated first because the work needs its
// canvas; if there is still none, the method returns with no chain added.
void ActivityViewModel::applyChainTemplate(const PresetTemplate& preset, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!canvas) return;
    {
        // The group lasts until the closing brace, so the nodes, connections and chain order
        // inside it come back with a single Undo.
        editing::UndoGroupScope group(canvas, "Apply Chain Template " + preset.name);
        // Each chain gets a row of its own, 160 below the last: the first at y 100, the second at
        // 260. The count is read before the new chain joins the order.
        const double y = 100.0 + 160.0 * static_cast<double>(modular->chainOrder().size());
        const UUID input = canvas->addNode(ToolType::midiIn, {60, y});
        UUID prev = input;
        double x = 260;
        for (const auto& tool : preset.tools) {
            const UUID id = canvas->addNode(tool.type, {x, y});
            // A template may leave configure empty. The config is exported after that step, so the
            // engine is sent the configured state under the same node id; a processor that exports
            // nothing posts nothing.
            if (const auto node = canvas->node(id); node && node->processor()) {
                if (tool.configure) tool.configure(*node->processor(), id);
                if (auto data = node->processor()->exportConfig())
                    qv::postToEngine(canvas->engine().get(),
                                     EngineCommand::ApplyToolConfigData{id, std::move(*data), false});
            }
            (void)canvas->addConnection(prev, id);
            // With no tools prev is still the input, so MIDI In connects straight to MIDI Out.
            prev = id;
            x += 200;
        }
        const UUID output = canvas->addNode(ToolType::midiOut, {x, y});
        (void)canvas->addConnection(prev, output);
        // A chain is listed by the id of its MIDI In alone; the other nodes are reached through
        // the connections.
        auto order = modular->chainOrder();
        order.push_back(input);
        modular->setChainOrder(std::move(order));
        // Size 1 after the push means this is the studio's first chain. The studio's name and its
        // tab's title are checked separately, so a title the user typed survives even when the
        // name is replaced.
        if (modular->chainOrder().size() == 1) {
            if (isGeneratedStudioName(modular->name())) modular->setName(preset.name);
            if (const auto tab = tabShowing(*modular); tab && isGeneratedStudioName(tab->title()))
                tab->setTitle(preset.name);
        }
        templatePickerDismissedIDs.insert(modular->id());
    }
    isDirty_.set(true);
    markDirty();
    trackUsageEvent("chains_template_applied",
                    {{"templateName", preset.name}, {"toolCount", preset.tools.size()}});
}

// Composes the whole graph as a snapshot and then loads it in place of the old one. The row is
// centred in the part of the canvas the user can see, and the undo history starts afresh, so this
// cannot be undone.
void ActivityViewModel::applyTemplateToStudio(const PresetTemplate& preset, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    const CanvasSize viewport = usableViewportSize({1200, 800}, windowMetrics_.get());
    auto [panX, panY, zoom] = canvasTransform(*modular);
    const double inset = sidebarInset(*modular);
    const double viewLeft = inset + 40;
    const double viewTop = 96;
    // The lower bounds keep the visible area at least 200 wide and 200 high in a tiny window, so
    // the fit ratios below stay positive.
    const double viewRight = std::max(viewport.width - 40, inset + 240);
    const double viewBottom = std::max(viewport.height - 40, 296.0);
    // View points become canvas points by taking off the pan and dividing by the zoom, which
    // canvasTransform has floored above zero. With pan x 100 and zoom 1, the view range 40 to 1160
    // becomes -60 to 1060, centre 500.
    const double left = (viewLeft - panX) / zoom;
    const double top = (viewTop - panY) / zoom;
    const double right = (viewRight - panX) / zoom;
    const double bottom = (viewBottom - panY) / zoom;
    const double cx = (left + right) * 0.5;
    const double cy = (top + bottom) * 0.5;
    const auto n = static_cast<double>(preset.tools.size());
    // The tools and two endpoints make n + 1 gaps, half of them left of the centre. Three tools
    // around 500 start at 500 - 110 * 4 = 60.
    const double x0 = cx - kTemplateSpacing * 0.5 * (n + 1);

    // A row wider or a node taller than the visible canvas would reach past
    // its edges: the view zooms out about the row's centre until all of it
    // shows, and never zooms in for it.
    const double rowWidth = kTemplateSpacing * (n + 1) + kEndpointNodeSize.width;
    // The nodes share one centre line, so the tallest decides the height.
    double rowHeight = kEndpointNodeSize.height;
    for (const auto& tool : preset.tools) rowHeight = std::max(rowHeight, defaultNodeSize(tool.type).height);
    // Three tools need 220 * 4 + 204 = 1084; in a view 708 wide that gives a zoom of about 0.65.
    const double fitted = std::min({zoom, (viewRight - viewLeft) / rowWidth, (viewBottom - viewTop) / rowHeight});
    if (fitted < zoom) {
        const double middleX = (viewLeft + viewRight) * 0.5;
        const double middleY = (viewTop + viewBottom) * 0.5;
        // The pan is solved from view = canvas * zoom + pan, which puts the row's centre in the
        // middle of the view at the new zoom.
        zoom = std::max(0.01, fitted);
        panX = middleX - cx * zoom;
        panY = middleY - cy * zoom;
    }

    const DefaultProcessorFactory factory;
    ModularDocument::ModularSnapshot snapshot;
    {
        const auto input = factory.makeProcessor(ToolType::midiIn);
        snapshot.nodes.push_back(
            templateNode(*input, UUID::random(), ToolType::midiIn, "MIDI In", {x0, cy}, kEndpointNodeSize));
    }
    for (std::size_t i = 0; i < preset.tools.size(); ++i) {
        const auto& tool = preset.tools[i];
        const UUID id = UUID::random();
        const auto processor = factory.makeProcessor(tool.type);
        // The id passed here must be the one the snapshot node gets, as the binding lookup below
        // goes by it.
        if (tool.configure) tool.configure(*processor, id);
        snapshot.nodes.push_back(templateNode(*processor, id, tool.type, std::string(displayName(tool.type)),
                                              {x0 + kTemplateSpacing * static_cast<double>(i + 1), cy},
                                              defaultNodeSize(tool.type)));
    }
    {
        const auto output = factory.makeProcessor(ToolType::midiOut);
        snapshot.nodes.push_back(templateNode(*output, UUID::random(), ToolType::midiOut, "MIDI Out",
                                              {x0 + kTemplateSpacing * (n + 1), cy}, kEndpointNodeSize));
    }
    // The configure steps have stored their bindings (the looper's sustain
    // pedal) under the new ids by now.
    const auto store = CCBinding::store();
    for (auto& node : snapshot.nodes)
        if (const auto found = store.find(node.id); found != store.end()) node.ccBindings = found->second;
    // Writing i + 1 < size avoids subtracting from an unsigned size. Five nodes give four
    // connections.
    for (std::size_t i = 0; i + 1 < snapshot.nodes.size(); ++i)
        snapshot.connections.push_back({UUID::random(), snapshot.nodes[i].id, snapshot.nodes[i + 1].id});
    // The studio keeps its id and display mode; the name, graph, pan and zoom are the template's.
    snapshot.id = modular->id();
    snapshot.name = preset.name;
    snapshot.canvasPanX = panX;
    snapshot.canvasPanY = panY;
    snapshot.canvasZoom = zoom;
    snapshot.displayMode = modular->displayMode();

    modular->setName(preset.name);
    templatePickerDismissedIDs.insert(modular->id());
    // The old graph goes whole, including the nodes of unknown kinds kept
    // aside from it, which would otherwise come back on the next save.
    modular->setUnrecognisedParts({});
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto engine = DocumentBridge::engineOf(*modular);
    // A live studio takes the new graph into its existing canvas and engine. If either is absent,
    // whatever is there is taken down first, then the studio is activated from the snapshot and
    // its canvas edits are watched.
    if (canvas && engine) {
        DocumentBridge::loadSnapshot(snapshot, *canvas, *engine);
    } else {
        DocumentBridge::deactivateModular(*modular);
        DocumentBridge::activateModular(*modular, snapshot);
        watchCanvasEdits(*modular);
    }
    // Looked up again because the branch above may just have created the canvas. The old steps
    // concern a graph that is gone; the capture then makes the new graph the baseline for later
    // edits.
    if (const auto live = DocumentBridge::canvasOf(*modular)) {
        live->undoManager().clearHistory();
        live->undoManager().captureEditingSnapshots(*live);
    }
    if (const auto tab = tabShowing(*modular)) tab->setTitle(preset.name);
    // The selected ids belong to the replaced graph.
    primarySelectedNodeID_.set(std::nullopt);
    selectedConnectionID_.set(std::nullopt);
    selectedNodeIDs_.set({});
    isDirty_.set(true);
    markDirty();
}

}  // namespace qv
