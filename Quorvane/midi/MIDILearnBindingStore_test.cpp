#include "Quorvane/midi/MIDILearnBindingStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using Mode = MIDILearnTriggerMode;

class MIDILearnStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMIDILearnBindingsDidChangeHandler([this](const std::optional<UUID>& n) { posted.push_back(n); });
    }
    void TearDown() override {
        setMIDILearnBindingsDidChangeHandler(nullptr);
        removeAllMIDILearnBindings(node);
        removeAllMIDILearnBindings(other);
    }

    const UUID node = UUID::random();
    const UUID other = UUID::random();
    std::vector<std::optional<UUID>> posted;
};

TEST(MIDILearnTriggerMode, RawValuesMatchExactly) {
    for (auto mode : {Mode::continuous, Mode::momentary, Mode::toggle})
        EXPECT_EQ(midiLearnTriggerModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(Mode::momentary), "momentary");
    for (const char* text : {"Momentary", "TOGGLE", " toggle", "", "cont"})
        EXPECT_EQ(midiLearnTriggerModeFromRawValue(text), std::nullopt) << text;
}

TEST(CCBinding, ConvertsFieldByField) {
    const MIDILearnBinding live{64, "record", 0, 1, Mode::momentary};
    EXPECT_EQ(CCBinding::from(live).toMIDILearnBinding(), live);
    EXPECT_EQ(CCBinding::from(live), (CCBinding{64, "record", 0, 1, Mode::momentary}));
}

TEST_F(MIDILearnStoreTest, SetReplacesPerPortAndClearsThatPortsLastValue) {
    setMIDILearnLastValue(127, node, "record");
    setMIDILearnLastValue(5, node, "rate");
    setMIDILearnBinding({1, "record", 0, 1, Mode::momentary}, node);
    setMIDILearnBinding({2, "record", 0, 1, Mode::toggle}, node);  // same port: replaced
    const auto map = midiLearnBindingsForNode(node);
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at("record"), (MIDILearnBinding{2, "record", 0, 1, Mode::toggle}));
    EXPECT_EQ(midiLearnLastValue(node, "record"), std::nullopt);
    EXPECT_EQ(midiLearnLastValue(node, "rate"), 5);
    EXPECT_EQ(posted, (std::vector<std::optional<UUID>>{node, node}));
}

TEST_F(MIDILearnStoreTest, RemovingTheOnlyBindingRemovesTheNode) {
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, node);
    const auto before = midiLearnBindingsForNode(node);
    removeMIDILearnBinding(node, "missing");  // still posts
    removeMIDILearnBinding(node, "a");
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
    EXPECT_EQ(before->size(), 1u) << "a snapshot taken earlier does not change";
    EXPECT_EQ(posted.size(), 3u);
}

TEST_F(MIDILearnStoreTest, ReplacingWithAnEmptyMapRemovesBindingsAndLastValues) {
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, node);
    setMIDILearnLastValue(9, node, "a");
    replaceMIDILearnBindings({}, node);
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
    EXPECT_EQ(midiLearnLastValue(node, "a"), std::nullopt);

    replaceMIDILearnBindings({{"b", {3, "b", 0, 1, Mode::toggle}}}, node);
    EXPECT_EQ(midiLearnBindingsForNode(node)->size(), 1u);
}

TEST_F(MIDILearnStoreTest, ReplaceAllSwapsTheWholeStoreAndEmptiesLastValues) {
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, other);
    setMIDILearnLastValue(9, other, "a");
    posted.clear();
    replaceAllMIDILearnBindings({{node, {{"x", {7, "x", 0, 1, Mode::continuous}}}}});
    EXPECT_TRUE(midiLearnBindingsForNode(other)->empty());
    EXPECT_EQ(midiLearnBindingsForNode(node)->size(), 1u);
    EXPECT_EQ(midiLearnLastValue(other, "a"), std::nullopt);
    EXPECT_EQ(posted, (std::vector<std::optional<UUID>>{std::nullopt}));
}

TEST_F(MIDILearnStoreTest, ClearingTheLastPortValueDropsTheNodeTable) {
    setMIDILearnLastValue(1, node, "a");
    setMIDILearnLastValue(2, node, "a");
    EXPECT_EQ(midiLearnLiveValue(node, "a"), 2);
    forgetMIDILearnLiveValue(node, "b");  // absent port is fine
    forgetMIDILearnLiveValue(node, "a");
    EXPECT_EQ(midiLearnLiveValue(node, "a"), std::nullopt);
    forgetMIDILearnLiveValue(UUID::random(), "a");  // absent node is fine
}

}  // namespace
}  // namespace qv
