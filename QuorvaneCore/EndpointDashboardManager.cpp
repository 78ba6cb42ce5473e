/*
 * Sorts incoming voice messages into one channel state per endpoint name and channel, and tracks
 * which of those keys is shown, when each last spoke and when observers should redraw. Messages
 * enter through processMessage or processBatch, and both hand them to ingest, which finds or
 * creates the state and stamps its activity time. One repeating timer turns needsRender_ into
 * callbacks, and another drops keys that have been idle too long. Fields are mostly written
 * through assign, so observers hear only of real changes. No lock is taken and the timer paths
 * assert the main thread, so message calls belong on that thread too.
 */
#include "QuorvaneCore/EndpointDashboardManager.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/log/SystemLog.h"

namespace qv {
namespace {

// Converts seconds to host ticks by way of nanoseconds, multiplying before dividing so that less
// is lost to rounding. With a timebase of 125/3, 2 seconds gives 2e9 * 3 / 125 = 48,000,000 ticks.
clock::HostTime dashboardTicksFor(double seconds) {
    const auto tb = clock::timebase();
    return static_cast<std::uint64_t>(seconds * 1e9) * tb.denom / tb.numer;
}

bool isMember(const std::optional<MPEZone>& zone, int channel) {
    return zone && zone->isMemberChannel(channel);
}

bool isMaster(const std::optional<MPEZone>& zone, int channel) {
    return zone && zone->isMasterChannel(channel);
}

}  // namespace

// The timers capture weak_from_this, which yields a usable pointer only when a shared_ptr owns the
// object, so instances have to be made here.
std::shared_ptr<EndpointDashboardManager> EndpointDashboardManager::create() {
    return std::make_shared<EndpointDashboardManager>(Token{});
}

EndpointDashboardManager::~EndpointDashboardManager() {
    // The timer callbacks hold only weak pointers, so a repeating timer left behind would keep
    // firing to no effect.
    if (renderTimer_) loop_->cancelTimer(*renderTimer_);
    if (expiryTimer_) loop_->cancelTimer(*expiryTimer_);
}

// Observers are told which property changed, not its value, and read the new value from the
// manager.
Subscription EndpointDashboardManager::observe(std::function<void(Property)> observer) {
    return changes_.subscribe([observer = std::move(observer)](const Property& p) { observer(p); });
}

// The field is written before the notification, so an observer that reads it back sees the new
// value. An equal value is dropped silently.
template <typename T>
void EndpointDashboardManager::assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

// Returns a copy of the key, because ingest's pointer leads into a map whose entries can later be
// erased. Gives nullopt for a message that is not a voice message or has no endpoint name.
std::optional<DashboardKey> EndpointDashboardManager::processMessage(const MessagePtr& message) {
    const auto* voice = dynamic_cast<const VoiceMessage*>(message.get());
    if (voice == nullptr) return std::nullopt;
    const auto key = ingest(*voice);
    if (!key) return std::nullopt;
    return *key;
}

// Returns the address of the key stored in states_, or null when the message has no endpoint name.
// processBatch relies on that address to tell keys apart without comparing them.
const DashboardKey* EndpointDashboardManager::ingest(const VoiceMessage& voice) {
    const EndpointName name = voice.endpointName();
    if (!name) return nullptr;

    // The low four bits hold the channel, counted from 0: status 0x93 is channel 3.
    const int channel = voice.statusByte() & 0x0F;
    const clock::HostTime now = clock::hostTimeNow();
    const bool member = isMember(lowerZone_, channel) || isMember(upperZone_, channel);
    const bool master = isMaster(lowerZone_, channel) || isMaster(upperZone_, channel);
    // Only a zone's member channels pass their number on; master channels and channels outside
    // both zones pass -1.
    const int sourceChannel = member ? channel : -1;

    const auto fold = [&](const Entry& entry) {
        const auto& data = voice.dataBytes();
        entry.state->processVoice(voice.statusByte(), data[0], data[1], sourceChannel);
        return entry.key;
    };
    // A slot without a name never matches, so unused slots cannot be taken for a hit.
    const auto known = [&](const Recent& r) { return r.name && r.name == name && r.channel == channel; };
    // The slot used last is tried first, so a run of messages from one endpoint and channel skips
    // both the search and the building of a string key.
    std::size_t at = lastRecent_;
    if (!known(recent_[at])) {
        at = static_cast<std::size_t>(std::find_if(recent_.begin(), recent_.end(), known) - recent_.begin());
    }
    if (at == recent_.size()) {
        DashboardKey key{std::string(name.view()), channel};
        // An activity time already present is left as it is here; both paths below then set it to
        // now.
        auto time = lastActivityTimes_.try_emplace(key, now).first;
        auto it = states_.find(key);
        const bool isNew = it == states_.end();
        if (isNew) {
            time->second = now;
            notify(Property::lastActivityTimes);
            auto state = EndpointChannelState::create(key);
            // Uses the zones in force at the key's first message, whereas sourceChannel is worked
            // out afresh for each message.
            state->isMPE = member || master;
            it = states_.emplace(key, std::move(state)).first;
            notify(Property::states);
            // A new member channel takes over as the active key even if another is active. Other
            // new keys become active only when there is none, after the key list has been rebuilt.
            if (member) assign(activeKey_, std::optional<DashboardKey>(key), Property::activeKey);
            rebuildAvailableKeys();
            if (!activeKey_) assign(activeKey_, std::optional<DashboardKey>(key), Property::activeKey);
            setNeedsRender(true);
        }
        // Slots are reused in turn, so a full cache overwrites the one filled longest ago.
        at = nextRecent_;
        nextRecent_ = (nextRecent_ + 1) % recent_.size();
        // The slot points straight at the elements of both maps, so it must be forgotten whenever
        // either map loses entries.
        recent_[at] = {name, channel, {&it->first, it->second.get(), &time->second}};
        lastRecent_ = at;
        // A new key's activity time was set, and said, before its state was made.
        if (isNew) return fold(recent_[at].entry);
    }
    lastRecent_ = at;
    const Entry& entry = recent_[at].entry;
    *entry.lastActivity = now;
    notify(Property::lastActivityTimes);
    return fold(entry);
}

// Every message is folded in even while the dashboard is hidden; only the detection flush and the
// redraw request are skipped then. They also happen only if the batch touched the shown key.
void EndpointDashboardManager::processBatch(const std::vector<MessagePtr>& messages) {
    // The keys touched, each once (a batch touches few, in runs).
    std::vector<const DashboardKey*> touched;
    for (const auto& message : messages) {
        const auto* voice = dynamic_cast<const VoiceMessage*>(message.get());
        if (voice == nullptr) continue;
        const DashboardKey* key = ingest(*voice);
        if (key && std::find(touched.begin(), touched.end(), key) == touched.end()) touched.push_back(key);
    }
    if (!dashboardVisible_) return;
    const auto shown = shownKey();
    if (!shown) return;
    // The touched keys are the map's own: the shown key's entry is found
    // once and told apart by its address, without comparing names.
    const auto it = states_.find(*shown);
    if (it == states_.end() || std::find(touched.begin(), touched.end(), &it->first) == touched.end()) return;
    it->second->flushDetection();
    setNeedsRender(true);
}

void EndpointDashboardManager::rebuildEndpoints(const std::vector<std::string>& names) {
    // Cached entries point into the maps, so they are forgotten before anything is erased.
    forgetLastEntry();
    // Has to come before the erasures, whose predicates read allowedEndpoints_. An empty list
    // therefore removes every key.
    setAllowedEndpoints(std::set<std::string>(names.begin(), names.end()));
    const bool removed = std::erase_if(states_, [this](const auto& entry) {
                             return !allowedEndpoints_.contains(entry.first.endpointName);
                         }) > 0;
    const bool removedTimes = std::erase_if(lastActivityTimes_, [this](const auto& entry) {
                                  return !allowedEndpoints_.contains(entry.first.endpointName);
                              }) > 0;
    // Observers are told only after both maps are pruned, so none of them sees a state gone while
    // its time remains.
    if (removed) notify(Property::states);
    if (removedTimes) notify(Property::lastActivityTimes);
    rebuildAvailableKeys();
    fallBackActiveKey();
    setNeedsRender(true);
}

// Clears the keys and what hangs on them, but leaves zones, allowed endpoints, observers and
// timers as they were.
void EndpointDashboardManager::reset() {
    forgetLastEntry();
    states_.clear();
    notify(Property::states);
    lastActivityTimes_.clear();
    notify(Property::lastActivityTimes);
    assign(availableKeys_, std::vector<DashboardKey>{}, Property::availableKeys);
    assign(activeKey_, std::optional<DashboardKey>{}, Property::activeKey);
    setNeedsRender(true);
}

void EndpointDashboardManager::requestRender() {
    setNeedsRender(true);
}

// The active key wins even if it has no state, in which case activeState returns null. Without
// one, the first key in sorted order is shown.
std::optional<DashboardKey> EndpointDashboardManager::shownKey() const {
    if (activeKey_) return activeKey_;
    if (!availableKeys_.empty()) return availableKeys_.front();
    return std::nullopt;
}

std::shared_ptr<EndpointChannelState> EndpointDashboardManager::activeState() const {
    const auto key = shownKey();
    return key ? state(*key) : nullptr;
}

std::string EndpointDashboardManager::activeDisplayName() const {
    const auto key = shownKey();
    return key ? key->displayLabel() : std::string();
}

std::shared_ptr<EndpointChannelState> EndpointDashboardManager::state(const DashboardKey& key) const {
    const auto it = states_.find(key);
    return it == states_.end() ? nullptr : it->second;
}

bool EndpointDashboardManager::isExpiring(const DashboardKey& key) const {
    const auto it = lastActivityTimes_.find(key);
    if (it == lastActivityTimes_.end()) return false;
    const clock::HostTime now = clock::hostTimeNow();
    // The first test keeps the subtraction from going below zero when the stored time is later
    // than now.
    return now > it->second && now - it->second > dashboardTicksFor(idleSeconds);
}

void EndpointDashboardManager::addRenderObserver(const void* owner, RenderCallback tick) {
    // An owner has one callback, so adding again under the same pointer replaces it.
    renderObservers_[owner] = std::move(tick);
    notify(Property::renderObservers);
    startRenderTimer();
}

void EndpointDashboardManager::removeRenderObserver(const void* owner) {
    if (renderObservers_.erase(owner) > 0) notify(Property::renderObservers);
    if (renderObservers_.empty()) stopRenderTimer();
}

void EndpointDashboardManager::startRenderTimer() {
    // Does nothing while a timer exists, so each added observer can call it without creating a
    // second one.
    if (renderTimer_ || renderObservers_.empty()) return;
    const double interval = 1.0 / renderFPS_;
    std::weak_ptr<EndpointDashboardManager> weak = weak_from_this();
    setRenderTimer(loop_->addTimer(
        interval, interval,
        [weak] {
            if (auto self = weak.lock()) self->renderTick();
        },
        runtime::RunLoopMode::common));
}

void EndpointDashboardManager::stopRenderTimer() {
    if (renderTimer_) loop_->cancelTimer(*renderTimer_);
    renderTimerParked_ = false;
    setRenderTimer(std::nullopt);
}

void EndpointDashboardManager::startExpiryTimer() {
    // The old timer is cancelled first, so repeated calls leave one sweep running and restart its
    // interval.
    if (expiryTimer_) loop_->cancelTimer(*expiryTimer_);
    std::weak_ptr<EndpointDashboardManager> weak = weak_from_this();
    setExpiryTimer(loop_->addTimer(
        expirySweepInterval, expirySweepInterval,
        [weak] {
            if (auto self = weak.lock()) self->expireIdleKeys();
        },
        runtime::RunLoopMode::common));
}

void EndpointDashboardManager::stopExpiryTimer() {
    if (expiryTimer_) loop_->cancelTimer(*expiryTimer_);
    setExpiryTimer(std::nullopt);
}

void EndpointDashboardManager::setActiveKey(std::optional<DashboardKey> key) {
    assign(activeKey_, std::move(key), Property::activeKey);
}

void EndpointDashboardManager::setNeedsRender(bool value) {
    assign(needsRender_, value, Property::needsRender);
    // Depends on the value asked for, not on a change, so any request for a frame wakes a parked
    // timer.
    if (value && renderTimerParked_ && renderTimer_) {
        renderTimerParked_ = false;
        loop_->resumeTimer(*renderTimer_);
    }
}

void EndpointDashboardManager::setRenderFPS(double fps) {
    // Rejects NaN, infinities, zero and negatives, since the interval is 1 / fps. At 50 fps it is
    // 0.02 seconds.
    if (!std::isfinite(fps) || fps <= 0.0 || fps == renderFPS_) return;
    renderFPS_ = fps;
    notify(Property::renderFPS);
    if (renderTimer_) {
        // The interval is fixed when the timer is added, and startRenderTimer refuses to run while
        // one exists, so the old timer must be stopped first.
        stopRenderTimer();
        startRenderTimer();
    }
}

void EndpointDashboardManager::setAllowedEndpoints(std::set<std::string> names) {
    assign(allowedEndpoints_, std::move(names), Property::allowedEndpoints);
}

void EndpointDashboardManager::setDashboardVisible(bool visible) {
    assign(dashboardVisible_, visible, Property::dashboardVisible);
}

void EndpointDashboardManager::setLowerZone(std::optional<MPEZone> zone) {
    assign(lowerZone_, std::move(zone), Property::lowerZone);
}

void EndpointDashboardManager::setUpperZone(std::optional<MPEZone> zone) {
    assign(upperZone_, std::move(zone), Property::upperZone);
}

void EndpointDashboardManager::rebuildAvailableKeys() {
    std::vector<DashboardKey> keys;
    keys.reserve(states_.size());
    for (const auto& [key, state] : states_) keys.push_back(key);
    // Sorting makes the front key, which shownKey and fallBackActiveKey pick, independent of the
    // map's order.
    std::sort(keys.begin(), keys.end());
    assign(availableKeys_, std::move(keys), Property::availableKeys);
}

// Replaces an active key whose state is gone with the first available key, or with none. Call it
// after rebuildAvailableKeys, or it may choose a key that was just removed.
void EndpointDashboardManager::fallBackActiveKey() {
    if (!activeKey_ || states_.contains(*activeKey_)) return;
    std::optional<DashboardKey> next;
    if (!availableKeys_.empty()) next = availableKeys_.front();
    assign(activeKey_, std::move(next), Property::activeKey);
}

void EndpointDashboardManager::setRenderTimer(std::optional<runtime::TimerId> timer) {
    assign(renderTimer_, timer, Property::renderTimer);
}

void EndpointDashboardManager::setExpiryTimer(std::optional<runtime::TimerId> timer) {
    assign(expiryTimer_, timer, Property::expiryTimer);
}

void EndpointDashboardManager::renderTick() {
    assert(runtime::RunLoop::isMainThread());
    // needsRender_ stays set while the window is covered, so the pending frame is drawn on the
    // first tick after it is uncovered.
    if (RenderGate::isMainWindowOccluded.load()) return;
    if (!needsRender_) {
        // Nothing asked for a frame: the timer sleeps until something does,
        // and then keeps its pace, so a dashboard at rest costs no wake-ups.
        if (renderTimer_) loop_->setTimerDeadline(*renderTimer_, std::nullopt);
        renderTimerParked_ = true;
        return;
    }
    // Cleared before the callbacks run, so a request made while drawing survives until the next
    // tick.
    setNeedsRender(false);
    // A view may add or remove observers while drawing: call a copy.
    std::vector<RenderCallback> callbacks;
    callbacks.reserve(renderObservers_.size());
    for (const auto& [owner, callback] : renderObservers_) callbacks.push_back(callback);
    for (const auto& callback : callbacks) {
        if (callback) callback();
    }
}

void EndpointDashboardManager::expireIdleKeys() {
    assert(runtime::RunLoop::isMainThread());
    const clock::HostTime now = clock::hostTimeNow();
    const clock::HostTime limit = dashboardTicksFor(expirySeconds);
    bool removed = false;
    const std::vector<DashboardKey> keys = availableKeys_;
    for (const auto& key : keys) {
        const auto it = lastActivityTimes_.find(key);
        if (it == lastActivityTimes_.end()) continue;
        // A key idle for exactly the limit stays. The first test also spares keys stamped later
        // than now, for which the difference would go below zero.
        if (now <= it->second || now - it->second <= limit) continue;
        states_.erase(key);
        lastActivityTimes_.erase(it);
        removed = true;
    }
    if (!removed) return;
    // Comes before the notifications, so an observer that feeds in a message cannot reach an
    // erased entry through the cache.
    forgetLastEntry();
    notify(Property::states);
    notify(Property::lastActivityTimes);
    rebuildAvailableKeys();
    fallBackActiveKey();
    setNeedsRender(true);
    static const SystemLog log("com.velmorra.quorvane.core", "Dashboard");
    log.debug("[EXPIRY] removed keys, now=" + std::to_string(availableKeys_.size()));
}

}  // namespace qv
