// The automatic session file and the session's unsaved-changes flag.
#include <gtest/gtest.h>

#include <filesystem>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

// Exercises the model's save path end to end: marking the session changed, writing the session
// file and reading it back as a document. A mark writes at once, while canvas edits only set the
// changed flags and leave the write to a timer, which the last test fires by advancing the
// fixture's clock. The tests call set-up when they need its starting tabs, and leave it out to
// begin with no tabs.
class RootSave : public testing::RootSessionFixture {};

TEST_F(RootSave, EveryMarkWritesTheWholeSessionWithOneDirtyNotification) {
    makeSetUp();
    int notifications = 0;
    auto watch = model->observeIsDirty([&](const bool&) { ++notifications; });
    // Removing the file here and again below means the text read back can only come from the mark
    // just made. The second mark must write although the flag is already true, yet it notifies
    // nobody.
    std::filesystem::remove(stateFile());
    model->markDirty();
    const auto first = stateText();
    ASSERT_FALSE(first.empty());
    std::filesystem::remove(stateFile());
    model->markDirty();
    EXPECT_EQ(stateText(), first);
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(model->isDirty());

    const auto doc = ModularDocument::read(stateFile()).value();
    ASSERT_EQ(doc.modulars.size(), 1u);
    EXPECT_EQ(doc.currentModularID, model->tabs()[0]->modular()->id());
    EXPECT_EQ(doc.modulars[0].displayMode, ModularDisplayMode::chains);
    EXPECT_EQ(doc.activityState, ModularDocument::defaultActivityState());  // a studio tab is selected

    model->selectTab(model->tabs()[1]);
    model->tabs()[1]->activityState()->setSelectedSources({4});
    model->markDirty();
    const auto withActivity = ModularDocument::read(stateFile()).value();
    EXPECT_EQ(withActivity.selectedTabIndex, 1);
    // Selecting an activity tab sets the current studio to null, so the document carries no studio
    // ID.
    EXPECT_FALSE(withActivity.currentModularID);
    EXPECT_EQ(withActivity.activityState->selectedSourceIDs, std::vector<std::int32_t>{4});
    // The selected activity tab is saved twice, in its own tab entry and at the top level, and
    // both must agree.
    EXPECT_EQ(withActivity.tabs->at(1).activityState, withActivity.activityState);
}

TEST_F(RootSave, WithoutASupportFolderTheSessionIsDirtyAndNothingIsWritten) {
    auto s = services();
    // With no path the autosave returns before writing, but the flag was already set by then.
    s.stateFileURL = [] { return std::optional<std::string>(); };
    make(s)->setUp();
    model->markDirty();
    EXPECT_TRUE(model->isDirty());
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

TEST_F(RootSave, ASessionWithNoTabsWritesEmptyTabsAndTheDefaultActivityState) {
    make(services());
    model->markDirty();
    const auto text = stateText();
    EXPECT_NE(text.find("\"tabs\": []"), std::string::npos);
    EXPECT_EQ(text.find("selectedTabIndex"), std::string::npos);
    EXPECT_NE(text.find("\"filterTypeMask\": 524287"), std::string::npos);
}

TEST_F(RootSave, AStudioWithoutACanvasIsSavedEmptyRatherThanFailingTheFile) {
    make(services());
    // Adding straight to the engine skips the tab code that would give the studio a canvas, so
    // saving takes the fallback that copies ID, name and display mode.
    const auto loose = model->modularEngine().addModular("Loose");
    loose->setDisplayMode(ModularDisplayMode::chains);
    model->markDirty();
    const auto doc = ModularDocument::read(stateFile());
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->modulars.size(), 1u);
    EXPECT_EQ(doc->modulars[0].id, loose->id());
    EXPECT_EQ(doc->modulars[0].name, "Loose");
    EXPECT_EQ(doc->modulars[0].displayMode, ModularDisplayMode::chains);
    EXPECT_TRUE(doc->modulars[0].nodes.empty());
}

TEST_F(RootSave, CanvasEditsAndUndoMarkTheSessionChangedAndTheFileFollowsAfterAPause) {
    makeSetUp();
    const auto tab = model->tabs()[0];
    const auto studio = tab->modular();
    model->addNode(ToolType::midiIn, studio, false, 0, 0);
    model->addNode(ToolType::midiOut, studio, false, 200, 0);
    // Adding nodes marked everything changed and wrote the file. Clearing both flags lets the
    // checks below credit each canvas edit alone.
    model->setIsDirty(false);
    tab->setIsDirty(false);
    const auto before = stateText();

    const auto canvas = DocumentBridge::canvasOf(*studio);
    const auto in = canvas->nodeOrder()[0];
    const auto out = canvas->nodeOrder()[1];
    canvas->undoManager().beginGroup(*canvas, "Move");
    canvas->setNodePosition(in, {40, 40});
    canvas->undoManager().endGroup(*canvas);
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(tab->isDirty());
    model->setIsDirty(false);
    ASSERT_TRUE(canvas->addConnection(in, out));
    EXPECT_TRUE(model->isDirty());
    model->setIsDirty(false);
    canvas->undoManager().undo(*canvas, canvas->engine().get());
    EXPECT_TRUE(model->isDirty());
    // Not at each edit: once they pause.
    EXPECT_EQ(stateText(), before);
    // The timer starts at the first edit and later ones do not restart it, so one delay covers the
    // move, the wire and the undo.
    time.advance(ActivityViewModel::kAutosaveDelay);
    const auto doc = ModularDocument::read(stateFile()).value();
    EXPECT_EQ(doc.modulars[0].nodes[0].positionX, 40);
    EXPECT_TRUE(doc.modulars[0].connections.empty());  // the wire was undone

    model->setIsDirty(false);
    tab->setIsDirty(false);
    model->markSelectedTabDirty();
    EXPECT_TRUE(tab->isDirty());
    EXPECT_TRUE(model->isDirty());
}

}  // namespace
}  // namespace qv
