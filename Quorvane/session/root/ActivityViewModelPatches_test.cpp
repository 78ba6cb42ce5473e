// Patch export and import: one studio per file, imported with fresh ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/PatchRemap.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

using Doc = ModularDocument;

// Exercises patch export and import through the root model, and the remap functions directly.
// Snapshots are built by hand with random ids, and the sample patch mixes known tools with a kind
// that has no tool, so that importing it has something to leave out. File panels are answered in
// advance by the test; the outcome is then checked in the model's studios and tabs, in the
// notices, alerts and usage events, and in documents read back from disk.
Doc::NodeSnapshot node(const std::string& toolType) {
    Doc::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = toolType;
    n.name = toolType;
    n.positionX = 300;
    n.sizeWidth = 160;
    n.sizeHeight = 80;
    return n;
}

// The tests count on the session this setup leaves: one studio in tab 0 and an activity tab in tab
// 1. Imported studios and tabs come after those.
class RootPatches : public testing::RootSessionFixture {
protected:
    void SetUp() override { makeSetUp(); }

    // MIDI In -> Transpose -> MIDI Out, and a node of a kind this build lacks
    // wired to the Transpose.
    Doc::ModularSnapshot patch() {
        // Each call makes new random ids, so a test that needs the same ids twice must keep one
        // result and reuse it.
        Doc::ModularSnapshot p;
        p.id = UUID::random();
        p.name = "Bass";
        p.nodes = {node("MidiIn"), node("Transpose"), node("FutureTool"), node("MidiOut")};
        p.connections = {{UUID::random(), p.nodes[0].id, p.nodes[1].id},
                         {UUID::random(), p.nodes[1].id, p.nodes[3].id},
                         {UUID::random(), p.nodes[2].id, p.nodes[1].id}};
        // The only value wire starts at the unknown node, so an import must end up with none.
        p.valueConnections = {{UUID::random(), p.nodes[2].id, p.nodes[1].id, "semitones"}};
        // Neither in node order nor complete: the Transpose is missing and the unknown node sits
        // in the middle. This shows that the order survives when an entry is dropped.
        p.chainOrder = {p.nodes[3].id, p.nodes[2].id, p.nodes[0].id};
        p.expandedNodeIDs = {p.nodes[2].id, p.nodes[1].id};
        p.canvasPanX = 12;
        p.canvasPanY = 34;
        p.canvasZoom = 0.75;
        p.displayMode = ModularDisplayMode::chains;
        return p;
    }
};

TEST_F(RootPatches, ImportingOnePatchTwiceGivesTwoStudiosThatShareNoId) {
    const auto p = patch();
    model->importPatch(p);
    model->importPatch(p);
    const auto& studios = model->modularEngine().modulars();
    // The studio from the setup plus one for each import.
    ASSERT_EQ(studios.size(), 3u);
    EXPECT_EQ(model->tabs().size(), 4u);
    EXPECT_EQ(model->selectedTab(), model->tabs().back());
    EXPECT_EQ(model->selectedTab()->title(), "Bass");
    EXPECT_TRUE(model->isDirty());
    EXPECT_EQ(eventsNamed("patch_imported").size(), 2u);

    model->markDirty();
    // The imports are checked as the session file holds them, not only as live objects.
    const auto saved = Doc::read(stateFile()).value();
    std::set<UUID> ids{p.id};
    for (const auto& n : p.nodes) ids.insert(n.id);
    for (const auto& c : p.connections) ids.insert(c.id);
    // Starts at 8: the patch's own id, its four nodes and its three connections. Each imported
    // studio should add 1 + 3 + 2 = 6, giving 14 and then 20. An id reused from the patch or from
    // the other import would leave the set smaller than this count.
    std::size_t seen = ids.size();
    // Index 0 is the studio that was there before the imports.
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& s = saved.modulars[i];
        // The unknown kind goes with its wires and its chain entry.
        ASSERT_EQ(s.nodes.size(), 3u);
        EXPECT_EQ(s.connections.size(), 2u);
        EXPECT_TRUE(s.valueConnections.empty());
        // The saved nodes are MidiIn, Transpose and MidiOut, so a chain of MidiOut, FutureTool,
        // MidiIn comes back as nodes 2 and 0.
        EXPECT_EQ(s.chainOrder, (std::vector<UUID>{s.nodes[2].id, s.nodes[0].id}));
        EXPECT_EQ(s.expandedNodeIDs, std::vector<UUID>{s.nodes[1].id});
        EXPECT_EQ(s.displayMode, ModularDisplayMode::chains);
        EXPECT_EQ(s.canvasZoom, 0.75);
        // Compared as a set of end pairs, so the order in which the wires are saved doesn't
        // matter.
        std::set<std::pair<UUID, UUID>> ends;
        for (const auto& c : s.connections) ends.insert({c.sourceNodeID, c.targetNodeID});
        EXPECT_EQ(ends,
                  (std::set<std::pair<UUID, UUID>>{{s.nodes[0].id, s.nodes[1].id}, {s.nodes[1].id, s.nodes[2].id}}));
        ids.insert(s.id);
        for (const auto& n : s.nodes) ids.insert(n.id);
        for (const auto& c : s.connections) ids.insert(c.id);
        seen += 1 + s.nodes.size() + s.connections.size();
        EXPECT_EQ(ids.size(), seen);
    }
}

TEST_F(RootPatches, RemappingKeepsValueWiresWhoseEndsSurviveAndTheLastCopyOfARepeatedId) {
    auto nodes = std::vector<Doc::NodeSnapshot>{node("Transpose"), node("MidiIn")};
    nodes.push_back(nodes[0]);  // the same old id again
    NodeIDMap ids;
    const auto copies = remapNodeSnapshots(nodes, ids);
    ASSERT_EQ(copies.size(), 3u);
    // Both nodes with the repeated id are copied, but the map has room for one new id per old one,
    // and the later copy replaces the earlier.
    EXPECT_EQ(ids.at(nodes[0].id), copies[2].id);
    EXPECT_EQ(copies[0].toolType, "Transpose");
    // The second wire starts at a random id that the map doesn't know, so only the first may
    // survive. Its target is the repeated id and must resolve to the last copy.
    const auto wires = remapValueConnectionSnapshots(
        {{UUID::random(), nodes[1].id, nodes[0].id, "semitones"}, {UUID::random(), UUID::random(), nodes[0].id, "x"}},
        ids);
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires[0].sourceNodeID, copies[1].id);
    EXPECT_EQ(wires[0].targetNodeID, copies[2].id);
    EXPECT_EQ(wires[0].targetPortID, "semitones");
}

TEST_F(RootPatches, ExportWritesOneStudioUnderThePatchExtension) {
    const auto tab = model->tabs()[0];
    tab->modular()->setName("Bass");
    model->addNode(ToolType::transpose, tab->modular(), false, 0, 0);
    // The path the save panel answers with, and the path where the file is then expected.
    struct Case {
        std::string typed;
        std::string written;
    };
    // Another extension is kept and added to, the right one in capitals is left alone, and a
    // missing one is added.
    for (const auto& c : {Case{dir + "/Bass.txt", dir + "/Bass.txt.qvpatch"},
                          Case{dir + "/X.QVPATCH", dir + "/X.QVPATCH"}, Case{dir + "/Plain", dir + "/Plain.qvpatch"}}) {
        SCOPED_TRACE(c.typed);
        panels->answerSave(c.typed);
        model->exportPatch(*tab);
        const auto written = Doc::read(c.written);
        ASSERT_TRUE(written) << written.error().message;
        ASSERT_EQ(written->modulars.size(), 1u);
        EXPECT_EQ(written->modulars[0].id, tab->modular()->id());
        EXPECT_EQ(written->modulars[0].nodes.size(), 1u);
        // The patch names its studio as the current one, but carries neither the session's tabs
        // nor its activity state.
        EXPECT_EQ(written->currentModularID, tab->modular()->id());
        EXPECT_FALSE(written->tabs);
        EXPECT_FALSE(written->activityState);
    }
    EXPECT_EQ(panels->savePanels()[0].nameFieldValue, "Bass");
    EXPECT_EQ(eventsNamed("patch_exported").size(), 3u);

    // Nothing for an activity tab; the studio has several patches now, and a
    // file with several studios imports its first.
    model->exportPatch(*model->tabs()[1]);
    // Still the three panels from the loop: a tab without a studio returns before asking for a
    // path.
    EXPECT_EQ(panels->savePanels().size(), 3u);
    Doc several;
    several.modulars = {patch(), patch()};
    // Both studios come from patch() and are called Bass; renaming the second lets the tab title
    // below tell which one was imported.
    several.modulars[1].name = "Second";
    ASSERT_TRUE(Doc::write(several, dir + "/two.qvpatch"));
    panels->answerOpen({dir + "/two.qvpatch"});
    model->importPatchFile();
    EXPECT_EQ(model->modularEngine().modulars().size(), 2u);
    EXPECT_EQ(model->tabs().back()->title(), "Bass");
}

TEST_F(RootPatches, AFailedExportSaysWhyAndSendsNoEvent) {
    std::filesystem::create_directories(dir + "/taken.qvpatch");  // a folder where the file belongs
    panels->answerSave(dir + "/taken.qvpatch");
    model->exportPatch(*model->tabs()[0]);
    EXPECT_TRUE(eventsNamed("patch_exported").empty());
    // The path already ends in the patch extension, so it is used unchanged and the write itself
    // is what fails.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "The patch could not be exported.");
}

TEST_F(RootPatches, ImportingWhatIsNoPatchChangesNothingAndSaysWhy) {
    const auto before = model->tabs();
    std::vector<std::string> notices;
    model->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream(dir + "/junk.qvpatch") << "junk";
    Doc empty;
    // A valid document with no studios, which reads without error and so reaches the other half of
    // the check.
    ASSERT_TRUE(Doc::write(empty, dir + "/empty.qvpatch"));
    const std::vector<std::pair<std::string, std::string>> cases{
        {dir + "/junk.qvpatch", "not valid JSON"},
        {dir + "/empty.qvpatch", "it holds no studio"},
        {dir + "/missing.qvpatch", "No such file"},
    };
    for (const auto& [path, why] : cases) {
        panels->answerOpen({path});
        model->importPatchFile();
    }
    // With no answer waiting the panel returns no path, and the import ends without a notice. That
    // is why the notices below number exactly as many as the cases.
    model->importPatchFile();  // cancelled
    EXPECT_EQ(model->tabs(), before);
    EXPECT_TRUE(eventsNamed("patch_imported").empty());
    ASSERT_EQ(notices.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(notices[i].rfind("The patch " + cases[i].first + " could not be imported: ", 0), 0u) << notices[i];
        EXPECT_NE(notices[i].find(cases[i].second), std::string::npos) << notices[i];
    }
}

TEST_F(RootPatches, NodesOfUnknownKindsLeftOutOfAnImportAreCounted) {
    std::vector<std::string> notices;
    model->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    Doc file;
    file.modulars = {patch()};
    // Makes five nodes, two of them of unknown kinds, which also brings out the plural wording of
    // the notice.
    file.modulars[0].nodes.push_back(node("AnotherFutureTool"));
    ASSERT_TRUE(Doc::write(file, dir + "/bass.qvpatch"));
    panels->answerOpen({dir + "/bass.qvpatch"});
    model->importPatchFile();
    EXPECT_EQ(model->tabs().back()->title(), "Bass");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "The patch " + dir +
                              "/bass.qvpatch was imported without 2 of its 5 nodes: this version has "
                              "no tool of their kinds.");
}

TEST_F(RootPatches, APatchWithoutDisplayModeOrAPanCoordinateImportsInTheModularModeKeepingTheOther) {
    auto p = patch();
    p.displayMode = ModularDisplayMode::modular;
    // Only the horizontal pan is removed. The vertical 34 must survive next to a 0, and the
    // missing zoom must leave the studio at 1.0.
    p.canvasPanX.reset();
    p.canvasZoom.reset();
    ASSERT_TRUE(p.canvasPanY);
    model->importPatch(p);
    const auto studio = model->tabs().back()->modular();
    EXPECT_EQ(studio->displayMode(), ModularDisplayMode::modular);
    EXPECT_EQ(studio->canvasPan(), (CanvasPoint{0, *p.canvasPanY}));
    // The pan has to reach the live canvas too, not just the studio's own record of it.
    EXPECT_EQ(DocumentBridge::canvasOf(*studio)->pan(), studio->canvasPan());
    EXPECT_EQ(studio->canvasZoom(), 1.0);
    EXPECT_TRUE(studio->engineThread());
}

}  // namespace
}  // namespace qv
