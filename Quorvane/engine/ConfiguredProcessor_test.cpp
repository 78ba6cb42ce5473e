/*
 * Exercises the shared configuration storage through two small processors over one config struct:
 * a strict one that needs every key, and a tolerant one that fills in defaults and accepts a
 * legacy key. The tests feed bytes to importConfig, then compare configuration() or the exported
 * text with what is expected. The fixture installs a diagnostic handler that bumps a global
 * counter, so failed encodings can be counted. The last test imports on one thread while another
 * reads and exports.
 */
#include "Quorvane/engine/ConfiguredProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/EngineDiagnostics.h"

namespace qv {
namespace {

struct SampleProcessorConfig {
    double rate = 1.0;
    std::int64_t steps = 4;
    std::string name = "a";
    bool isOn = true;
    // A config whose rate is NaN is unequal even to its own copy, so the failure tests compare
    // exported bytes instead.
    bool operator==(const SampleProcessorConfig&) const = default;
};

// The exact-text checks below expect the keys in this order.
json::Json encodeSample(const SampleProcessorConfig& c) {
    json::Json j = json::Json::object();
    j["rate"] = c.rate;
    j["steps"] = c.steps;
    j["name"] = c.name;
    j["isOn"] = c.isOn;
    return j;
}

// A strict record: every key required.
class StrictSampleProcessor final : public ConfiguredProcessor<SampleProcessorConfig> {
public:
    StrictSampleProcessor() : ConfiguredProcessor(ToolType::smooth) {}
    // Puts a configuration in force without encoding it or touching the remembered bytes, which
    // lets the tests install a non-finite rate.
    void setConfiguration(SampleProcessorConfig c) { configRef.replace(std::move(c)); }
    // Counts accepted imports, because importConfig returns before didImportConfig when decoding
    // fails.
    int imports = 0;

protected:
    Result<ConfigData> encodeConfig(const SampleProcessorConfig& c) const override {
        return encodeConfigJson(encodeSample(c));
    }
    Result<SampleProcessorConfig> decodeConfig(const ConfigData& data) const override {
        auto j = decodeConfigJson(data);
        if (!j) return j.error();
        auto rate = json::require<double>(*j, "rate");
        auto steps = json::require<std::int64_t>(*j, "steps");
        auto name = json::require<std::string>(*j, "name");
        auto isOn = json::require<bool>(*j, "isOn");
        // The checks run in field order, so with several bad keys the first one supplies the
        // error.
        if (!rate) return rate.error();
        if (!steps) return steps.error();
        if (!name) return name.error();
        if (!isOn) return isOn.error();
        return SampleProcessorConfig{*rate, *steps, *name, *isOn};
    }
    void didImportConfig() override { ++imports; }
};

// A tolerant record: defaults for missing keys, and the legacy key "speed".
class TolerantSampleProcessor final : public ConfiguredProcessor<SampleProcessorConfig> {
public:
    TolerantSampleProcessor() : ConfiguredProcessor(ToolType::smooth) {}

protected:
    Result<ConfigData> encodeConfig(const SampleProcessorConfig& c) const override {
        return encodeConfigJson(encodeSample(c));
    }
    Result<SampleProcessorConfig> decodeConfig(const ConfigData& data) const override {
        auto j = decodeConfigJson(data);
        if (!j) return j.error();
        const SampleProcessorConfig d;
        SampleProcessorConfig c;
        // "rate" wins over "speed", which wins over the default: {"speed": 3.5} gives 3.5, and
        // with neither key the rate is 1.0.
        c.rate = json::valueOr<double>(*j, "rate", json::valueOr<double>(*j, "speed", d.rate));
        c.steps = json::valueOr<std::int64_t>(*j, "steps", d.steps);
        c.name = json::valueOr<std::string>(*j, "name", d.name);
        c.isOn = json::valueOr<bool>(*j, "isOn", d.isOn);
        return c;
    }
};

ConfigData bytes(std::string_view text) {
    return ConfigData(text.begin(), text.end());
}
std::string text(const std::optional<ConfigData>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

std::atomic<int> gDiagnostics{0};
void countDiagnostic(std::string_view) {
    ++gDiagnostics;
}

class ConfiguredProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        gDiagnostics = 0;
        setEngineDiagnosticHandler(&countDiagnostic);
    }
    // Removes the counter so that diagnostics raised outside this fixture do not reach it.
    void TearDown() override { setEngineDiagnosticHandler(nullptr); }
};

TEST_F(ConfiguredProcessorTest, RefusedImportsLeaveTheConfigurationAsItWas) {
    const SampleProcessorConfig configured{2.5, 8, "kept", false};
    // The first seven inputs are malformed or not an object; the last three are objects that only
    // the strict key checks refuse.
    for (std::string_view bad : {"not json", "{\"rate\": 1", "[1, 2, 3]", "42", "\"text\"", "null", "",
                                 R"({"rate": 3, "steps": 1, "name": "x"})",                  // a key missing
                                 R"({"rate": "3", "steps": 1, "name": "x", "isOn": true})",  // wrong type
                                 R"({"rate": 3, "steps": 1.5, "name": "x", "isOn": true})"}) {
        StrictSampleProcessor p;
        // This import succeeds and brings the count to 1; the refused one after it must change
        // neither the configuration nor the count.
        p.importConfig(encodeConfigJson(encodeSample(configured)).value());
        p.importConfig(bytes(bad));
        EXPECT_EQ(p.configuration(), configured) << bad;
        EXPECT_EQ(p.imports, 1) << bad;
    }
    // A tolerant record still refuses what is no JSON object.
    for (std::string_view bad : {"not json", "[]", "7"}) {
        TolerantSampleProcessor p;
        p.importConfig(bytes(R"({"rate": 9})"));
        p.importConfig(bytes(bad));
        EXPECT_EQ(p.configuration().rate, 9.0) << bad;
    }
}

TEST_F(ConfiguredProcessorTest, ExportThenImportIsTheIdentity) {
    StrictSampleProcessor source;
    // The values cover a fraction that binary holds exactly, a negative integer, a non-ASCII
    // letter and quotes that need escaping.
    source.setConfiguration({0.125, -3, "Zoë \"quoted\"", false});
    const auto exported = source.exportConfig();
    ASSERT_TRUE(exported);
    EXPECT_EQ(text(exported), R"({"rate":0.125,"steps":-3,"name":"Zoë \"quoted\"","isOn":false})");

    StrictSampleProcessor target;
    // The target starts from the defaults, so every matching field must have come through the
    // bytes.
    target.importConfig(*exported);
    EXPECT_EQ(target.configuration(), source.configuration());
    EXPECT_EQ(target.exportConfig(), exported);
    // The saving form with no live display values is the first form.
    EXPECT_EQ(target.exportConfig(LiveDisplayValues{}), exported);
}

TEST_F(ConfiguredProcessorTest, TolerantImportTakesDefaultsAndLegacyKeysButExportsCurrentKeys) {
    TolerantSampleProcessor p;
    p.importConfig(bytes(R"({"speed": 3.5, "name": "old", "unknown": 1})"));
    // "speed" supplies the rate, steps and isOn fall back to 4 and true, and "unknown" is dropped
    // on export.
    EXPECT_EQ(p.configuration(), (SampleProcessorConfig{3.5, 4, "old", true}));
    EXPECT_EQ(text(p.exportConfig()), R"({"rate":3.5,"steps":4,"name":"old","isOn":true})");
}

TEST_F(ConfiguredProcessorTest, UnencodableConfigurationKeepsTheLastGoodBytesWithOneDiagnostic) {
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        StrictSampleProcessor p;
        p.importConfig(bytes(R"({"rate": 2, "steps": 1, "name": "good", "isOn": true})"));
        const auto imported = p.exportConfig();
        ASSERT_TRUE(imported);
        // The rate arrives as 2 but is held as a double, so it is written back as 2.0.
        EXPECT_EQ(text(imported), R"({"rate":2.0,"steps":1,"name":"good","isOn":true})");
        EXPECT_EQ(gDiagnostics, 0);

        // The remembered bytes survive this call, so both failing exports below return them and
        // only the first one reports.
        p.setConfiguration({bad, 1, "broken", true});
        EXPECT_EQ(p.exportConfig(), imported);
        EXPECT_EQ(p.exportConfig(LiveDisplayValues{{"isRunning", 1.0}}), imported);
        EXPECT_EQ(gDiagnostics, 1) << "one report per run of failures";

        // A later good configuration becomes the one kept, and a new failure is reported again.
        p.setConfiguration({4, 2, "newer", false});
        // This successful export replaces the remembered bytes and ends the run of failures, so
        // the next failure raises the count to 2.
        const auto newer = p.exportConfig();
        EXPECT_EQ(text(newer), R"({"rate":4.0,"steps":2,"name":"newer","isOn":false})");
        p.setConfiguration({bad, 2, "x", false});
        EXPECT_EQ(p.exportConfig(), newer);
        EXPECT_EQ(gDiagnostics, 2);
        // SetUp runs once per test, not once per loop pass, so the count is cleared here.
        gDiagnostics = 0;
    }
}

TEST_F(ConfiguredProcessorTest, UnencodableConfigurationWithNothingEarlierExportsNone) {
    StrictSampleProcessor p;
    // No import or export has succeeded yet, so there is nothing to fall back on, but the failure
    // is still reported.
    p.setConfiguration({std::nan(""), 1, "x", true});
    EXPECT_EQ(p.exportConfig(), std::nullopt);
    EXPECT_EQ(gDiagnostics, 1);
}

// The engine thread imports while the user interface reads copies.
TEST_F(ConfiguredProcessorTest, ReadersSeeWholeConfigurationsWhileImportsRun) {
    // Both records keep steps equal to rate, 1 with 1 and 2 with 2, so a mix of the two would show
    // as unequal values.
    StrictSampleProcessor p;
    const auto a = encodeConfigJson(encodeSample({1, 1, "one", true})).value();
    const auto b = encodeConfigJson(encodeSample({2, 2, "two", false})).value();
    // Must come before the reading loop: the defaults have rate 1.0 and steps 4, which would fail
    // the torn-read check.
    p.importConfig(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even passes import b and odd ones a, so each import changes the configuration.
        for (int i = 0; i < 2000; ++i) p.importConfig(i % 2 ? a : b);
        done = true;
    });
    while (!done) {
        // Both fields are read from one snapshot; two separate reads could straddle an import and
        // differ legitimately.
        const auto snapshot = p.configSnapshot();
        EXPECT_TRUE(snapshot->steps == static_cast<std::int64_t>(snapshot->rate)) << "torn read";
        (void)p.exportConfig();
    }
    writer.join();
}

}  // namespace
}  // namespace qv
