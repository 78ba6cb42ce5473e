// Documents shared by the session tests and benchmarks.
#pragma once

#include <string>

#include "Quorvane/session/ModularDocument.h"

namespace qv::testing {

// Builds repeatable test data: a number always gives the same UUID, and richDocument uses such ids
// to tie studios, nodes, wires and tabs together. The last two bytes hold the low 16 bits of n, so
// ids differ for all n below 65536; 300 ends in the bytes 1 and 44. Studios take 1 and 2, nodes
// count from 100 and wires from 1000, which keeps the ranges apart up to 900 nodes.
inline UUID fixedID(unsigned n) {
    UUID id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>((n * 37 + i * 11) & 0xFF);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

// A session using every record and optional key, with `nodeCount` nodes in
// its first studio.
inline ModularDocument richDocument(unsigned nodeCount = 4) {
    using Doc = ModularDocument;
    Doc d;
    Doc::ModularSnapshot a;
    a.id = fixedID(1);
    a.name = "Studio \"One\" / Ümlaut";
    const char* kinds[] = {"MidiIn", "Transpose", "Script", "MidiOut"};
    for (unsigned i = 0; i < nodeCount; ++i) {
        Doc::NodeSnapshot n;
        n.id = fixedID(100 + i);
        n.toolType = kinds[i % 4];
        n.name = std::string(kinds[i % 4]) + " " + std::to_string(i);
        // Nodes 1, 4, 7 and so on are disabled, a cycle of three that drifts against the four
        // kinds.
        n.isEnabled = i % 3 != 1;
        n.positionX = 120.5 + i * 37.25;
        n.positionY = -40.0 - i;
        n.sizeWidth = 204;
        n.sizeHeight = 72.5;
        if (i % 4 != 3) {
            const std::string config = R"({"semitones":)" + std::to_string(i) + R"(,"label":"x\u00e9"})";
            n.configData = std::vector<std::uint8_t>(config.begin(), config.end());
        }
        // Each node has a binding map, though it stays empty except on the Transpose nodes.
        n.ccBindings = CCBindingMap{};
        if (i % 4 == 1)
            n.ccBindings->emplace("semitones", CCBinding{74, "semitones", -12, 12, CCBinding::TriggerMode::toggle});
        a.nodes.push_back(std::move(n));
    }
    // Writing i + 1 < nodeCount avoids the unsigned wrap that nodeCount - 1 would give for zero
    // nodes.
    for (unsigned i = 0; i + 1 < nodeCount; ++i)
        a.connections.push_back({fixedID(1000 + i), fixedID(100 + i), fixedID(101 + i)});
    if (nodeCount > 1) a.valueConnections.push_back({fixedID(2000), fixedID(100), fixedID(101), "semitones"});
    a.canvasPanX = -310.25;
    a.canvasPanY = 88.0;
    a.canvasZoom = 0.75;
    a.displayMode = ModularDisplayMode::chains;
    // Without nodes these lists stay empty, since id 100 would name a node that does not exist.
    if (nodeCount > 0) {
        a.chainOrder = {fixedID(100)};
        a.expandedNodeIDs = {fixedID(100), fixedID(100 + nodeCount - 1)};
    }
    d.modulars.push_back(std::move(a));

    Doc::ModularSnapshot b;
    b.id = fixedID(2);
    b.name = "Empty";
    b.canvasZoom = 1.0;
    b.canvasPanX = 0;
    b.canvasPanY = 0;
    d.modulars.push_back(std::move(b));

    d.currentModularID = fixedID(1);
    Doc::ActivityState state;
    state.selectedSourceIDs = {-1234567, 42};
    state.selectedListenerDestinationIDs = {7};
    state.selectedVirtualInputNames = std::vector<std::string>{"Quorvane Virtual In"};
    state.filterTypeMask = 0x1234;
    state.filterChannelMask = 0x00FF;
    state.filterMPEZone = 1;
    state.viewMode = Doc::ViewMode::dashboard;
    state.showTable = true;
    state.showDashboard = false;
    state.isPaused = true;
    d.activityState = state;
    Doc::TabSpec t1{Doc::TabSpec::Kind::modular, fixedID(1), "Studio One", false, 260.0, std::nullopt};
    Doc::TabSpec t2{Doc::TabSpec::Kind::activity, std::nullopt, "Activity", true, 300.5, state};
    Doc::TabSpec t3{Doc::TabSpec::Kind::modular, fixedID(2), "Empty", false, 260.0, std::nullopt};
    d.tabs = std::vector<Doc::TabSpec>{t1, t2, t3};
    d.selectedTabIndex = 1;
    return d;
}

}  // namespace qv::testing
