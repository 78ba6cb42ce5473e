/*
 * Checks how a studio's settings reach its observers and its canvas, and how the studio list names
 * and removes entries. Counters in the observer callbacks show whether a write was announced, and
 * fakes stand in for the canvas and the engine. Each test builds its own objects, so the tests
 * share no studio or list.
 */
#include "Quorvane/session/Modular.h"

#include <gtest/gtest.h>

#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/testing/FakeStudioCanvas.h"
#include "Quorvane/session/testing/SampleDocuments.h"

namespace qv {
namespace {

using testing::fixedID;

std::vector<std::string> names(const ModularEngine& e) {
    std::vector<std::string> out;
    for (const auto& m : e.modulars()) out.push_back(m->name());
    return out;
}

TEST(Modular, NewStudioHasTheDefaults) {
    auto m = Modular::make(fixedID(1), "S");
    EXPECT_EQ(m->id(), fixedID(1));
    EXPECT_TRUE(m->isEnabled());
    EXPECT_EQ(m->displayMode(), ModularDisplayMode::modular);
    EXPECT_EQ(m->canvasPan(), (CanvasPoint{0, 0}));
    EXPECT_EQ(m->canvasZoom(), 1.0);
    EXPECT_TRUE(m->chainOrder().empty());
    EXPECT_TRUE(m->expandedNodeIDs().empty());
    EXPECT_FALSE(m->isActivated());
}

TEST(Modular, EqualWritesNotifyNobodyAndEachFieldNotifiesOnlyItsObservers) {
    auto m = Modular::make(fixedID(1), "S");
    int zoom = 0, pan = 0, name = 0, order = 0, expanded = 0, enabled = 0, mode = 0;
    auto s1 = m->observeCanvasZoom([&](const double&) { ++zoom; });
    auto s2 = m->observeCanvasPan([&](const CanvasPoint&) { ++pan; });
    auto s3 = m->observeName([&](const std::string&) { ++name; });
    auto s4 = m->observeChainOrder([&](const std::vector<UUID>&) { ++order; });
    auto s5 = m->observeExpandedNodeIDs([&](const std::set<UUID>&) { ++expanded; });
    auto s6 = m->observeEnabled([&](const bool&) { ++enabled; });
    auto s7 = m->observeDisplayMode([&](const ModularDisplayMode&) { ++mode; });

    // These seven writes repeat the values a new studio starts with, so none counts as a change.
    m->setCanvasZoom(1.0);
    m->setCanvasPan({0, 0});
    m->setName("S");
    m->setChainOrder({});
    m->setExpandedNodeIDs({});
    m->setEnabled(true);
    m->setDisplayMode(ModularDisplayMode::modular);
    // The counters only go up, so a zero sum means each one is zero.
    EXPECT_EQ(zoom + pan + name + order + expanded + enabled + mode, 0);

    m->setCanvasZoom(2.0);
    EXPECT_EQ(zoom, 1);
    EXPECT_EQ(pan + name + order + expanded + enabled + mode, 0);

    m->setCanvasPan({0, 1});
    m->setChainOrder({fixedID(2), fixedID(3)});
    m->setChainOrder({fixedID(3), fixedID(2)});  // order matters
    m->setExpandedNodeIDs({fixedID(2), fixedID(3)});
    m->setExpandedNodeIDs({fixedID(3), fixedID(2)});  // a set: same value
    EXPECT_EQ(pan, 1);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(expanded, 1);
    EXPECT_EQ(zoom, 1);
}

// A name write takes two paths: observers hear only of a real change, while the canvas receives
// the name either way.
TEST(Modular, NameIsCopiedToTheCanvasEvenWhenUnchanged) {
    auto m = Modular::make(fixedID(1), "S");
    auto canvas = std::make_shared<testing::FakeStudioCanvas>();
    m->attach(canvas, std::make_shared<testing::FakeStudioEngine>());
    int notified = 0;
    auto sub = m->observeName([&](const std::string&) { ++notified; });
    m->setName("S");
    EXPECT_EQ(notified, 0);
    // The count covers attaching and this write together, so attaching may add no call of its own.
    EXPECT_EQ(canvas->setNameCalls, 1);
    EXPECT_EQ(canvas->canvasName, "S");
    m->setName("T");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(canvas->canvasName, "T");
}

TEST(Modular, AttachingAnActivatedStudioDoesNothing) {
    auto m = Modular::make(fixedID(1), "S");
    auto first = std::make_shared<testing::FakeStudioCanvas>();
    m->attach(first, std::make_shared<testing::FakeStudioEngine>());
    m->attach(std::make_shared<testing::FakeStudioCanvas>(), std::make_shared<testing::FakeStudioEngine>());
    // Comparing the pointers shows that the first canvas stayed and the second attach replaced
    // nothing.
    EXPECT_EQ(m->canvasState(), first);
    m->detach();
    EXPECT_FALSE(m->canvasState());
    EXPECT_FALSE(m->engineThread());
}

TEST(ModularEngine, NamesComeFromTheCountAndMayRepeat) {
    ModularEngine engine;
    int notified = 0;
    auto sub = engine.observeModulars([&](const ModularEngine::List&) { ++notified; });
    EXPECT_EQ(engine.addModular()->name(), "Studio 1");
    engine.addModular();
    engine.addModular();
    // Three studios are listed, so the count plus one gives 4.
    EXPECT_EQ(engine.addModular()->name(), "Studio 4");
    EXPECT_EQ(notified, 4);

    auto named = engine.addModular("Studio 2");
    EXPECT_EQ(named->name(), "Studio 2");
    // Index 1 is the studio that was named Studio 2 automatically; the names match, so the ids
    // must tell the two apart.
    EXPECT_NE(named->id(), engine.modulars()[1]->id());

    ModularEngine two;
    auto first = two.addModular();
    two.addModular();
    // Removing Studio 1 leaves one entry, so the next name is built from 1 + 1 and repeats Studio
    // 2.
    two.removeModular(*first);
    two.addModular();
    EXPECT_EQ(names(two), (std::vector<std::string>{"Studio 2", "Studio 2"}));
}

TEST(ModularEngine, RemovingDropsEveryEntryWithTheIdAndNothingElse) {
    ModularEngine engine;
    auto a = engine.addModular("A");
    auto b = engine.addModular("B");
    auto aTwin = Modular::make(a->id(), "A twin");
    // The inner call first appends C to the old list; the set then replaces that whole list, so C
    // appears once. Subscribing afterwards keeps these changes out of the count.
    engine.setModulars({a, b, aTwin, engine.addModular("C")});
    int notified = 0;
    auto sub = engine.observeModulars([&](const ModularEngine::List&) { ++notified; });

    auto stranger = Modular::make(fixedID(99), "X");
    engine.removeModular(*stranger);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(names(engine), (std::vector<std::string>{"A", "B", "A twin", "C"}));

    // The twin shares A's id, so both go, yet the list is set once and observers hear once.
    engine.removeModular(*aTwin);
    EXPECT_EQ(names(engine), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace qv
