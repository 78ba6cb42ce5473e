/*
 * Tests the factory through the processors it makes: that each kind gives the expected class with
 * its own id, that selected defaults show up in exported configurations, and that a configuration
 * nested too deeply leaves the old one in place. Configurations are compared as exported JSON or
 * bytes, so most checks need no access to the concrete classes.
 */
#include "Quorvane/processors/DefaultProcessorFactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <set>
#include <typeinfo>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

namespace qv {
namespace {

// The dynamic class of a processor, without its namespace.
std::string classOf(const ToolProcessor& p) {
    int status = 0;
    // The demangler returns a buffer from malloc, so it is released with free and not with delete.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(p).name(), nullptr, nullptr, &status),
                                                 std::free);
    // Falls back to the mangled name when demangling fails, so a mismatch still prints something
    // useful.
    std::string text = status == 0 && name ? name.get() : typeid(p).name();
    // "qv::ArpProcessor" becomes "ArpProcessor": the prefix is four characters long.
    if (text.rfind("qv::", 0) == 0) text.erase(0, 4);
    return text;
}

json::Json exported(const ToolProcessor& p) {
    const auto bytes = p.exportConfig();
    EXPECT_TRUE(bytes);
    // EXPECT_TRUE does not stop the test, so a missing export gives null JSON here instead of
    // dereferencing an empty result.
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
        // A class is named after its kind's raw value plus "Processor", except for the two kinds
        // spelled out here. A new kind whose class breaks that pattern needs its own case.
        const std::string expected = type == ToolType::velocityModifier   ? "VelocityProcessor"
                                     : type == ToolType::curveTransformer ? "CurveTransformerProcessor"
                                                                          : std::string(rawValue(type)) + "Processor";
        EXPECT_EQ(classOf(*a), expected);
    }
    // The set drops duplicates, so one id used twice makes it smaller than two per kind.
    EXPECT_EQ(ids.size(), 2 * kToolTypeCount);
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
    // These two kinds have no configuration to export.
    EXPECT_FALSE(factory.makeProcessor(ToolType::nrpnDisassembler)->exportConfig());
    EXPECT_FALSE(factory.makeProcessor(ToolType::rpnDisassembler)->exportConfig());
    EXPECT_EQ(dynamic_cast<MidiInProcessor&>(*factory.makeProcessor(ToolType::midiIn)).configuration(),
              MidiInProcessorConfig{});
}

TEST(DefaultProcessorFactory, ConfigurationsNestedFarTooDeepAreRefusedAndTheOldOneKept) {
    // Keys these kinds read as raw JSON, which is copied while it is read.
    const std::pair<ToolType, std::string> cases[] = {{ToolType::microTuner, "tuningCents"},
                                                      {ToolType::channelRouter, "routes"},
                                                      {ToolType::channelRouter, "channelMap"},
                                                      {ToolType::pnMapper, "mapTable"},
                                                      {ToolType::midiGenerator, "steps"}};
    // 100,000 opening brackets and as many closing ones: well-formed JSON, so it is the depth that
    // gets refused.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const DefaultProcessorFactory factory;
    for (const auto& [type, key] : cases) {
        SCOPED_TRACE(key);
        const auto processor = factory.makeProcessor(type);
        const auto before = processor->exportConfig();
        const std::string text = R"({")" + key + R"(": )" + deep + "}";
        EXPECT_FALSE(decodeConfigJson(ConfigData(text.begin(), text.end())));
        processor->importConfig(ConfigData(text.begin(), text.end()));
        // Comparing the exported bytes shows that the refused import changed no field.
        EXPECT_EQ(processor->exportConfig(), before);
    }
}

}  // namespace
}  // namespace qv
