// Test helper: one tool in a processor chain on the test thread, recording
// what leaves the node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv::testing {

using Bytes = std::vector<std::uint8_t>;

// What left the node: bytes and batch flag of each event.
struct SyncOut {
    Bytes bytes;
    bool isLast = false;
    bool operator==(const SyncOut&) const = default;
};

template <typename Tool>
class SyncToolHarness {
public:
    SyncToolHarness() : tool(std::make_shared<Tool>()) {
        chain = ProcessorChain::create(UUID::random(), tool, nullptr, nullptr, nullptr);
        chain->setMessageDidExit([this](const MIDIEvent& e) { exited.push_back(e); });
    }

    // Sends one event and returns what left for it.
    std::vector<SyncOut> send(Bytes bytes, bool isLast = true, std::uint64_t timeStamp = 7) {
        exited.clear();
        chain->receive(MIDIEvent::fromBytes(std::move(bytes), timeStamp, isLast));
        std::vector<SyncOut> out;
        for (const auto& e : exited) out.push_back({e.allBytes(), e.isLast});
        return out;
    }
    // The bytes of what left for one event, flags ignored.
    std::vector<Bytes> bytesFor(Bytes bytes, bool isLast = true) {
        std::vector<Bytes> out;
        for (auto& o : send(std::move(bytes), isLast)) out.push_back(std::move(o.bytes));
        return out;
    }
    void configure(std::string_view json) { tool->importConfig(ConfigData(json.begin(), json.end())); }
    std::string exported() const {
        auto data = tool->exportConfig();
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    std::shared_ptr<Tool> tool;
    std::shared_ptr<ProcessorChain> chain;
    std::vector<MIDIEvent> exited;
};

}  // namespace qv::testing
