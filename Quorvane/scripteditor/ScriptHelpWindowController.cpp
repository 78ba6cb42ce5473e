/*
 * Describes the guide as a single help page and leaves its window to the kit's HelpWindow; show()
 * and window() both go through that page's id, so they mean the same window.
 */
#include "Quorvane/scripteditor/ScriptHelpWindowController.h"

#include <QCoreApplication>

#include "platform/defaults/Defaults.h"
#include "platform/ui/HelpWindow.h"

namespace qv {

ScriptHelpWindowController::ScriptHelpWindowController(std::shared_ptr<Defaults> defaults, std::string pagePath)
    : help_(std::make_unique<ui::HelpWindow>(std::move(defaults))) {
    page_.id = "javascript-scripting";
    page_.title = "JavaScript Scripting Guide";
    // Only an empty path selects the built-in resource; another path is taken as given, even if
    // nothing is there.
    page_.path = pagePath.empty() ? std::string(kResourcePath) : std::move(pagePath);
    page_.frameAutosaveName = "ScriptHelpWindow";
    // Applies until a frame has been saved under the name above; after that the kept size wins.
    page_.size = {980, 700};
}

ScriptHelpWindowController::~ScriptHelpWindowController() = default;

ScriptHelpWindowController& ScriptHelpWindowController::shared() {
    static std::unique_ptr<ScriptHelpWindowController> instance;
    if (!instance) {
        instance = std::make_unique<ScriptHelpWindowController>(Defaults::standard());
        // Widgets must go before the application object does.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { instance.reset(); });
    }
    return *instance;
}

void ScriptHelpWindowController::show() {
    help_->show(page_);
}

QWidget* ScriptHelpWindowController::window() const {
    return help_->window(page_.id);
}

void showScriptingGuide() {
    ScriptHelpWindowController::shared().show();
}

}  // namespace qv
