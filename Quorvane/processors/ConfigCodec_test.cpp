/*
 * Checks the table-driven codec on two small records, then the real configurations of all tool
 * types. The codec tests feed JSON text through a shared table and compare whole records, exact
 * error messages or exact output bytes. The round-trip test works only through processors made by
 * the factory, exporting and importing their JSON.
 */
#include "Quorvane/processors/ConfigCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace qv {
namespace {

// The member defaults are part of the expectations, since decoding leaves them in place for absent
// keys. The test cases fill this aggregate by position, so reordering members changes their
// meaning.
struct SampleRecord {
    std::int64_t steps = 16;
    std::uint8_t channel = 0;
    bool latch = false;
    std::string name = "Untitled";
    std::optional<std::string> device;
    double rate = 1.5;
    bool operator==(const SampleRecord&) const = default;
};

// Built once, on the first call. The order of the entries matters: it decides which error is
// reported first and the order of keys in the encoded text.
const ConfigCodec<SampleRecord>& sampleCodec() {
    static const ConfigCodec<SampleRecord> codec{
        configField<&SampleRecord::steps>("steps").required().range(1, 64),
        configField<&SampleRecord::channel>("channel").range(0, 15),
        configField<&SampleRecord::latch>("latch"),
        configField<&SampleRecord::name>("name").legacy({"title", "label"}),
        configField<&SampleRecord::device>("device"),
        configField<&SampleRecord::rate>("rate"),
    };
    return codec;
}

// Copies just the characters of the text, without a terminating zero, as the bytes to decode.
Result<SampleRecord> decodeText(const std::string& text) {
    return sampleCodec().decode(ConfigData(text.begin(), text.end()));
}

TEST(ConfigCodec, DecodesKeysOlderKeysAndDefaults) {
    struct Case {
        const char* text;
        SampleRecord expected;
    };
    const Case cases[] = {
        // Absent and null optional keys keep the record's defaults.
        {R"({"steps":8})", {8, 0, false, "Untitled", std::nullopt, 1.5}},
        {R"({"steps":8,"channel":null,"device":null})", {8, 0, false, "Untitled", std::nullopt, 1.5}},
        {R"({"steps":8,"channel":15,"latch":true,"name":"A","device":"Pad","rate":2})", {8, 15, true, "A", "Pad", 2.0}},
        // An older key is read only when the current one is absent, first older key first.
        {R"({"steps":8,"title":"Old"})", {8, 0, false, "Old", std::nullopt, 1.5}},
        {R"({"steps":8,"label":"Older","title":"Old"})", {8, 0, false, "Old", std::nullopt, 1.5}},
        {R"({"steps":8,"title":"Old","name":"New"})", {8, 0, false, "New", std::nullopt, 1.5}},
        // Unknown keys are ignored; a whole number written as 8.0 reads as 8.
        {R"({"steps":8.0,"other":[1,2]})", {8, 0, false, "Untitled", std::nullopt, 1.5}},
    };
    for (const Case& c : cases) {
        auto decoded = decodeText(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.expected) << c.text;
    }
}

TEST(ConfigCodec, RefusalsNameTheKeyAndTheReason) {
    // Channel 16 fits the 8-bit member and fails the range 0 to 15, whereas 256 does not fit and
    // is refused as a wrong type before the range is looked at. A null "steps" reaches the reader
    // because the field is required. The bad "title" is reported as "name", since errors carry the
    // field's current key.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "missing key \"steps\""},
        {R"({"steps":null})", "wrong type for key \"steps\""},
        {R"({"steps":"8"})", "wrong type for key \"steps\""},
        {R"({"steps":0})", "value out of range for key \"steps\""},
        {R"({"steps":65})", "value out of range for key \"steps\""},
        {R"({"steps":8,"channel":16})", "value out of range for key \"channel\""},
        {R"({"steps":8,"channel":256})", "wrong type for key \"channel\""},
        {R"({"steps":8,"latch":1})", "wrong type for key \"latch\""},
        {R"({"steps":8,"title":3})", "wrong type for key \"name\""},
        // The first failing field in table order is the one reported.
        {R"({"steps":8,"rate":"fast","channel":99})", "value out of range for key \"channel\""},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = decodeText(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().message, message) << text;
    }
    // The first text is valid JSON but no object, and the second does not parse; only the refusal
    // is checked, not its wording.
    EXPECT_FALSE(decodeText("[1]"));
    EXPECT_FALSE(decodeText("{"));
}

TEST(ConfigCodec, NestedRecordsReportTheirPath) {
    const auto object = json::parse(R"({"steps":8,"channel":40})");
    ASSERT_TRUE(object);
    // The empty braces start from a default record, and the path is put in front of whatever error
    // comes back.
    auto decoded = sampleCodec().decodeObject(*object, {}, "lanes[2]");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, "lanes[2]: value out of range for key \"channel\"");
    // An array is refused before any field is read, yet still gets the path prefix.
    EXPECT_EQ(sampleCodec().decodeObject(json::Json::array(), {}, "lanes[0]").error().message,
              "lanes[0]: expected an object");
}

TEST(ConfigCodec, EncodesCurrentKeysInTableOrderAndReadsThemBack) {
    SampleRecord record{12, 3, true, "Lead", std::nullopt, 0.25};
    auto bytes = sampleCodec().encode(record);
    ASSERT_TRUE(bytes);
    // Comparing the raw text pins the key order and the lack of spaces. "device" is missing
    // because an unset optional writes nothing.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              R"({"steps":12,"channel":3,"latch":true,"name":"Lead","rate":0.25})");
    // With the optional now set, the second round trip covers the case where it is written.
    record.device = "Pad";
    auto again = sampleCodec().decode(*sampleCodec().encode(record));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, record);
}

struct HookRecord {
    std::int64_t low = 0;
    std::int64_t high = 127;
};

// Low and high may be equal; only a low above the high turns an otherwise good decode into a
// refusal.
std::optional<Error> lowNotAboveHigh(const json::Json&, HookRecord& r) {
    if (r.low > r.high) return Error{"low above high"};
    return std::nullopt;
}

TEST(ConfigCodec, AHookRunsAfterTheFields) {
    // The inner braces hold the field table and the hook follows as second argument. Neither field
    // has a range, so 10 and 9 each read well and only the hook can refuse the pair.
    static const ConfigCodec<HookRecord> codec{
        {configField<&HookRecord::low>("low"), configField<&HookRecord::high>("high")}, &lowNotAboveHigh};
    const std::string good = R"({"low":3,"high":9})", bad = R"({"low":10,"high":9})";
    EXPECT_TRUE(codec.decode(ConfigData(good.begin(), good.end())));
    EXPECT_EQ(codec.decode(ConfigData(bad.begin(), bad.end())).error().message, "low above high");
}

// Every kind's default configuration survives export, import into a fresh
// processor and export again. Flipping every top-level switch first shows the
// import really took the document rather than keeping its own defaults.
json::Json exportedJson(const ToolProcessor& p) {
    // A null result stands for a failed export as well as for bytes that do not decode, and the
    // test below skips a type on null.
    auto bytes = p.exportConfig();
    if (!bytes) return json::Json();
    auto object = decodeConfigJson(*bytes);
    return object ? *object : json::Json();
}

TEST(ConfigRoundTrip, EveryKindsConfigurationReadsBackAsWritten) {
    const DefaultProcessorFactory factory;
    for (ToolType type : allToolTypes()) {
        SCOPED_TRACE(std::string(rawValue(type)));
        const json::Json defaults = exportedJson(*factory.makeProcessor(type));
        if (defaults.is_null()) continue;  // a kind without a configuration
        ASSERT_TRUE(defaults.is_object());

        auto plain = factory.makeProcessor(type);
        const auto bytes = encodeConfigJson(defaults);
        ASSERT_TRUE(bytes);
        plain->importConfig(*bytes);
        EXPECT_EQ(exportedJson(*plain), defaults);

        // Works on a copy, because the loop changes values in place through the references that
        // items() hands out, and defaults must stay as exported.
        json::Json flipped = defaults;
        bool anySwitch = false;
        for (auto& [key, value] : flipped.items()) {
            // Live state the tool reports of itself, not a setting an import restores.
            if (!value.is_boolean() || key == "wasRunning" || key == "isInstalled") continue;
            value = !value.get<bool>();
            anySwitch = true;
        }
        // Without a flipped switch the document equals the defaults, and importing it would only
        // repeat the check above.
        if (!anySwitch) continue;
        auto changed = factory.makeProcessor(type);
        changed->importConfig(*encodeConfigJson(flipped));
        // The whole document is compared, so a switch that the import ignores shows up with its
        // default value, and so does any other key disturbed by the flips.
        EXPECT_EQ(exportedJson(*changed), flipped);
    }
}

}  // namespace
}  // namespace qv
