/*
 * Checks the default behaviour of a tool through a pass-through processor, first by direct calls
 * and then inside a chain that must deliver its input unchanged. A second test fixes the position
 * of several engine commands in their variant and shows that copies of a command share one
 * processor box.
 */
#include "Quorvane/engine/ToolProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/engine/ProcessorChain.h"

namespace qv {
namespace {

TEST(ToolProcessor, DefaultsPassEveryEventOnAndHaveNoPortsOrConfiguration) {
    auto p = std::make_shared<PassthroughProcessor>(ToolType::notes);
    EXPECT_EQ(p->toolType(), ToolType::notes);
    EXPECT_FALSE(p->id().isNil());
    // Compared with a second, temporary processor: identities are random at creation, so two must
    // differ.
    EXPECT_NE(p->id(), PassthroughProcessor().id());
    EXPECT_TRUE(p->isEnabled());
    EXPECT_TRUE(p->valuePorts().empty());
    EXPECT_TRUE(p->triggerPorts().empty());
    EXPECT_FALSE(p->hasValueOutput());
    EXPECT_FALSE(p->acceptsMultipleValueInputs());
    EXPECT_EQ(p->exportConfig(), std::nullopt);
    EXPECT_EQ(p->exportConfig(LiveDisplayValues{{"isRunning", 1}}), std::nullopt);
    // These four calls have no result to compare; the test only requires that unknown ports and an
    // empty JSON object are accepted quietly.
    p->importConfig(ConfigData{'{', '}'});
    p->setValue(1.0, "nope");
    p->trigger("nope");
    p->reset();
    EXPECT_EQ(p->asGenerator(), nullptr);
    EXPECT_EQ(p->asValueProducer(), nullptr);

    auto chain = ProcessorChain::create(
        UUID::random(), p, nullptr, [] { return true; }, nullptr);
    EXPECT_EQ(chain->nodeName(), "Notes");
    std::vector<MIDIEvent> out;
    chain->setMessageDidExit([&](const MIDIEvent& e) { out.push_back(e); });
    // Three shapes of event: a three-byte note-on, a placeholder and a system exclusive message,
    // so passing on is not checked for short messages alone.
    const std::vector<MIDIEvent> in{MIDIEvent::shortMessage(0x90, 1, 2, 3), MIDIEvent::placeholder(4, true),
                                    MIDIEvent::fromBytes(std::vector<std::uint8_t>{0xF0, 1, 2, 3, 0xF7}, 5, true)};
    // One round for each path through the node. The output is cleared first, or the second round
    // would compare six events with three.
    for (bool enabled : {true, false}) {
        out.clear();
        p->setEnabled(enabled);
        for (const auto& e : in) chain->receive(e);
        EXPECT_EQ(out, in) << (enabled ? "process" : "processBypassed");
    }
}

TEST(EngineCommand, CasesKeepTheirOrderAndShareTheProcessorBox) {
    auto box = std::make_shared<EngineCommand::ProcessorBox>();
    box->processor = std::make_shared<PassthroughProcessor>();
    const EngineCommand add = EngineCommand::AddNode{ToolType::smooth, UUID::random(), {10, 20}, box};
    const EngineCommand copy = add;
    EXPECT_EQ(add.payload.index(), 0u);
    ASSERT_NE(copy.as<EngineCommand::AddNode>(), nullptr);
    // Copying the command copies the pointer to the box, so a processor put in the box is seen
    // through every copy.
    EXPECT_EQ(copy.as<EngineCommand::AddNode>()->processor->processor, box->processor) << "shared by reference";
    EXPECT_EQ(copy, add);

    // The indices follow the order in which the cases are declared, so inserting or moving a case
    // before one of these changes its number and fails here.
    EXPECT_EQ(EngineCommand(EngineCommand::ClearMIDILearnLiveValue{}).payload.index(), 19u);
    EXPECT_EQ(EngineCommand(EngineCommand::LoadGraph{}).payload.index(), 52u);
    EXPECT_EQ(EngineCommand(EngineCommand::StartAll{}).payload.index(), 55u);
    EXPECT_FALSE(EngineCommand::GraphSnapshot::NodeSnapshot{}.configData.has_value());
}

}  // namespace
}  // namespace qv
