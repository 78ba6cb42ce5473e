// Construction, launch set-up, tear-down, suspend and resume, the display
// timer and the small read-only properties of the root model.
#include "Quorvane/session/root/ActivityViewModel.h"

#include <algorithm>
#include <mutex>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/DriverInstaller.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/NRPNAssembler.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/systemmap/LoopDiagnostic.h"
#include "Quorvane/systemmap/RunningApplications.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/AppendOnlyLogFile.h"
#include "platform/paths/Paths.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

// Holds the process's current model. The pointer is weak, so the slot never keeps a model alive,
// and the mutex covers both reading and replacing it.
struct CurrentSlot {
    std::mutex lock;
    std::weak_ptr<ActivityViewModel> model;
};

// A function-local static is made on first use, and the language makes that first use thread-safe.
CurrentSlot& currentSlot() {
    static CurrentSlot slot;
    return slot;
}

// Hands back the injected port manager, or builds one from the services. It runs inside the
// constructor's initialiser list, before the body fills in defaults, so unset members are passed
// on as null.
std::shared_ptr<VirtualPortManager> makePorts(const ActivityViewModel::Services& s) {
    if (s.virtualPortManager) return s.virtualPortManager;
    VirtualPortManager::Services ps;
    ps.backend = s.backend;
    ps.standardDefaults = s.defaults;
    ps.mainLoop = s.mainLoop;
    ps.diagnosticLog = s.diagnosticLog;
    return VirtualPortManager::create(std::move(ps));
}

}  // namespace

std::shared_ptr<ActivityViewModel> ActivityViewModel::create() {
    return create(Services{});
}

// The model must be owned by a shared_ptr, because setUp takes weak_from_this for its closures.
// The private Token steers callers here while still letting make_shared reach the constructor.
std::shared_ptr<ActivityViewModel> ActivityViewModel::create(Services services) {
    return std::make_shared<ActivityViewModel>(Token{}, std::move(services));
}

// Members are initialised in declaration order, and services_ comes first because the others read
// it, log() included. Nothing is registered with other objects here: weak_from_this does not work
// yet in a constructor, so that waits for setUp.
ActivityViewModel::ActivityViewModel(Token, Services services)
    : services_(std::move(services)),
      mainLoop_(services_.mainLoop ? services_.mainLoop : runtime::RunLoop::main()),
      defaults_(services_.defaults ? services_.defaults : Defaults::standard()),
      midiManager_(services_.midiManager ? services_.midiManager
                                         : MIDIManager::create(services_.backend, services_.diagnosticLog)),
      modularEngine_(std::make_shared<ModularEngine>()),
      virtualPortManager_(makePorts(services_)),
      fallbackChannelActivity_(ChannelActivityTracker::create(log())),
      fallbackNRPNAssembler_(NRPNAssembler::create(log())),
      fallbackFilter_(MIDIMessageFilter::create()) {
    // Calling an empty std::function throws, so the ones that set-up and later code call without a
    // check get a default here.
    if (!services_.stateFileURL) services_.stateFileURL = [] { return ModularDocument::stateFileURL(); };
    if (!services_.installDriverPlugIn)
        services_.installDriverPlugIn = [] { (void)DriverInstaller().installDriverPlugInIfNeeded(); };
    if (!services_.workstations.installed)
        services_.workstations.installed = [] {
            return LoopDiagnostic::installedDAWNames(RunningApplications::system());
        };
    if (!services_.workstations.running)
        services_.workstations.running = [] { return LoopDiagnostic::runningDAWNames(RunningApplications::system()); };
    if (services_.traceFilePath.empty()) services_.traceFilePath = paths::userLogFile(kTraceFileName);
    // The careful writer refuses links and files of other users at the path.
    traceFile_ = AppendOnlyLogFile::shared(services_.traceFilePath);
}

// Covers a model dropped without tearDown. After tearDown the observer, display and alive ids are
// already empty, so nothing is cancelled twice.
ActivityViewModel::~ActivityViewModel() {
    if (defaultsObserver_) defaults_->removeObserver(*defaultsObserver_);
    if (displayTimer_) mainLoop_->cancelTimer(*displayTimer_);
    if (aliveTimer_) mainLoop_->cancelTimer(*aliveTimer_);
    if (autosaveTimer_) mainLoop_->cancelTimer(*autosaveTimer_);
}

DiagnosticLog& ActivityViewModel::log() const {
    return services_.diagnosticLog ? *services_.diagnosticLog : DiagnosticLog::shared();
}

// Gives null before set-up, after tear-down and once the model is gone. The caller gets a share of
// the ownership, so the model stays alive while it is in use.
std::shared_ptr<ActivityViewModel> ActivityViewModel::current() {
    std::lock_guard lock(currentSlot().lock);
    return currentSlot().model.lock();
}

// --- life cycle --------------------------------------------------------------------

void ActivityViewModel::setUp() {
    // A second call does nothing. The flag goes up before the work starts, so a call made from
    // within set-up returns at once too.
    if (isSetUp_.get()) return;
    isSetUp_.set(true);
    {
        // The lock is held for this assignment only, so code further down can call current()
        // without deadlock.
        std::lock_guard lock(currentSlot().lock);
        currentSlot().model = weak_from_this();
    }
    // The closures below capture this instead of the model: a strong pointer kept by the model's
    // own members would form a cycle and the model would never be destroyed.
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();

    // Defaults observers run on the writing thread; the model lives on the main one.
    defaultsObserver_ = defaults_->addObserver([weak, loop = mainLoop_](const std::string&) {
        // The changed key is ignored: any change to the defaults re-reads the limit. The model is
        // locked only inside the posted step, on the main loop.
        loop->post([weak] {
            if (auto self = weak.lock()) self->applyMaxMessagesSetting();
        });
    });

    // Settings that cannot be written last only this run: the user hears of
    // it once, and again when they are written again.
    defaults_->setWriteStateHandler(
        [weak, loop = mainLoop_, path = defaults_->filePath()](const std::optional<std::string>& failure) {
            // The failure arrives by reference and may be gone by the time the main loop runs
            // this, so the closure takes a copy.
            loop->post([weak, path, failure] {
                auto self = weak.lock();
                if (!self) return;
                self->notice(failure ? "The settings could not be saved to " + path + ": " + *failure +
                                           ". Changes to them last only until Quorvane quits."
                                     : std::string("The settings are saved again."));
            });
        });

    services_.installDriverPlugIn();
    midiManager_->setUp();
    midiManager_->onEndpointsChanged().set([weak] {
        if (auto self = weak.lock()) self->handleEndpointsChanged();
    });
    // The endpoints present now are recorded as the previous ones, after the manager's set-up has
    // filled its lists.
    std::set<std::int32_t> sources, destinations;
    for (const auto& s : midiManager_->sources()) sources.insert(s.uniqueID);
    for (const auto& d : midiManager_->destinations()) destinations.insert(d.uniqueID);
    previousSourceIDs_.set(std::move(sources));
    previousDestinationIDs_.set(std::move(destinations));
    rememberEndpointNames();
    updateEnvironmentProperties();

    // The client reference is read only after midiManager_ has been set up. The handlers follow,
    // before restore and reactivateAll, so that whatever those two raise already reaches the
    // model.
    virtualPortManager_->setClientRef(midiManager_->clientRef().get());
    virtualPortManager_->setMessageHandler([weak](const std::vector<MessagePtr>& messages) {
        if (auto self = weak.lock()) self->routeVirtualInputBatch(messages);
    });
    virtualPortManager_->onOutputRenamed().set([weak](const VirtualPortManager::OutputPtr& output) {
        if (auto self = weak.lock(); self && output)
            self->handleVirtualOutputRenamed(output->uniqueID(), output->name());
    });
    virtualPortManager_->onOutputRemoved().set([weak](const VirtualPortManager::OutputPtr& output) {
        if (auto self = weak.lock(); self && output) self->handleVirtualOutputRemoved(output->uniqueID());
    });
    virtualPortManager_->restore();
    virtualPortManager_->reactivateAll();

    // Every engine made from now on copies this; the hooks hold the ports weakly.
    auto& wiring = DocumentBridge::sharedEngineContext();
    // Must be filled before the launch reopening and createTab below, because an engine made
    // earlier would keep a copy without these hooks.
    wiring.backend = midiManager_->backend();
    wiring.clientRef = midiManager_->clientRef().get();
    wiring.log = services_.diagnosticLog;
    const std::weak_ptr<VirtualPortManager> weakPorts = virtualPortManager_;
    wiring.registerVirtualInput = [weakPorts](const UUID& node, const std::string& key, PacketCallback callback) {
        const auto ports = weakPorts.lock();
        // Once the port manager is gone this answers false, meaning that no input took the
        // callback.
        return ports && registerVirtualInputChain(*ports, node, key, std::move(callback));
    };
    wiring.unregisterVirtualInput = [weakPorts](const UUID& node, const std::string& key) {
        if (const auto ports = weakPorts.lock()) unregisterVirtualInputChain(*ports, node, key);
    };

    // The log may outlive the model; it then gets no snapshot instead of reaching a destroyed
    // object.
    log().setStateSnapshotProvider([weak]() -> std::optional<std::vector<std::uint8_t>> {
        if (auto self = weak.lock()) return self->makeStateSnapshot();
        return std::nullopt;
    });

    const auto& args = services_.arguments;
    // A UI-test run skips the reopening, the heartbeat timers and the monitor refresh. Under a
    // test host only the reopening is skipped.
    const bool uiTesting = std::find(args.begin(), args.end(), "--uitesting") != args.end();
    const bool underTestHost = services_.environment.count("XCTestConfigurationFilePath") > 0;
    if (!underTestHost && !uiTesting) runLaunchReopening(args);

    // Reached when nothing was reopened: a studio tab and an activity tab are made, and the first
    // tab in the list is brought to the front.
    if (tabs().empty()) {
        createTab(true, false);
        createActivityTab(true);
        if (!tabs().empty()) selectTab(tabs().front());
        // Tabs the program made itself are no changes of the user's, so the session starts as
        // unchanged.
        isDirty_.set(false);
    }
    if (modularEngine_->modulars().empty()) {
        // Tabs were restored that hold no studio: keep one current studio anyway.
        currentModular_.set(modularEngine_->addModular("Studio 1"));
    }
    keepAutosaveFlagsCurrent();
    if (!uiTesting) {
        (void)mainLoop_->addTimer(kFirstHeartbeatDelay, 0.0, [weak] {
            if (auto self = weak.lock()) self->sendUsageHeartbeat();
        });
        // The repeating timer first fires a full interval after set-up; the separate shorter timer
        // above gives an early heartbeat before that.
        aliveTimer_ = mainLoop_->addTimer(kHeartbeatInterval, kHeartbeatInterval, [weak] {
            if (auto self = weak.lock()) self->sendUsageHeartbeat();
        });
        refreshTabRuntimes();
    }
}

// Undoes setUp's registrations. The pending autosave is written first, while the session is still
// whole. Each id is reset after its cancellation so that the destructor does not repeat it, and
// clearing the handlers stops the longer-lived managers from calling in.
void ActivityViewModel::tearDown() {
    flushAutosave();
    if (displayTimer_) mainLoop_->cancelTimer(*displayTimer_);
    displayTimer_.reset();
    if (aliveTimer_) mainLoop_->cancelTimer(*aliveTimer_);
    aliveTimer_.reset();
    if (defaultsObserver_) defaults_->removeObserver(*defaultsObserver_);
    defaultsObserver_.reset();
    defaults_->setWriteStateHandler(nullptr);
    midiManager_->onEndpointsChanged().set(nullptr);
    virtualPortManager_->setMessageHandler(nullptr);
    virtualPortManager_->onOutputRemoved().set(nullptr);
    virtualPortManager_->onOutputRenamed().set(nullptr);
    log().clearStateSnapshotProvider();
    // The hasRuntime check matters because runtime() makes one on demand: without it, a tab that
    // never ran would get a runtime just to be stopped.
    for (const auto& tab : activityTabs())
        if (const auto& state = tab->activityState(); state && state->hasRuntime()) state->runtime().stop();
    {
        std::lock_guard lock(currentSlot().lock);
        // Clears the slot only if it still names this model. If another model was set up
        // meanwhile, current() must go on returning that one.
        if (currentSlot().model.lock().get() == this) currentSlot().model.reset();
    }
    // With the flag down, suspendAll and resumeAll do nothing and setUp may run again.
    isSetUp_.set(false);
}

// Quiets the monitors, then the engines, then the ports. The engines get a posted command, so they
// may act on it after this has returned.
void ActivityViewModel::suspendAll() {
    if (!isSetUp_.get()) return;
    for (const auto& tab : activityTabs())
        if (const auto& state = tab->activityState(); state && state->hasRuntime()) state->runtime().stop();
    for (const auto& m : modularEngine_->modulars()) postToEngine(*m, EngineCommand::StopAll{});
    virtualPortManager_->deactivateAll();
}

// Goes the other way round from suspendAll: the virtual ports are active again before the engines
// are told to start and the monitors are refreshed.
void ActivityViewModel::resumeAll() {
    if (!isSetUp_.get()) return;
    virtualPortManager_->reactivateAll();
    for (const auto& m : modularEngine_->modulars()) postToEngine(*m, EngineCommand::StartAll{});
    refreshTabRuntimes();
}

// A studio without an engine has nothing to start or stop, so the command is dropped.
void ActivityViewModel::postToEngine(Modular& modular, EngineCommand command) {
    if (const auto engine = DocumentBridge::engineOf(modular)) engine->post(std::move(command));
}

// A second call keeps the running timer, so there are never two. setUp does not call this itself,
// but tearDown and the destructor both cancel the timer.
void ActivityViewModel::startDisplayTimer() {
    if (displayTimer_) return;
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    // Common modes: the table keeps moving while menus track and windows resize.
    displayTimer_ = mainLoop_->addTimer(
        kDisplayInterval, kDisplayInterval,
        [weak] {
            if (auto self = weak.lock()) self->displayTick();
        },
        runtime::RunLoopMode::common);
}

// Only the selected activity tab is refreshed; with a studio in front, or no tab selected, the
// tick does nothing.
void ActivityViewModel::displayTick() {
    const auto state = selectedActivityState();
    if (!state) return;
    runtimeOf(*state).refreshDisplay(*midiManager_, false);
}

// Turns the stored setting into a usable limit: missing, 0 or -5 gives 1000, 500 stays 500, and
// 5,000,000 is cut to 200,000.
std::int64_t ActivityViewModel::maxMessagesSetting() const {
    const auto stored = defaults_->integer("maxMessages");
    // Zero or fewer would keep nothing; an enormous figure would let the
    // history grow without bound.
    if (!stored || *stored < 1) return kDefaultMaxMessages;
    return std::min(*stored, kMaxMaxMessages);
}

void ActivityViewModel::applyMaxMessagesSetting() {
    const auto value = maxMessagesSetting();
    // Tabs in the background are included, since their histories take up memory as well.
    for (const auto& tab : activityTabs())
        if (const auto& state = tab->activityState()) state->history().setMaxCount(value);
}

// --- read-only properties --------------------------------------------------------------

std::shared_ptr<AppTab> ActivityViewModel::selectedTab() const {
    // The selection is kept as an id, not a pointer, so it may name a tab that has since been
    // closed. The search then finds nothing and the answer is null.
    const auto& id = selectedTabID_.get();
    if (!id) return nullptr;
    for (const auto& tab : tabs())
        if (tab->id() == *id) return tab;
    return nullptr;
}

ActivityViewModel::TabList ActivityViewModel::activityTabs() const {
    // Builds a new list in tab order. It shares ownership of the tabs, so a caller may go through
    // it even while the model's own list changes.
    TabList out;
    for (const auto& tab : tabs())
        if (tab->isActivity()) out.push_back(tab);
    return out;
}

// Looks at the current studio's canvas only. Without a studio, or with one that has no canvas yet,
// there is nothing to undo.
bool ActivityViewModel::canUndo() const {
    const auto& m = currentModular();
    const auto canvas = m ? DocumentBridge::canvasOf(*m) : nullptr;
    return canvas && !canvas->undoManager().undoStack().empty();
}

// Follows the same path as canUndo, but reads the redo stack.
bool ActivityViewModel::canRedo() const {
    const auto& m = currentModular();
    const auto canvas = m ? DocumentBridge::canvasOf(*m) : nullptr;
    return canvas && !canvas->undoManager().redoStack().empty();
}

std::shared_ptr<ActivityTabState> ActivityViewModel::selectedActivityState() const {
    const auto tab = selectedTab();
    return tab ? tab->activityState() : nullptr;
}

ActivityTabRuntime& ActivityViewModel::runtimeOf(ActivityTabState& state) const {
    return state.runtime();
}

// The pointer carries no ownership, and the local share of the state ends on return, so callers
// should use it at once and not store it.
ActivityTabRuntime* ActivityViewModel::selectedActivityRuntime() const {
    const auto state = selectedActivityState();
    return state ? &runtimeOf(*state) : nullptr;
}

std::vector<MessagePtr> ActivityViewModel::displayedMessages() const {
    const auto state = selectedActivityState();
    return state ? state->displayedMessages() : std::vector<MessagePtr>{};
}

// The raw pointers serve as identities and keep no message alive; compare them with messages held
// elsewhere before using what they point to.
std::set<const Message*> ActivityViewModel::selectedMessageIDs() const {
    const auto state = selectedActivityState();
    return state ? state->selectedMessageIDs() : std::set<const Message*>{};
}

}  // namespace qv
