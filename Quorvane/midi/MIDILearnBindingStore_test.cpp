/*
 * These tests drive the process-wide binding and last-value stores through their free functions,
 * and check the result three ways: by reading a snapshot or last value back, through the change
 * handler, and through notifications. Because the stores outlive a test, the fixture works on
 * fresh random node ids and removes their bindings afterwards. The trigger-mode, field-conversion
 * and JSON tests work on plain values and need no store. The JSON ones set the saved form against
 * the live form, which differ in how they treat a missing trigger mode.
 */
#include "Quorvane/midi/MIDILearnBindingStore.h"

#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "Quorvane/midi/MIDILearnBindingJson.h"
#include "platform/notify/NotificationCenter.h"

namespace qv {
namespace {

using Mode = MIDILearnTriggerMode;

// Collects what the change handler reports, on two nodes that no other test knows. The ids are
// random, so whatever an earlier test left in the shared stores cannot match them.
class MIDILearnStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMIDILearnBindingsDidChangeHandler([this](const std::optional<UUID>& n) { posted.push_back(n); });
    }
    void TearDown() override {
        // The handler goes first: it captures this fixture, which is about to be destroyed, and
        // the removals below would otherwise still call it.
        setMIDILearnBindingsDidChangeHandler(nullptr);
        removeAllMIDILearnBindings(node);
        removeAllMIDILearnBindings(other);
    }

    const UUID node = UUID::random();
    const UUID other = UUID::random();
    // One entry per handler call, in call order; an empty optional stands for a replacement of the
    // whole store.
    std::vector<std::optional<UUID>> posted;
};

// The lookup from text is exact. Each mode survives the trip to its raw value and back, while a
// change of case, a leading space, an empty text or a mere prefix such as "cont" gives no mode.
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
    // Also pins the field order that both types share, since the expected value is built by
    // position.
    EXPECT_EQ(CCBinding::from(live), (CCBinding{64, "record", 0, 1, Mode::momentary}));
}

TEST_F(MIDILearnStoreTest, SetReplacesPerPortAndClearsThatPortsLastValue) {
    // A last value can be stored for a port that has no binding yet, which lets the first binding
    // below show that it clears one.
    setMIDILearnLastValue(127, node, "record");
    setMIDILearnLastValue(5, node, "rate");
    setMIDILearnBinding({1, "record", 0, 1, Mode::momentary}, node);
    setMIDILearnBinding({2, "record", 0, 1, Mode::toggle}, node);  // same port: replaced
    const auto map = midiLearnBindingsForNode(node);
    // Bindings are keyed by port, so the second set overwrites the first although its controller
    // number differs (2 instead of 1).
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at("record"), (MIDILearnBinding{2, "record", 0, 1, Mode::toggle}));
    EXPECT_EQ(midiLearnLastValue(node, "record"), std::nullopt);
    // Only the port being bound loses its last value; its neighbour on the same node keeps 5.
    EXPECT_EQ(midiLearnLastValue(node, "rate"), 5);
    // Two entries for the two binding changes: writing last values does not call the handler.
    EXPECT_EQ(posted, (std::vector<std::optional<UUID>>{node, node}));
}

TEST_F(MIDILearnStoreTest, RemovingTheOnlyBindingRemovesTheNode) {
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, node);
    // Held across the removals below to show that a change builds new state and leaves snapshots
    // already handed out as they were.
    const auto before = midiLearnBindingsForNode(node);
    removeMIDILearnBinding(node, "missing");  // still posts
    removeMIDILearnBinding(node, "a");
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
    EXPECT_EQ(before->size(), 1u) << "a snapshot taken earlier does not change";
    // One for the set, one for removing a port that was not bound, one for the real removal.
    EXPECT_EQ(posted.size(), 3u);
}

TEST_F(MIDILearnStoreTest, ReplacingWithAnEmptyMapRemovesBindingsAndLastValues) {
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, node);
    setMIDILearnLastValue(9, node, "a");
    replaceMIDILearnBindings({}, node);
    EXPECT_TRUE(midiLearnBindingsForNode(node)->empty());
    EXPECT_EQ(midiLearnLastValue(node, "a"), std::nullopt);

    // The port id appears twice because the map's key must equal the portID inside the binding.
    replaceMIDILearnBindings({{"b", {3, "b", 0, 1, Mode::toggle}}}, node);
    EXPECT_EQ(midiLearnBindingsForNode(node)->size(), 1u);
}

TEST_F(MIDILearnStoreTest, ReplaceAllSwapsTheWholeStoreAndEmptiesLastValues) {
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, other);
    setMIDILearnLastValue(9, other, "a");
    // Forgets the entry from the set above, so the last check sees the replacement alone.
    posted.clear();
    // The braces nest as node, then port, then binding. The other node is not named, so its
    // binding has to go.
    replaceAllMIDILearnBindings({{node, {{"x", {7, "x", 0, 1, Mode::continuous}}}}});
    EXPECT_TRUE(midiLearnBindingsForNode(other)->empty());
    EXPECT_EQ(midiLearnBindingsForNode(node)->size(), 1u);
    EXPECT_EQ(midiLearnLastValue(other, "a"), std::nullopt);
    EXPECT_EQ(posted, (std::vector<std::optional<UUID>>{std::nullopt}));
}

// Writes through the last-value names and reads through the live-value names, which forward to the
// same store. The second write wins, so 2 is read.
TEST_F(MIDILearnStoreTest, ClearingTheLastPortValueDropsTheNodeTable) {
    setMIDILearnLastValue(1, node, "a");
    setMIDILearnLastValue(2, node, "a");
    EXPECT_EQ(midiLearnLiveValue(node, "a"), 2);
    forgetMIDILearnLiveValue(node, "b");  // absent port is fine
    forgetMIDILearnLiveValue(node, "a");
    EXPECT_EQ(midiLearnLiveValue(node, "a"), std::nullopt);
    forgetMIDILearnLiveValue(UUID::random(), "a");  // absent node is fine
}

// The same four-key text goes to both decoders: the saved form fills in continuous, the live form
// fails.
TEST(MIDILearnBindingJson, SavedFormDefaultsAMissingTriggerModeWhileTheLiveFormRefusesIt) {
    auto parsed = json::parse(R"({"ccNumber":64,"portID":"record","rangeLow":0,"rangeHigh":1})");
    ASSERT_TRUE(parsed.ok());
    auto saved = decodeCCBinding(*parsed);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(*saved, (CCBinding{64, "record", 0, 1, Mode::continuous}));
    EXPECT_FALSE(decodeMIDILearnBinding(*parsed).ok());
}

TEST(MIDILearnBindingJson, BadRecordsFailBothForms) {
    // In order: a mode in the wrong case, a mode that is a number, no controller number, no port
    // id, no lower range end, controller number 300, a range end given as text, and an array
    // instead of an object.
    for (const char* text : {
             R"({"ccNumber":1,"portID":"a","rangeLow":0,"rangeHigh":1,"triggerMode":"Toggle"})",
             R"({"ccNumber":1,"portID":"a","rangeLow":0,"rangeHigh":1,"triggerMode":7})",
             R"({"portID":"a","rangeLow":0,"rangeHigh":1,"triggerMode":"toggle"})",
             R"({"ccNumber":1,"rangeLow":0,"rangeHigh":1,"triggerMode":"toggle"})",
             R"({"ccNumber":1,"portID":"a","rangeHigh":1,"triggerMode":"toggle"})",
             R"({"ccNumber":300,"portID":"a","rangeLow":0,"rangeHigh":1,"triggerMode":"toggle"})",
             R"({"ccNumber":1,"portID":"a","rangeLow":"0","rangeHigh":1,"triggerMode":"toggle"})",
             R"([1,2])",
         }) {
        auto parsed = json::parse(text);
        // Each text is well-formed JSON, so a failure below comes from the decoder and not from
        // the parser.
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_FALSE(decodeCCBinding(*parsed).ok()) << text;
        EXPECT_FALSE(decodeMIDILearnBinding(*parsed).ok()) << text;
    }
}

TEST(MIDILearnBindingJson, WritesAllFiveKeysAndRoundTrips) {
    // The upper range end lies below the lower one and is negative; both are carried through
    // unchanged. 0.25 and -3.5 are exact in binary, so the text and equality checks are not upset
    // by rounding.
    const MIDILearnBinding live{21, "isEnabled", 0.25, -3.5, Mode::toggle};
    const auto encoded = encodeBinding(live);
    // Comparing the whole text fixes the order of the keys as well as their values.
    EXPECT_EQ(json::dump(encoded),
              R"({"ccNumber":21,"portID":"isEnabled","rangeLow":0.25,"rangeHigh":-3.5,"triggerMode":"toggle"})");
    EXPECT_EQ(decodeMIDILearnBinding(encoded).value(), live);
    const auto saved = CCBinding::from(live);
    const auto reread = decodeCCBinding(json::parse(json::dump(encodeBinding(saved))).value());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(*reread, saved);
}

TEST_F(MIDILearnStoreTest, BindingNotificationsCarryTheNodeIDOnTheDefaultCentre) {
    std::vector<std::optional<UUID>> seen;
    // Declared after the vector its callback writes to, and so destroyed before it.
    ScopedObserver observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                std::string(kMIDILearnBindingsDidChange), nullptr, [&](const Notification& n) {
                                    EXPECT_EQ(n.object, nullptr);
                                    auto it = n.userInfo.find(std::string(kMIDILearnBindingsNodeIDKey));
                                    seen.push_back(it == n.userInfo.end()
                                                       ? std::nullopt
                                                       : std::optional<UUID>(std::any_cast<UUID>(it->second)));
                                    // Observers run unlocked: reading the store from here must not deadlock.
                                    (void)midiLearnBindingsForNode(node);
                                    (void)midiLearnLastValue(node, "a");
                                }));
    setMIDILearnBinding({1, "a", 0, 1, Mode::continuous}, node);
    // This node holds no bindings, yet the removal is still announced, as is the removal of all
    // its bindings further down.
    removeMIDILearnBinding(other, "a");
    replaceMIDILearnBindings({}, node);
    removeAllMIDILearnBindings(other);
    replaceAllMIDILearnBindings({});
    // Five calls give five notifications in call order, and only the whole replacement comes
    // without a node id.
    EXPECT_EQ(seen, (std::vector<std::optional<UUID>>{node, other, node, other, std::nullopt}));
}

TEST_F(MIDILearnStoreTest, ReplacingABindingClearsItsLastValueSoAMomentaryPortFiresAgain) {
    setMIDILearnBinding({64, "record", 0, 1, Mode::momentary}, node);
    setMIDILearnLastValue(127, node, "record");  // held down
    // An identical binding still counts as a replacement. Had the 127 stayed, the next high value
    // would look like a pedal still held down.
    setMIDILearnBinding({64, "record", 0, 1, Mode::momentary}, node);
    EXPECT_EQ(midiLearnLastValue(node, "record"), std::nullopt) << "the next 64 or more is judged as the first";
}

TEST_F(MIDILearnStoreTest, TwoPortsMayShareAController) {
    setMIDILearnBinding({7, "a", 0, 1, Mode::continuous}, node);
    // The range is reversed here (1 down to 0), which the store accepts, and the shared controller
    // 7 does not make the two bindings collide.
    setMIDILearnBinding({7, "b", 1, 0, Mode::toggle}, node);
    const auto map = midiLearnBindingsForNode(node);
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("a").ccNumber, map->at("b").ccNumber);
}

TEST(CCBindingStore, SetStoreReplacesTheWholeMapAndPostsWithNoObject) {
    int posted = 0;
    ScopedObserver observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                std::string(kCCBindingStoreDidChange), nullptr, [&](const Notification& n) {
                                    EXPECT_EQ(n.object, nullptr);
                                    EXPECT_TRUE(n.userInfo.empty());
                                    (void)CCBinding::store();  // unlocked while observers run
                                    ++posted;
                                }));
    const UUID looper = UUID::random();
    // Starts from a copy of the current store, because setStore replaces everything: nodes left
    // out of the map would be lost.
    auto copy = CCBinding::store();
    copy[looper]["record"] = {64, "record", 0, 1, Mode::momentary};
    CCBinding::setStore(copy);
    EXPECT_EQ(CCBinding::store(), copy);
    CCBinding::setStore({});
    EXPECT_TRUE(CCBinding::store().empty());
    // One post for each setStore call, including the one that empties the store.
    EXPECT_EQ(posted, 2);
}

}  // namespace
}  // namespace qv
