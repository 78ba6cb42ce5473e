/*
 * Keeps the helper's status items, MIDI connections and login item in step with the settings and
 * the devices present. Launch, a settings notification and a device change all lead to
 * rebuildStatusItems(), which drops everything and builds it anew from the current settings and
 * endpoints. Device states alone outlive a rebuild. Callbacks hold weak pointers, so one that
 * comes after the delegate is gone does nothing.
 */
#include "kestrul/ui/AppDelegate.h"

#include <algorithm>
#include <set>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSLiveMIDIState.h"
#include "kestrul/core/KSMIDIEngine.h"
#include "kestrul/core/KSSettings.h"
#include "kestrul/core/KSWorkspace.h"
#include "platform/apps/LoginItem.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runtime/RunLoop.h"

namespace qv::kestrul {

std::shared_ptr<AppDelegate> AppDelegate::create(Services services) {
    // The object must be owned by a shared_ptr from the start, because weak_from_this() gives the
    // callbacks an empty pointer otherwise.
    return std::make_shared<AppDelegate>(Token{}, std::move(services));
}

AppDelegate::AppDelegate(Token, Services services)
    : liveMIDIState_(KSLiveMIDIState::create()), services_(std::move(services)) {}

AppDelegate::~AppDelegate() {
    if (settingsObserver_ && services_.center) services_.center->removeObserver(*settingsObserver_);
}

void AppDelegate::applicationDidFinishLaunching() {
    syncLoginItem(services_.settings.launchAtLoginEnabled());
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    if (services_.center) {
        settingsObserver_ = services_.center->addObserver(kSettingsChangedNotification, runtime::RunLoop::main(),
                                                          [weak](const notify::DistributedNotification&) {
                                                              if (auto d = weak.lock()) d->externalSettingsChanged();
                                                          });
    }
    auto& engine = *services_.engine;
    engine.start();
    engine.setLiveState(liveMIDIState_);
    // Installed after start(), so devices found before this point are covered by the explicit
    // rebuild that ends the launch.
    engine.setOnDevicesChanged([weak] {
        if (auto d = weak.lock()) d->rebuildStatusItems();
    });
    rebuildStatusItems();
}

void AppDelegate::syncLoginItem(bool wanted) {
    auto* item = services_.loginItem;
    if (!item) return;
    // The actual state is asked for each time, so a repeated sync with an unchanged setting
    // registers or unregisters nothing.
    const bool enabled = item->isEnabled();
    // Failures are ignored until the next sync, as the shell ignores them all.
    if (wanted && !enabled) (void)item->registerItem();
    if (!wanted && enabled) (void)item->unregisterItem();
}

void AppDelegate::externalSettingsChanged() {
    // The suite is reread at once, while the work that depends on it is queued on the main queue
    // and therefore sees the new values.
    services_.settings.synchronize();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    services_.controller.mainQueue.post([weak] {
        auto d = weak.lock();
        if (!d) return;
        d->syncLoginItem(d->services_.settings.launchAtLoginEnabled());
        d->rebuildStatusItems();
    });
}

// States are created on first use and nothing here removes them, so a device that vanishes and
// returns keeps its state. The "in:" and "out:" prefixes in the keys separate a source from a
// destination of the same name.
std::shared_ptr<KSDeviceState> AppDelegate::stateFor(const std::string& key, const std::string& name) {
    auto& state = deviceStates_[key];
    if (!state) state = KSDeviceState::create(name);
    return state;
}

void AppDelegate::rebuildStatusItems() {
    ++rebuilds_;
    for (auto& controller : controllers_) controller->teardown();
    controllers_.clear();
    auto& engine = *services_.engine;
    // All connections go, including those still wanted: the loop below makes each of them again,
    // which also picks up new endpoint references.
    engine.disconnectAll();

    const auto& settings = services_.settings;
    const auto watched = settings.watchedSources();
    const auto live = settings.liveSources();
    const auto destinations = settings.watchedDestinations();
    const std::set<std::string> W(watched.begin(), watched.end());
    const std::set<std::string> L(live.begin(), live.end());

    const auto sources = endpointsByName(engine.sources());
    std::set<std::string> K = W;
    K.insert(L.begin(), L.end());  // a set: sorted ascending by string order
    bool anyLive = false;
    std::vector<StatusItemController::Entry> entries;
    for (const auto& n : K) {
        const std::string key = "in:" + n;
        auto state = stateFor(key, n);
        const bool isWatched = W.contains(n);
        // With Keys watched, Keys and Pads live, and only Pads present, Keys becomes an absent
        // entry, while Pads is connected and marked live without an entry of its own. A live
        // source that is absent and not watched leaves no trace but its state.
        if (auto it = sources.find(n); it != sources.end()) {
            engine.connect(it->second, state);
            if (L.contains(n)) {
                engine.markLive(it->second.endpointRef);
                anyLive = true;
            }
            if (isWatched) entries.push_back({state, key, true});
        } else if (isWatched) {
            entries.push_back({state, key, false});
        }
    }
    liveMIDIState_->setConnected(anyLive);

    const auto dests = endpointsByName(engine.destinations());
    for (const auto& n : std::set<std::string>(destinations.begin(), destinations.end())) {
        const std::string key = "out:" + n;
        // Destinations are not connected; the flag just tells whether one of that name is present.
        entries.push_back({stateFor(key, n), key, dests.contains(n)});
    }

    // A live source with no watched device still needs a controller, which then starts with an
    // empty entry list. One controller serves all entries.
    if (entries.empty() && !anyLive) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    controllers_.push_back(StatusItemController::create(
        std::move(entries), liveMIDIState_,
        [weak] {
            if (auto d = weak.lock()) d->openMainApplicationSettings();
        },
        services_.controller));
}

void AppDelegate::postOpenSettingsAndActivate() {
    auto& workspace = services_.controller.workspace;
    workspace.post(kOpenSettingsNotification);
    // The request is posted in any case, but the application may have quit or not be up yet when a
    // delayed call gets here, so activation is conditional.
    if (workspace.isMainApplicationRunning()) workspace.activateMainApplication();
}

void AppDelegate::openMainApplicationSettings() {
    auto& workspace = services_.controller.workspace;
    if (workspace.isMainApplicationRunning()) {
        workspace.post(kOpenSettingsNotification);
        workspace.activateMainApplication();
        return;
    }
    // After a failed launch nobody would hear the repeated requests, so none are scheduled.
    if (!workspace.launchMainApplication()) return;
    // The freshly started application listens only once it is up: ask again.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // All the timers are set now, so each delay counts from the launch and not from the request
    // before it.
    for (double delay : kSettingsRequestDelays) {
        (void)services_.controller.mainQueue.after(delay, [weak] {
            if (auto d = weak.lock()) d->postOpenSettingsAndActivate();
        });
    }
}

void AppDelegate::applicationWillTerminate() {
    if (settingsObserver_ && services_.center) services_.center->removeObserver(*settingsObserver_);
    // Cleared so that the destructor does not remove the same observer again.
    settingsObserver_.reset();
    for (auto& controller : controllers_) controller->teardown();
    services_.engine->disconnectAll();
}

}  // namespace qv::kestrul
