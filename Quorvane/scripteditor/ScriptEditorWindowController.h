// ScriptEditorWindowController: the one script editor window of the
// application. The Script node's panel calls show() with the node's
// processor, id and engine; showing it for another node re-targets the same
// window and content view. Closing the window detaches the view from its node.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/base/UUID.h"

class QWidget;

namespace qv {

class Defaults;
class EngineCommandSink;
class ScriptEditorContentView;
class ScriptProcessor;

namespace ui {
class Scheduler;
class WindowController;
}  // namespace ui

class ScriptEditorWindowController {
public:
    ScriptEditorWindowController(ui::Scheduler& scheduler, std::shared_ptr<Defaults> defaults);
    ~ScriptEditorWindowController();
    ScriptEditorWindowController(const ScriptEditorWindowController&) = delete;
    ScriptEditorWindowController& operator=(const ScriptEditorWindowController&) = delete;

    // Over the main queue and the standard defaults; made on first use and
    // dropped when the application quits. Main thread.
    static ScriptEditorWindowController& shared();

    // Binds the editor to the node and shows the window, or brings it to the
    // front. `onEdited` runs after each change the editor makes to the node's
    // configuration (the panel marks the document changed).
    void show(std::weak_ptr<ScriptProcessor> processor, std::optional<UUID> nodeID,
              std::weak_ptr<EngineCommandSink> engine, std::function<void()> onEdited = {});

    // The open window, or null.
    QWidget* window() const;
    ScriptEditorContentView& editorView() const { return *editorView_; }

    static constexpr const char* kTitle = "Script Editor";
    static constexpr const char* kFrameAutosaveName = "ScriptEditorWindow";

private:
    std::shared_ptr<Defaults> defaults_;
    std::unique_ptr<ScriptEditorContentView> editorView_;
    std::unique_ptr<ui::WindowController> window_;
};

}  // namespace qv
