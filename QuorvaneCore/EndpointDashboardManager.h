// EndpointDashboardManager: the observable model behind the live per-endpoint
// dashboard. Turns monitored voice messages into one EndpointChannelState per
// endpoint and channel, keeps the sorted keys offered as tabs, picks the shown
// key, drops keys that fall silent, and paces redraws with a frame timer that
// wakes the registered views only when something changed.
//
// Main thread only; both timers run on the main run loop. Made through create()
// because the timers refer back to the manager weakly.
#pragma once

#include <array>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvaneCore/DashboardKey.h"
#include "QuorvaneCore/EndpointChannelState.h"
#include "QuorvaneCore/EndpointName.h"
#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class VoiceMessage;

class EndpointDashboardManager : public std::enable_shared_from_this<EndpointDashboardManager> {
    struct Token {};

public:
    static constexpr double idleSeconds = 7.0;
    static constexpr double expirySeconds = 10.0;
    static constexpr double expirySweepInterval = 1.0;

    // Which property changed, for observers.
    enum class Property {
        states,
        lastActivityTimes,
        availableKeys,
        activeKey,
        renderTimer,
        renderObservers,
        needsRender,
        renderFPS,
        expiryTimer,
        allowedEndpoints,
        dashboardVisible,
        lowerZone,
        upperZone,
    };

    using StateMap = std::unordered_map<DashboardKey, std::shared_ptr<EndpointChannelState>>;
    using RenderCallback = std::function<void()>;

    static std::shared_ptr<EndpointDashboardManager> create();
    explicit EndpointDashboardManager(Token) {}
    // Cancels both timers, so no tick outlives the manager.
    ~EndpointDashboardManager();
    EndpointDashboardManager(const EndpointDashboardManager&) = delete;
    EndpointDashboardManager& operator=(const EndpointDashboardManager&) = delete;

    // Called with the property after each notifying write.
    [[nodiscard]] Subscription observe(std::function<void(Property)> observer);

    // Folds one message into its key's state; only voice messages with an endpoint name count.
    std::optional<DashboardKey> processMessage(const MessagePtr& message);
    // Ingests each message, then requests a frame when the shown key was touched.
    void processBatch(const std::vector<MessagePtr>& messages);
    // Keeps only the keys of the named endpoints.
    void rebuildEndpoints(const std::vector<std::string>& names);
    // Forgets all keys.
    void reset();
    void requestRender();

    // The shown key: activeKey, else the first available key, else none.
    std::optional<DashboardKey> shownKey() const;
    std::shared_ptr<EndpointChannelState> activeState() const;
    std::string activeDisplayName() const;
    bool hasMultipleKeys() const { return availableKeys_.size() > 1; }
    bool isEmpty() const { return availableKeys_.empty(); }
    std::shared_ptr<EndpointChannelState> state(const DashboardKey& key) const;
    // More than 7 s since the key's last message; false without an activity time.
    bool isExpiring(const DashboardKey& key) const;

    // Stores the callback under owner (replacing an earlier one) and starts the frame timer.
    void addRenderObserver(const void* owner, RenderCallback tick);
    // Removes it; the frame timer stops when no observer is left.
    void removeRenderObserver(const void* owner);
    void startRenderTimer();
    void stopRenderTimer();
    // Replaces any running idle-key timer.
    void startExpiryTimer();
    void stopExpiryTimer();

    const StateMap& states() const { return states_; }
    const std::unordered_map<DashboardKey, clock::HostTime>& lastActivityTimes() const { return lastActivityTimes_; }
    const std::vector<DashboardKey>& availableKeys() const { return availableKeys_; }
    const std::optional<DashboardKey>& activeKey() const { return activeKey_; }
    void setActiveKey(std::optional<DashboardKey> key);
    bool isRenderTimerRunning() const { return renderTimer_.has_value(); }
    bool isExpiryTimerRunning() const { return expiryTimer_.has_value(); }
    std::size_t renderObserverCount() const { return renderObservers_.size(); }
    bool needsRender() const { return needsRender_; }
    void setNeedsRender(bool value);
    double renderFPS() const { return renderFPS_; }
    // Restarts a running frame timer at the new rate. Values that are not finite
    // and positive are ignored: they have no frame interval.
    void setRenderFPS(double fps);
    const std::set<std::string>& allowedEndpoints() const { return allowedEndpoints_; }
    void setAllowedEndpoints(std::set<std::string> names);
    bool dashboardVisible() const { return dashboardVisible_; }
    void setDashboardVisible(bool visible);
    const std::optional<MPEZone>& lowerZone() const { return lowerZone_; }
    void setLowerZone(std::optional<MPEZone> zone);
    const std::optional<MPEZone>& upperZone() const { return upperZone_; }
    void setUpperZone(std::optional<MPEZone> zone);

private:
    template <typename T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { changes_.set(property); }
    // The key, state and activity time of a message, through the last key's
    // entries when it has that key's name handle and channel.
    struct Entry {
        const DashboardKey* key;
        EndpointChannelState* state;
        clock::HostTime* lastActivity;
    };
    // Folds one voice message in; its key as kept in the state map, or null
    // without an endpoint name.
    const DashboardKey* ingest(const VoiceMessage& voice);
    // Forgets the last key's entries; called wherever an entry may go.
    void forgetLastEntry() {
        for (auto& r : recent_) r.name = EndpointName();
    }
    void rebuildAvailableKeys();
    void fallBackActiveKey();
    void setRenderTimer(std::optional<runtime::TimerId> timer);
    void setExpiryTimer(std::optional<runtime::TimerId> timer);
    void renderTick();
    void expireIdleKeys();

    StateMap states_;
    std::unordered_map<DashboardKey, clock::HostTime> lastActivityTimes_;
    std::vector<DashboardKey> availableKeys_;
    std::optional<DashboardKey> activeKey_;
    std::optional<runtime::TimerId> renderTimer_;
    bool renderTimerParked_ = false;  // set but asleep until a frame is asked for
    std::map<const void*, RenderCallback> renderObservers_;
    bool needsRender_ = true;
    double renderFPS_ = 30.0;
    std::optional<runtime::TimerId> expiryTimer_;
    std::set<std::string> allowedEndpoints_;
    bool dashboardVisible_ = true;
    std::optional<MPEZone> lowerZone_;
    std::optional<MPEZone> upperZone_;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::main();
    BasicObservable<Property, true> changes_;
    // A stream comes from few keys in long runs (a message heard at its
    // source and again at a destination, batch by batch): the last few keys'
    // map entries (whose addresses stay while they are in the maps) spare
    // building the key and both lookups.
    struct Recent {
        EndpointName name;
        int channel = 0;
        Entry entry{};
    };
    std::array<Recent, 4> recent_{};
    std::size_t lastRecent_ = 0;  // the one the last message used
    std::size_t nextRecent_ = 0;  // the oldest, replaced next
};

}  // namespace qv
