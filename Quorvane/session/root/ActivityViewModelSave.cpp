// The session document and the automatic session file.
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

// A studio without a canvas still saves: its empty form with its view
// settings and the parts it keeps aside, rather than failing the whole file.
ModularDocument::ModularSnapshot savedStudio(const Modular& modular) {
    if (auto saved = modularSnapshot(modular)) return std::move(saved).value();
    auto s = DocumentBridge::emptySnapshot(modular);
    s.id = modular.id();
    s.name = modular.name();
    s.displayMode = modular.displayMode();
    s.chainOrder = modular.chainOrder();
    s.expandedNodeIDs.assign(modular.expandedNodeIDs().begin(), modular.expandedNodeIDs().end());
    modular.unrecognisedParts().mergeInto(s);
    return s;
}

}  // namespace

ModularDocument ActivityViewModel::makeSessionDocument() const {
    ModularDocument doc;
    std::vector<ModularDocument::TabSpec> specs;
    const auto& selectedID = selectedTabID_.get();
    for (std::size_t i = 0; i < tabs().size(); ++i) {
        const auto& tab = tabs()[i];
        ModularDocument::TabSpec spec;
        spec.title = tab->title();
        spec.sidebarCollapsed = tab->sidebarCollapsed();
        spec.sidebarWidth = tab->sidebarWidth();
        if (tab->isActivity()) {
            spec.kind = ModularDocument::TabSpec::Kind::activity;
            if (const auto& state = tab->activityState()) spec.activityState = makeActivityState(*state);
        } else {
            spec.kind = ModularDocument::TabSpec::Kind::modular;
            if (const auto& m = tab->modular()) spec.modularID = m->id();
        }
        specs.push_back(std::move(spec));
        if (selectedID && tab->id() == *selectedID && !doc.selectedTabIndex)
            doc.selectedTabIndex = static_cast<std::int64_t>(i);
    }
    doc.tabs = std::move(specs);
    if (const auto& m = currentModular()) doc.currentModularID = m->id();
    const auto selected = selectedTab();
    doc.activityState = selected && selected->activityState() ? makeActivityState(*selected->activityState())
                                                              : ModularDocument::defaultActivityState();
    for (const auto& m : modularEngine().modulars()) {
        auto saved = savedStudio(*m);
        // A studio's enabled flag is not saved, so a disabled studio's nodes
        // are saved with their own flags, as enabling it would restore them.
        if (const auto record = preDisableCanvasNodeEnabledState.find(m->id());
            record != preDisableCanvasNodeEnabledState.end()) {
            const auto canvas = DocumentBridge::canvasOf(*m);
            for (auto& node : saved.nodes) {
                if (const auto flag = record->second.find(node.id); flag != record->second.end())
                    node.isEnabled = flag->second;
                else if (canvas && canvas->node(node.id))
                    node.isEnabled = true;  // added while disabled: comes back on
            }
        }
        doc.modulars.push_back(std::move(saved));
    }
    return doc;
}

void ActivityViewModel::markDirty() {
    isDirty_.set(true);
    writeAutosave();
}

void ActivityViewModel::writeAutosave() {
    if (autosaveTimer_) mainLoop_->cancelTimer(*autosaveTimer_);
    autosaveTimer_.reset();
    const auto url = services_.stateFileURL();
    if (!url) return;
    // Encoding and the atomic replacement both keep the previous file on failure.
    const auto written = ModularDocument::write(makeSessionDocument(), *url);
    // The next launch learns whether the file lags behind the session it ended.
    const bool behind = defaults_->boolean(kAutosaveBehindKey).value_or(false);
    if (behind == written.ok()) {
        if (written.ok())
            (void)defaults_->remove(kAutosaveBehindKey);
        else
            (void)defaults_->setBoolean(kAutosaveBehindKey, true);
    }
    if (written.ok() != autosaveFailing_) return;
    // Said once when it starts failing, and once when it works again.
    autosaveFailing_ = !written.ok();
    if (autosaveFailing_)
        notice("The session could not be autosaved to " + *url + ": " + written.error().message +
               ". Until it can be, changes since the last autosave are lost if Quorvane ends unexpectedly.");
    else
        notice("The session is autosaved again to " + *url + ".");
}

void ActivityViewModel::scheduleAutosave() {
    if (autosaveTimer_) return;
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    autosaveTimer_ = mainLoop_->addTimer(kAutosaveDelay, 0.0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->autosaveTimer_.reset();
        self->writeAutosave();
    });
}

void ActivityViewModel::flushAutosave() {
    if (autosaveTimer_) writeAutosave();
}

void ActivityViewModel::noteSessionEndedCleanly() {
    flushAutosave();
    autosaveDirtyWatch_.reset();
    if (defaults_->boolean(kAutosaveUnsavedKey).value_or(false))
        (void)defaults_->setBoolean(kAutosaveUnsavedKey, false);
}

// The two flags follow the session from the end of set-up on; set-up reads
// them first.
void ActivityViewModel::keepAutosaveFlagsCurrent() {
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    const auto storeDirty = [weak](const bool& dirty) {
        auto self = weak.lock();
        if (!self) return;
        if (self->defaults_->boolean(kAutosaveUnsavedKey).value_or(false) != dirty)
            (void)self->defaults_->setBoolean(kAutosaveUnsavedKey, dirty);
    };
    const auto storeFile = [weak](const std::optional<std::string>& path) {
        auto self = weak.lock();
        if (!self || self->defaults_->string(kAutosaveDocumentKey) == path) return;
        if (path)
            (void)self->defaults_->setString(kAutosaveDocumentKey, *path);
        else
            (void)self->defaults_->remove(kAutosaveDocumentKey);
    };
    autosaveDirtyWatch_ = isDirty_.subscribe(storeDirty);
    autosaveFileWatch_ = currentFileURL_.subscribe(storeFile);
    storeDirty(isDirty_.get());
    storeFile(currentFileURL_.get());
}

void ActivityViewModel::markSelectedTabDirty() {
    if (const auto tab = selectedTab()) tab->setIsDirty(true);
    isDirty_.set(true);
}

}  // namespace qv
