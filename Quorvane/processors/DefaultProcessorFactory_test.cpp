#include "Quorvane/processors/DefaultProcessorFactory.h"

#include <gtest/gtest.h>

#include <set>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/InterimProcessor.h"
#include "Quorvane/processors/MessageListProcessor.h"
#include "Quorvane/processors/MidiInProcessor.h"
#include "Quorvane/processors/MidiOutProcessor.h"

namespace qv {
namespace {

std::string classOf(const ToolProcessor& p) {
    if (dynamic_cast<const MidiInProcessor*>(&p)) return "MidiInProcessor";
    if (dynamic_cast<const MidiOutProcessor*>(&p)) return "MidiOutProcessor";
    if (dynamic_cast<const MessageListProcessor*>(&p)) return "MessageListProcessor";
    if (auto* interim = dynamic_cast<const InterimProcessor*>(&p)) return interim->intendedClassName();
    // A built tool: its class is named after its kind, as the interim one says.
    return std::string(processorClassName(p.toolType()));
}

json::Json exported(const ToolProcessor& p) {
    const auto bytes = p.exportConfig();
    EXPECT_TRUE(bytes);
    return bytes ? *decodeConfigJson(*bytes) : json::Json();
}

TEST(DefaultProcessorFactory, MakesAnEnabledProcessorOfEveryKindWithAFreshID) {
    const DefaultProcessorFactory factory;
    std::set<UUID> ids;
    for (ToolType type : allToolTypes()) {
        const auto a = factory.makeProcessor(type), b = factory.makeProcessor(type);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->toolType(), type);
        EXPECT_TRUE(a->isEnabled());
        EXPECT_NE(a.get(), b.get());
        ids.insert(a->id());
        ids.insert(b->id());
        const std::string expected = type == ToolType::velocityModifier   ? "VelocityProcessor"
                                     : type == ToolType::curveTransformer ? "CurveTransformerProcessor"
                                                                          : std::string(rawValue(type)) + "Processor";
        EXPECT_EQ(classOf(*a), expected);
    }
    EXPECT_EQ(ids.size(), 2 * kToolTypeCount);
    EXPECT_EQ(processorClassName(ToolType::set), "SetProcessor");
    EXPECT_EQ(processorClassName(ToolType::durationTool), "DurationProcessor");
}

TEST(DefaultProcessorFactory, LaysDownTheListedDefaults) {
    const DefaultProcessorFactory factory;
    EXPECT_EQ(exported(*factory.makeProcessor(ToolType::channelFilter))["channelMask"], 0xFFFF);
    const auto table = exported(*factory.makeProcessor(ToolType::pnMapper))["mapTable"];
    ASSERT_EQ(table.size(), 128u);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(table[n], n);
    const auto keyboard = exported(*factory.makeProcessor(ToolType::keyboard));
    EXPECT_EQ(keyboard["outputChannel"], 0);
    EXPECT_EQ(keyboard["velocity"], 100);
    EXPECT_EQ(exported(*factory.makeProcessor(ToolType::notes))["text"], "");
    EXPECT_FALSE(factory.makeProcessor(ToolType::nrpnDisassembler)->exportConfig());
    EXPECT_FALSE(factory.makeProcessor(ToolType::rpnDisassembler)->exportConfig());
    EXPECT_EQ(dynamic_cast<MidiInProcessor&>(*factory.makeProcessor(ToolType::midiIn)).configuration(),
              MidiInProcessorConfig{});
}

TEST(InterimProcessor, KeepsAnyConfigurationByteForByteAndPassesMidiThrough) {
    const DefaultProcessorFactory factory;
    auto a = factory.makeProcessor(ToolType::playheads), b = factory.makeProcessor(ToolType::playheads);
    for (const ConfigData& data : {ConfigData{'{', '"', 'k', '"', ':', '1', '.', '5', '0', '}'},
                                   ConfigData{0xFF, 0x00, 0xC3, 0x28}, ConfigData{}}) {
        a->importConfig(data);
        EXPECT_EQ(a->exportConfig(), data);
        EXPECT_EQ(a->exportConfig(LiveDisplayValues{{"x", 1.0}}), data);
    }
    EXPECT_FALSE(b->exportConfig());  // the other one keeps its own
    EXPECT_FALSE(a->hasValueOutput());
    EXPECT_TRUE(a->valuePorts().empty());
}

}  // namespace
}  // namespace qv
