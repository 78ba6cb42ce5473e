// Test helpers for the note tools: one tool in a chain on the test thread,
// which counts as the engine thread, and short event builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

// Readable failures: "90 3c 64 last @77", "empty last @77".
inline void PrintTo(const MIDIEvent& e, std::ostream* os) {
    if (e.size == 0) *os << "empty";
    for (std::int64_t i = 0; i < e.size && i < 3; ++i)
        *os << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int(e.bytes[i]) << std::dec;
    *os << (e.isLast ? " last" : "") << " @" << e.timeStamp;
}

namespace testing {

inline constexpr std::uint64_t kStamp = 77;

// A 3-byte message stamped kStamp.
inline MIDIEvent evt(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, bool isLast = true) {
    return MIDIEvent::shortMessage(status, d1, d2, 3, kStamp, isLast);
}
// The empty event a tool emits in place of a dropped message.
inline MIDIEvent empty() {
    return MIDIEvent::placeholder(kStamp, true);
}
using Events = std::vector<MIDIEvent>;

template <typename Tool>
class NoteToolHarness {
public:
    NoteToolHarness() : tool(std::make_shared<Tool>()) {
        chain_ = ProcessorChain::create(
            UUID::random(), tool, nullptr, [] { return true; },
            [](std::function<void()>) { ADD_FAILURE() << "no hop expected"; });
        chain_->setMessageDidExit([this](const MIDIEvent& e) { out_.push_back(e); });
    }

    // What leaves the node for one incoming event.
    Events send(const MIDIEvent& e) {
        out_.clear();
        chain_->receive(e);
        return out_;
    }
    void import(std::string_view json) { tool->importConfig(ConfigData(json.begin(), json.end())); }
    std::string exported() const {
        const auto data = tool->exportConfig();
        return data ? std::string(data->begin(), data->end()) : "<none>";
    }

    std::shared_ptr<Tool> tool;

private:
    std::shared_ptr<ProcessorChain> chain_;
    Events out_;
};

}  // namespace testing
}  // namespace qv
