// ScriptHelpWindowController: the one scripting guide window, our own HTML
// page shown by the kit's help window. A missing page gives an empty window.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/core/HelpWindows.h"

class QWidget;

namespace qv {

class Defaults;

namespace ui {
class HelpWindow;
}

class ScriptHelpWindowController {
public:
    // `pagePath` empty: the guide built into the application.
    explicit ScriptHelpWindowController(std::shared_ptr<Defaults> defaults, std::string pagePath = {});
    ~ScriptHelpWindowController();
    ScriptHelpWindowController(const ScriptHelpWindowController&) = delete;
    ScriptHelpWindowController& operator=(const ScriptHelpWindowController&) = delete;

    // Over the standard defaults; dropped when the application quits.
    static ScriptHelpWindowController& shared();

    // Shows the guide, or brings its open window to the front.
    void show();
    // The open window, or null.
    QWidget* window() const;
    const ui::HelpPage& page() const { return page_; }

    // The guide resource built into the library.
    static constexpr const char* kResourcePath = ":/scripting/javascript-scripting.html";

private:
    ui::HelpPage page_;
    std::unique_ptr<ui::HelpWindow> help_;
};

// The chains view's entry point: ScriptHelpWindowController::shared().show().
void showScriptingGuide();

}  // namespace qv
