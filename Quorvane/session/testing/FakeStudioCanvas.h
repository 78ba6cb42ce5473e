// A scripted canvas state for session tests: nodes, order and wires are plain
// fields the test fills in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/session/StudioCanvas.h"
#include "Quorvane/session/StudioEngine.h"

namespace qv::testing {

// Answers canvas queries straight from public fields that a test fills in, and counts renames and
// node moves so the test can check that they happened. Nothing keeps order and nodes in step: an
// id listed in order but absent from the map gives nullopt from nodeSnapshot. save() returns the
// saved field as it stands, not a snapshot built from the other fields.
class FakeStudioCanvas : public StudioCanvas {
public:
    std::string canvasName;
    int setNameCalls = 0;
    std::vector<UUID> order;
    std::map<UUID, ModularGraphNodeSnapshot> nodes;
    std::vector<ModularGraphConnectionSnapshot> wires;
    std::vector<ModularGraphValueConnectionSnapshot> valueWires;
    ModularDocument::ModularSnapshot saved;
    int setNodePositionCalls = 0;

    std::string name() const override { return canvasName; }
    void setName(const std::string& n) override {
        canvasName = n;
        ++setNameCalls;
    }
    std::vector<UUID> nodeOrder() const override { return order; }
    std::optional<ModularGraphNodeSnapshot> nodeSnapshot(const UUID& id) const override {
        auto it = nodes.find(id);
        if (it == nodes.end()) return std::nullopt;
        return it->second;
    }
    std::vector<ModularGraphConnectionSnapshot> connectionSnapshots() const override { return wires; }
    std::vector<ModularGraphValueConnectionSnapshot> valueConnectionSnapshots() const override { return valueWires; }
    void setNodePosition(const UUID& id, CanvasPoint position) override {
        // The call is counted before the id is looked up, so moving an unknown id still counts but
        // adds no node.
        ++setNodePositionCalls;
        if (auto it = nodes.find(id); it != nodes.end()) it->second.position = position;
    }
    ModularDocument::ModularSnapshot save() const override { return saved; }
};

class FakeStudioEngine : public StudioEngine {};

}  // namespace qv::testing
