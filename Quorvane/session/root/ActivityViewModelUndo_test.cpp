/*
 * Drives Undo and Redo through the view model and checks what surrounds the history's own move:
 * the usage event, recording of pending edits, activation of the studio, and the dirty marks with
 * the written state file. Processor changes reach the engine through its command queue, so one
 * test runs that queue by hand before it looks at the configuration.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

namespace qv {
namespace {

class UndoRedo : public testing::StudioEditingFixture {};

TEST_F(UndoRedo, WithoutAStudioOnlyTheEventGoesOut) {
    model->undo();
    model->redo();
    ASSERT_EQ(analytics.events().size(), 2u);
    EXPECT_EQ(analytics.events()[0].name, "undo_triggered");
    EXPECT_EQ(analytics.events()[1].name, "redo_triggered");
    EXPECT_FALSE(model->isDirty());
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

TEST_F(UndoRedo, AnUnrecordedEditIsUndoneFirstThenTheHistoryMoves) {
    const auto m = studio(ModularDisplayMode::modular);
    model->addNode(ToolType::transpose, m, true, 100, 100);
    const auto canvas = canvasOf(*m);
    const UUID id = canvas->nodeOrderRef().back();
    // Records the transpose at 0 semitones as the baseline, so the change to 5 below is an edit
    // the history has not seen.
    canvas->undoManager().captureEditingSnapshots(*canvas);
    const auto transpose = std::dynamic_pointer_cast<TransposeProcessor>(canvas->node(id)->processor());
    transpose->modifyConfiguration([](TransposeProcessorConfig& c) { c.semitones = 5; });
    // Cleared so that the marks checked later can come from the Undo alone.
    model->setIsDirty(false);
    model->tabs().back()->setIsDirty(false);

    // The pending edit first becomes the step "Edit Transpose", which is then the one undone; "Add
    // Transpose" stays on the stack.
    model->undo();
    ASSERT_TRUE(canvas->node(id));
    // The engine imports the baseline on its own thread.
    const auto engine = canvas->engine();
    testing::runOnEngine(*engine, [&] {
        for (const auto& command : engine->drainCommandQueueForTesting()) engine->execute(command);
    });
    EXPECT_EQ(transpose->configuration().semitones, 0);
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(model->tabs().back()->isDirty());
    EXPECT_EQ(canvas->undoManager().undoStack().back().description, "Add Transpose");
    EXPECT_EQ(canvas->undoManager().redoStack().back().description, "Edit Transpose");
}

TEST_F(UndoRedo, AnEmptyStackStillCountsAsAChange) {
    const auto m = studio(ModularDisplayMode::modular);
    canvasOf(*m)->undoManager().clearHistory();
    // Removed so that finding it again proves that Undo wrote the session.
    std::filesystem::remove(stateFile());
    model->setIsDirty(false);
    model->undo();
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(std::filesystem::exists(stateFile()));
}

TEST_F(UndoRedo, AnInactiveStudioIsBroughtUpFirst) {
    const auto m = studio(ModularDisplayMode::chains);
    DocumentBridge::deactivateModular(*m);
    // There is nothing to redo; the call is made for the activation that comes before the history
    // is touched.
    model->redo();
    EXPECT_TRUE(m->canvasState());
    EXPECT_TRUE(m->engineThread());
}

}  // namespace
}  // namespace qv
