/*
 * Checks the template catalogue as a whole and then its configure steps. The catalogue tests
 * compare size, order, grouping and unique ids. The others look a template up by id, make
 * processors through the default factory, run the steps on them and read back the configuration or
 * its exported form. The looper test also goes through the process-wide binding store and
 * notification centre, which it empties and unsubscribes from at its end so that later tests start
 * clean.
 */
#include "Quorvane/session/PresetTemplate.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/sequencers/LooperProcessor.h"

#include <set>

#include "Quorvane/midi/MIDILearnBinding.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "platform/notify/NotificationCenter.h"

namespace qv {
namespace {

using Category = PresetTemplate::Category;

// The reference points into the static catalogue, so it stays valid for the whole run. An unknown
// id throws, which fails the test that asked instead of handing it a made-up template.
const PresetTemplate& byID(std::string_view id) {
    for (const auto& t : PresetTemplate::builtIn())
        if (t.id == id) return t;
    throw std::runtime_error("no template " + std::string(id));
}

std::shared_ptr<ToolProcessor> made(ToolType type) { return DefaultProcessorFactory().makeProcessor(type); }

// Applies every step of a template to fresh processors, as building a studio does.
std::vector<std::shared_ptr<ToolProcessor>> applied(const PresetTemplate& t) {
    // Processor i belongs to tool i of the template, so an index into the tools also works here. A
    // template without tools gives an empty list.
    std::vector<std::shared_ptr<ToolProcessor>> out;
    for (const auto& tool : t.tools) {
        out.push_back(made(tool.type));
        // Every tool gets a node id of its own, as separate nodes on a canvas would.
        tool.configure(*out.back(), UUID::random());
    }
    return out;
}

TEST(PresetTemplate, CatalogueHoldsFortySevenTemplatesGroupedInDeclarationOrder) {
    const auto& all = PresetTemplate::builtIn();
    ASSERT_EQ(all.size(), 47u);
    // A set drops duplicates, so reaching 47 here as well proves that no two templates share an
    // id.
    std::set<std::string> ids;
    for (const auto& t : all) ids.insert(t.id);
    EXPECT_EQ(ids.size(), 47u);

    const auto groups = PresetTemplate::groupedByCategory();
    ASSERT_EQ(groups.size(), 6u);
    // The group sizes add up to the catalogue: 10 + 9 + 5 + 8 + 7 + 8 = 47. The check on six
    // groups above keeps the index inside this array.
    const std::size_t sizes[] = {10, 9, 5, 8, 7, 8};
    // Runs on across the groups without restarting, so the groups laid end to end must equal the
    // catalogue. Group 1, for instance, begins at entry 10.
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].first, kPresetTemplateCategories[g]);
        ASSERT_EQ(groups[g].second.size(), sizes[g]);
        for (const auto& t : groups[g].second) EXPECT_EQ(t, all[at++]) << "catalogue order inside a group";
    }
    EXPECT_EQ(all.front().id, "split-c4");
    EXPECT_EQ(all.back().id, "note-activity");
}

TEST(PresetTemplate, ToolListsKeepChainOrder) {
    auto types = [](std::string_view id) {
        std::vector<ToolType> out;
        for (const auto& tool : byID(id).tools) out.push_back(tool.type);
        return out;
    };
    // An empty tool list is a valid template, not a failed lookup: byID would have thrown.
    EXPECT_TRUE(types("pass-through").empty());
    EXPECT_EQ(types("looper-sustain-pedal"), (std::vector{ToolType::timingClock, ToolType::looper}));
    EXPECT_EQ(types("channel-strip"), (std::vector{ToolType::velocityModifier, ToolType::channelRouter}));
    EXPECT_EQ(types("expression-pedal-curve"), (std::vector{ToolType::ccMap, ToolType::smooth}));
}

TEST(PresetTemplate, EveryStepLeavesAProcessorOfAnotherClassUnchanged) {
    for (const auto& t : PresetTemplate::builtIn()) {
        for (const auto& tool : t.tools) {
            // Always picks a type other than the tool's own: transpose, or split when the tool is
            // transpose itself.
            const ToolType other = tool.type == ToolType::transpose ? ToolType::split : ToolType::transpose;
            auto processor = made(other);
            const auto before = processor->exportConfig();
            tool.configure(*processor, UUID::random());
            EXPECT_EQ(processor->exportConfig(), before) << t.id;
        }
    }
}

TEST(PresetTemplate, StepsAssignOnlyTheFieldsTheyName) {
    auto transpose = std::dynamic_pointer_cast<TransposeProcessor>(made(ToolType::transpose));
    // These values are ones the template does not name. A step that replaced the whole
    // configuration instead of editing it would lose them.
    transpose->modifyConfiguration([](TransposeProcessorConfig& c) {
        c.fromChannelOnly = true;
        c.fromChannel = 5;
    });
    byID("transpose-octave-up").tools[0].configure(*transpose, UUID::random());
    // The 12 comes from the step, true and 5 from the set-up above.
    EXPECT_EQ(transpose->configuration(), (TransposeProcessorConfig{12, true, 5}));

    auto split = std::dynamic_pointer_cast<SplitProcessor>(made(ToolType::split));
    // isHigh starts as false so that finding it true afterwards shows that the step wrote it; the
    // channel and transpose fields must come through untouched.
    split->modifyConfiguration([](SplitProcessorConfig& c) {
        c.isHigh = false;
        c.fromChannelOnly = true;
        c.fromChannel = 3;
        c.transposeMoved = true;
        c.transposeSteps = -7;
    });
    byID("split-c4").tools[0].configure(*split, UUID::random());
    const auto c = split->configuration();
    EXPECT_TRUE(c.isHigh);
    EXPECT_EQ(c.splitKey, 60);
    EXPECT_EQ(c.outputChannel, 1);
    EXPECT_TRUE(c.fromChannelOnly);
    EXPECT_EQ(c.fromChannel, 3);
    EXPECT_TRUE(c.transposeMoved);
    EXPECT_EQ(c.transposeSteps, -7);
}

TEST(PresetTemplate, ConfiguredProcessorsExportTheTemplatesSettings) {
    // The caller reads the configuration back and hands it on: what the
    // steps set must show in the exported bytes.
    auto exported = [](std::string_view id, std::size_t tool = 0) {
        // All steps run before one tool's bytes are read, and at() throws on an index past the
        // chain. A processor that exports nothing gives an empty text, in which no search
        // succeeds, so the check fails.
        auto processors = applied(byID(id));
        auto bytes = processors.at(tool)->exportConfig();
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    EXPECT_NE(exported("all-to-ch1").find("\"from\":15"), std::string::npos);
    EXPECT_NE(exported("lfo-tremolo").find("\"targetCC\":7"), std::string::npos);
    EXPECT_NE(exported("channel-filter-ch1").find("\"channelMask\":1"), std::string::npos);
    EXPECT_NE(exported("note-echo").find("\"delayMs\":250"), std::string::npos);
    EXPECT_NE(exported("channel-strip", 0).find("\"scalePercent\":90"), std::string::npos);
}

TEST(PresetTemplate, LooperStepBindsTheSustainPedalToRecordOnce) {
    // The store is shared by the whole process, so the test begins from an empty one.
    CCBinding::setStore({});
    int notified = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(std::string(kCCBindingStoreDidChange), nullptr,
                                                                 [&](const Notification&) { ++notified; });
    const auto node = UUID::random();
    const auto other = CCBinding{7, "speed", 0.0, 2.0, CCBinding::TriggerMode::continuous};
    auto store = CCBinding::store();
    // A binding already on the same node shows whether the step merges into the node's bindings or
    // overwrites them.
    store[node]["speed"] = other;
    CCBinding::setStore(store);
    // Whatever the set-up above posted must not count; from here on only the steps do.
    notified = 0;

    const auto& step = byID("looper-sustain-pedal").tools[1];
    auto looper = made(ToolType::looper);
    auto& typed = dynamic_cast<LooperProcessor&>(*looper);
    typed.modifyConfiguration([](LooperProcessorConfig& c) {
        // Both fields start away from 0, so the zeros expected later can only come from the step.
        c.launchQuantize = 2;
        c.postRecordAction = 1;
        c.metronome = true;
        c.storedMIDIData = std::vector<std::uint8_t>{'M', 'T', 'h', 'd'};
    });
    step.configure(*looper, node);
    EXPECT_EQ(typed.configuration().launchQuantize, 0);
    EXPECT_EQ(typed.configuration().postRecordAction, 0);
    EXPECT_TRUE(typed.configuration().metronome);  // every other field keeps its value
    EXPECT_EQ(typed.configuration().storedMIDIData, (std::vector<std::uint8_t>{'M', 'T', 'h', 'd'}));
    // A second run on the same node must replace the "record" binding, not add another: the node
    // ends with two entries, "speed" and "record".
    step.configure(*looper, node);
    const auto after = CCBinding::store();
    ASSERT_EQ(after.at(node).size(), 2u);
    EXPECT_EQ(after.at(node).at("record"), (CCBinding{64, "record", 0.0, 1.0, CCBinding::TriggerMode::momentary}));
    EXPECT_EQ(after.at(node).at("speed"), other);
    // One notification for each of the two runs, even though the second stores the same binding
    // again.
    EXPECT_EQ(notified, 2);

    // The node id is new, so a wrongly made binding would raise the count of nodes in the store
    // from 1 to 2.
    step.configure(*made(ToolType::transpose), UUID::random());
    EXPECT_EQ(CCBinding::store().size(), 1u) << "a processor of another class binds nothing";
    // The observer refers to the local counter, so it has to go before the counter does.
    NotificationCenter::defaultCenter().removeObserver(token);
    CCBinding::setStore({});
}

TEST(PresetTemplate, CategoriesReadOnlyTheirExactDisplayNames) {
    EXPECT_EQ(presetTemplateCategoryFromRawValue("Utility"), Category::utility);
    EXPECT_EQ(presetTemplateCategoryFromRawValue("Keyboard & Performance"), Category::keyboard);
    // Matching neither ignores case nor trims spaces, and empty text is no category.
    for (const char* bad : {"utility", "Utility ", "", "Production "})
        EXPECT_EQ(presetTemplateCategoryFromRawValue(bad), std::nullopt) << bad;
    // Every category must survive the trip to its name and back, which also proves that the six
    // names differ.
    for (auto c : kPresetTemplateCategories) EXPECT_EQ(presetTemplateCategoryFromRawValue(rawValue(c)), c);
    EXPECT_EQ(color(Category::drums), (PresetTemplate::Color{0.90, 0.30, 0.35, 1}));
}

}  // namespace
}  // namespace qv
