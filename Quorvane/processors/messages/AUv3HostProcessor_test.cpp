/*
 * Checks the host node's configuration and its MIDI pass-through. Records go in as JSON text
 * through configure, and the results are read from the exported text or the decoded configuration.
 * A refused record shows as a configuration that has not changed.
 */
#include "Quorvane/processors/messages/AUv3HostProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/processors/testing/ToolHarness.h"

namespace qv {
namespace {

using testing::msg;

// Makes a missing export distinguishable from an empty one in a failed comparison.
std::string text(const std::optional<ConfigData>& data) {
    return data ? std::string(data->begin(), data->end()) : "<none>";
}
void configure(AUv3HostProcessor& p, const std::string& json) {
    p.importConfig(ConfigData(json.begin(), json.end()));
}

// With no component selected, the key is absent rather than null.
TEST(AUv3Host, NewNodeExportsTheDefaults) {
    AUv3HostProcessor p;
    EXPECT_EQ(text(p.exportConfig()), R"({"componentKind":0,"isLoaded":false,"showEmbeddedView":true})");
}

TEST(AUv3Host, RefusesBadKindsAndMissingKeysKeepingTheConfiguration) {
    AUv3HostProcessor p;
    // Both checked fields differ here from their defaults and from every bad record below, so
    // neither a reset nor a partial import would go unnoticed.
    configure(p, R"({"componentKind":2,"isLoaded":false,"showEmbeddedView":false})");
    for (const char* bad : {R"({"componentKind":3,"isLoaded":true,"showEmbeddedView":true})",
                            R"({"componentKind":-1,"isLoaded":true,"showEmbeddedView":true})",
                            R"({"componentKind":1,"showEmbeddedView":true})",
                            R"({"componentKind":1,"isLoaded":true,"showEmbeddedView":true,"selectedComponent":{}})"})
        configure(p, bad);
    EXPECT_EQ(p.configuration().componentKind, AUv3ComponentKind::audioEffect);
    EXPECT_FALSE(p.configuration().showEmbeddedView);
}

TEST(AUv3Host, SelectedComponentRoundTripsWithBothNames) {
    AUv3HostProcessor p;
    // 4294967295 is the largest 32-bit unsigned value, which a signed 32-bit field could not hold.
    configure(p, R"({"componentKind":1,"selectedComponent":{"componentType":1635085673,"componentSubType":7,)"
                 R"("componentManufacturer":4294967295,"componentFlags":0,"componentFlagsMask":0,)"
                 R"("name":"Arp","manufacturerName":"Maker"},"isLoaded":true,"showEmbeddedView":true})");
    ASSERT_TRUE(p.configuration().selectedComponent);
    AUv3HostProcessor copy;
    copy.importConfig(*p.exportConfig());
    EXPECT_EQ(copy.configuration(), p.configuration());
    EXPECT_EQ(copy.configuration().selectedComponent->manufacturerName, "Maker");
}

TEST(AUv3Host, DescriptorsDifferingOnlyInManufacturerNameAreNotEqual) {
    AUv3ComponentDescriptor a{1, 2, 3, 0, 0, "Synth", "One"};
    AUv3ComponentDescriptor b = a;
    EXPECT_EQ(a, b);
    b.manufacturerName = "Two";
    EXPECT_NE(a, b);
}

TEST(AUv3Host, MIDIPassesUnchanged) {
    testing::ToolHarness<AUv3HostProcessor> h;
    h.send(msg(0x90, 60, 100));
    h.send(msg(0xB3, 7, 1));
    // A one-byte realtime message: the two zero data arguments must not appear in the output.
    h.send(MIDIEvent::shortMessage(0xF8, 0, 0, 1, 0, true));
    EXPECT_EQ(h.take(), (std::vector<testing::Out>{
                            {{0x90, 60, 100}, true}, {{0xB3, 7, 1}, true}, {{0xF8}, true}}));
}

}  // namespace
}  // namespace qv
