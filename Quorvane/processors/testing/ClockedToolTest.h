// Test fixture for clock-driven tools: the tool in a chain with a display
// ring on the test thread (which counts as the engine thread), its output
// recorded with time stamps.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/testing/StampedOutput.h"

namespace qv::testing {

// Feeds events into a chain holding one tool and hands back what leaves it. SetUp hooks the
// chain's exit to a shared list, which send empties after each event; display updates collect
// separately in the ring until drained.
template <typename Tool>
class ClockedToolTest : public ::testing::Test {
protected:
    explicit ClockedToolTest(std::shared_ptr<Tool> made = std::make_shared<Tool>()) : tool(std::move(made)) {}

    void SetUp() override {
        chain->setMessageDidExit([this](const MIDIEvent& e) { out.push_back(stamped(e)); });
        tool->setEngineChain(chain);
    }

    void importText(std::string_view text) { tool->importConfig(ConfigData(text.begin(), text.end())); }
    std::string exportText() const {
        const auto data = tool->exportConfig();
        return data ? std::string(data->begin(), data->end()) : "<none>";
    }
    std::vector<StampedOut> send(const MIDIEvent& e) {
        chain->receive(e);
        return take();
    }
    // Leaves the list empty, so output is returned once. Anything recorded outside send, and not
    // taken first, comes back at the front of the next send's result.
    std::vector<StampedOut> take() { return std::exchange(out, {}); }
    std::vector<StampedOut> tick(bool isLast = true) { return send(realTime(0xF8, isLast)); }
    std::vector<DisplayEvent> displayed() { return display->drain(); }
    DisplayEvent update(std::string key, double value) {
        return DisplayEvent::ToolDisplayUpdate{node, std::move(key), value};
    }

    // Members initialise in declaration order: the chain's initialiser reads the tool, node and
    // display, so they must stay above it.
    std::shared_ptr<Tool> tool;
    UUID node = UUID::random();
    std::shared_ptr<DisplayBuffer> display = DisplayBuffer::create(kDisplayBufferCapacity);
    // Blocks handed over for another thread run inline, so their effects are there when the call
    // returns.
    std::shared_ptr<ProcessorChain> chain = ProcessorChain::create(
        node, tool, display, [] { return true; }, [](std::function<void()> block) { block(); });
    std::vector<StampedOut> out;
};

}  // namespace qv::testing
