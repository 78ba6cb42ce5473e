// "Edit Script" of a Script node's panel opens the shared editor window on
// that node, and the editor's edits mark the studio changed.
#include <gtest/gtest.h>

// The processor headers first: they name a member "emit", which Qt's headers
// define as a macro.
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

#include <QWidget>

#include "Quorvane/app/main/ScriptEditorInstallation.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"
#include "Quorvane/scripteditor/ScriptEditorWindowController.h"

namespace qv::app {
namespace {

class ScriptEditorInstallationTest : public testing::StudioEditingFixture {
protected:
    void TearDown() override { uninstallScriptEditor(); }

    // The Script node's "Edit Script", as the panel runs it.
    void pressEditScript(const std::shared_ptr<ScriptProcessor>& processor, const UUID& nodeID,
                         const std::shared_ptr<EngineThread>& engine) {
        const auto rows = makeScriptControls(processor, nodeID, engine);
        ASSERT_EQ(rows.size(), 2u);
        dynamic_cast<ActionButtonControl&>(*rows[1]).options().action();
    }
};

TEST_F(ScriptEditorInstallationTest, EditScriptShowsTheNodeAndItsEditsMarkTheStudioChanged) {
    const auto m = studio(ModularDisplayMode::modular);
    const auto engine = idle(*m);
    model->addNode(ToolType::script, m, true, 100, 100);
    const auto canvas = std::dynamic_pointer_cast<CanvasState>(m->canvasState());
    ASSERT_TRUE(canvas);
    std::shared_ptr<CanvasNode> node;
    for (const auto& [id, n] : canvas->nodes())
        if (n->toolType() == ToolType::script) node = n;
    ASSERT_TRUE(node);
    const auto processor = std::dynamic_pointer_cast<ScriptProcessor>(node->processor());
    ASSERT_TRUE(processor);

    std::weak_ptr<ScriptProcessor> shownProcessor;
    std::optional<UUID> shownNode;
    std::function<void()> onEdited;
    installScriptEditor(model, [&](std::weak_ptr<ScriptProcessor> p, std::optional<UUID> id,
                                   std::weak_ptr<EngineCommandSink>, std::function<void()> edited) {
        shownProcessor = std::move(p);
        shownNode = id;
        onEdited = std::move(edited);
    });
    pressEditScript(processor, node->id(), engine);
    EXPECT_EQ(shownProcessor.lock(), processor);
    EXPECT_EQ(shownNode, node->id());
    ASSERT_TRUE(onEdited);
    model->setIsDirty(false);
    onEdited();
    EXPECT_TRUE(model->isDirty());

    // A node no studio holds marks nothing.
    model->setIsDirty(false);
    noteScriptEdited(*model, UUID::random());
    EXPECT_FALSE(model->isDirty());

    // The shipped form opens the one editor window, with no engine too.
    installScriptEditor(model);
    pressEditScript(processor, node->id(), nullptr);
    ASSERT_TRUE(ScriptEditorWindowController::shared().window());
    EXPECT_TRUE(ScriptEditorWindowController::shared().window()->isVisible());
    ScriptEditorWindowController::shared().window()->close();

    // Uninstalled, the button opens nothing.
    uninstallScriptEditor();
    onEdited = nullptr;
    pressEditScript(processor, node->id(), engine);
}

}  // namespace
}  // namespace qv::app
