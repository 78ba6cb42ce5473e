// The document commands of the File menu (New, Open, Save, Save As), the
// init template, and the alerts they ask.
#include <filesystem>
#include <system_error>

#include "Quorvane/midi/NRPNAssembler.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/Alerts.h"
#include "platform/ui/core/FilePanels.h"

namespace qv {
namespace {

constexpr std::size_t kSaveButton = 0;
constexpr std::size_t kDontSaveButton = 1;
constexpr const char* kDocumentFilterName = "Quorvane Document";

ui::Alert unsavedChangesAlert(const char* message) {
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.message = message;
    alert.informativeText = "Your current session has unsaved changes.";
    alert.buttons = {"Save", "Don't Save", "Cancel"};
    return alert;
}

// A later launch reopens the stored path from wherever it starts.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace

std::size_t ActivityViewModel::ask(const ui::Alert& alert) const {
    if (services_.alerts) return services_.alerts->run(alert);
    return ui::dismissalIndex(alert);
}

void ActivityViewModel::showFailure(const std::string& message, const std::string& reason) const {
    ui::Alert alert;
    alert.style = ui::Alert::Style::critical;
    alert.message = message;
    alert.informativeText = reason;
    alert.buttons = {"OK"};
    (void)ask(alert);
}

// --- New -----------------------------------------------------------------------------

void ActivityViewModel::newDocument() {
    if (!isDirty()) {
        loadInitTemplate();
        return;
    }
    const auto answer = ask(unsavedChangesAlert("Save changes before creating a new document?"));
    if (answer == kSaveButton) {
        if (const auto url = currentFileURL()) {
            if (saveDocument(*url)) loadInitTemplate();
            return;
        }
        const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
        saveDocumentAs([weak](bool saved) {
            if (auto self = weak.lock(); self && saved) self->loadInitTemplate();
        });
    } else if (answer == kDontSaveButton) {
        loadInitTemplate();
    }
}

void ActivityViewModel::loadInitTemplate() {
    clearSelectedTabMessages();
    removeAllModulars();
    stopActivityRuntimes(tabs());
    tabs_.set({});
    selectedTabID_.set(std::nullopt);
    primarySelectedNodeID_.set(std::nullopt);
    selectedConnectionID_.set(std::nullopt);
    currentModular_.set(nullptr);
    currentFileURL_.set(std::nullopt);
    isDirty_.set(false);

    std::optional<ModularDocument> initTemplate;
    if (const auto url = ModularDocument::initTemplateURL()) {
        // A missing, unreadable or undecodable template means the default tabs.
        if (auto read = ModularDocument::read(*url)) initTemplate = std::move(read).value();
    }
    if (initTemplate) {
        restoreDocument(*initTemplate);
        // The session file follows the new session, as tab creation does it.
        markDirty();
    } else {
        const auto activity = createActivityTab(false);
        createTab(false, false);
        selectTab(activity);
    }
    isDirty_.set(false);
    refreshTabRuntimes();
}

void ActivityViewModel::clearSelectedTabMessages() {
    const auto state = selectedActivityState();
    if (!state) return;
    state->clearMessages();
    auto& runtime = runtimeOf(*state);
    runtime.channelActivity().reset();
    runtime.nrpnAssembler().clearRuns();
}

// --- Open ----------------------------------------------------------------------------

std::string ActivityViewModel::currentDocumentFolder() const {
    // Empty: the panel falls back to the last folder used, then Documents.
    const auto url = currentFileURL();
    return url ? ui::folderOf(*url) : std::string();
}

void ActivityViewModel::openDocument() {
    if (!services_.filePanels) return;
    ui::OpenPanelOptions options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = false;
    // Documents are listed first; any file may still be chosen.
    options.offeredExtensions = {"quorvane"};
    options.filterName = kDocumentFilterName;
    options.directory = currentDocumentFolder();
    const auto chosen = services_.filePanels->runOpen(options);
    if (chosen.empty()) return;
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    confirmUnsavedChanges([weak, path = chosen.front()](bool proceed) {
        if (auto self = weak.lock(); self && proceed) (void)self->loadDocument(path);
    });
}

void ActivityViewModel::confirmUnsavedChanges(std::function<void(bool)> completion) {
    if (!completion) completion = [](bool) {};
    if (!isDirty()) {
        completion(true);
        return;
    }
    const auto answer = ask(unsavedChangesAlert("Save changes before opening another document?"));
    if (answer == kSaveButton) {
        if (const auto url = currentFileURL())
            completion(saveDocument(*url));
        else
            saveDocumentAs(std::move(completion));
    } else {
        completion(answer == kDontSaveButton);
    }
}

bool ActivityViewModel::loadDocument(const std::string& path) {
    // Regular files of bounded size only; anything else leaves the session.
    auto document = ModularDocument::read(path);
    if (!document) {
        // The session stays as it was; the user learns why nothing opened.
        notice(unreadableDocumentNotice("The document " + path, "opened", document.error().message));
        return false;
    }
    restoreDocument(*document);
    const auto absolute = absolutePath(path);
    currentFileURL_.set(absolute);
    (void)defaults_->setString("lastSavedFileURL", absolute);
    isDirty_.set(false);
    for (const auto& tab : tabs()) tab->setIsDirty(false);
    // The autosave is what a crash brings back: from now on, this session.
    writeAutosave();
    return true;
}

// --- Save ----------------------------------------------------------------------------

bool ActivityViewModel::saveDocument(const std::string& path) {
    const auto written = ModularDocument::write(makeSessionDocument(), path);
    if (!written) {
        // The user asked for this save: the work is not safe, and says why.
        showFailure(kSaveFailedMessage, written.error().message);
        return false;
    }
    const auto absolute = absolutePath(path);
    currentFileURL_.set(absolute);
    (void)defaults_->setString("lastSavedFileURL", absolute);
    isDirty_.set(false);
    for (const auto& tab : tabs()) tab->setIsDirty(false);
    trackUsageEvent("modular_saved");
    return true;
}

void ActivityViewModel::saveDocumentAs(std::function<void(bool)> completion) {
    std::optional<std::string> chosen;
    if (services_.filePanels) {
        ui::SavePanelOptions options;
        const auto& current = currentModular();
        options.nameFieldValue = (current ? current->name() : std::string("modular")) + ".quorvane";
        options.canCreateDirectories = true;
        // A name typed without the extension gets it: the program opens only
        // documents that have it, and the panel's overwrite check then asks
        // about the file that is really written.
        options.allowedExtensions = {"quorvane"};
        options.filterName = kDocumentFilterName;
        options.directory = currentDocumentFolder();
        chosen = services_.filePanels->runSave(options);
    }
    const bool saved = chosen && saveDocument(*chosen);
    if (completion) completion(saved);
}

void ActivityViewModel::saveCurrentDocument() {
    if (const auto url = currentFileURL())
        (void)saveDocument(*url);
    else
        saveDocumentAs();
}

// --- Init template -------------------------------------------------------------------

bool ActivityViewModel::saveInitTemplate() {
    const auto url = ModularDocument::initTemplateURL();
    if (!url) {
        showFailure("The init template could not be saved.", "There is no folder for the application's data.");
        return false;
    }
    const auto written = ModularDocument::write(makeSessionDocument(), *url);
    if (!written) {
        showFailure("The init template could not be saved.", written.error().message);
        return false;
    }
    trackUsageEvent("init_template_saved");
    return true;
}

void ActivityViewModel::saveAsInitTemplate() {
    if (!saveInitTemplate()) return;
    ui::Alert alert;
    alert.style = ui::Alert::Style::informational;
    alert.message = "Init template saved";
    alert.informativeText = "New documents will start from this template.";
    alert.buttons = {"OK"};
    (void)ask(alert);
}

}  // namespace qv
