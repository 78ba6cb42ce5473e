// Builds small studio graphs for the chain tests and benchmarks: nodes of a
// kind with numbered ids, MIDI and value wires, and the snapshot or fake
// canvas that holds them.
#pragma once

#include <memory>
#include <vector>

#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/testing/FakeStudioCanvas.h"
#include "Quorvane/session/testing/SampleDocuments.h"

namespace qv::testing {

class ChainGraphBuilder {
public:
    // A node at its kind's default size, or at `size` when given.
    UUID add(ToolType type, std::optional<CanvasSize> size = std::nullopt) {
        ModularGraphNodeSnapshot n;
        n.id = fixedID(next_++);
        n.toolType = type;
        n.size = size ? *size : defaultNodeSize(type);
        nodes_.push_back(n);
        return n.id;
    }
    void wire(const UUID& from, const UUID& to) { wires_.push_back({fixedID(next_++), from, to}); }
    void valueWire(const UUID& from, const UUID& to) {
        valueWires_.push_back({fixedID(next_++), from, to, "semitones"});
    }
    // A whole chain: MIDI In, the kinds in order, MIDI Out, wired in a line.
    // Returns every node id in wire order.
    std::vector<UUID> chain(const std::vector<ToolType>& middle) {
        std::vector<UUID> ids{add(ToolType::midiIn)};
        for (auto t : middle) ids.push_back(add(t));
        ids.push_back(add(ToolType::midiOut));
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) wire(ids[i], ids[i + 1]);
        return ids;
    }

    ModularGraphSnapshot snapshot() const { return {nodes_, wires_, valueWires_}; }

    std::shared_ptr<FakeStudioCanvas> canvas() const {
        auto c = std::make_shared<FakeStudioCanvas>();
        for (const auto& n : nodes_) {
            c->order.push_back(n.id);
            c->nodes[n.id] = n;
        }
        c->wires = wires_;
        c->valueWires = valueWires_;
        return c;
    }

private:
    unsigned next_ = 1;
    std::vector<ModularGraphNodeSnapshot> nodes_;
    std::vector<ModularGraphConnectionSnapshot> wires_;
    std::vector<ModularGraphValueConnectionSnapshot> valueWires_;
};

}  // namespace qv::testing
