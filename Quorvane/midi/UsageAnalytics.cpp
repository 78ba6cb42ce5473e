/*
 * Passes usage events and properties to up to two installed clients and an optional sink, which
 * are held in process-wide slots behind one mutex. Each sending function copies the slots with
 * installed() and calls the copies unlocked, so replacing a client during a call leaves that call
 * with the old one, still alive. The null client stores what it is told in its own locked state.
 */
#include "Quorvane/midi/UsageAnalytics.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/defaults/Defaults.h"

namespace qv {
namespace {

struct Slots {
    std::mutex lock;
    std::shared_ptr<AnalyticsClient> clientB;
    std::shared_ptr<AnalyticsClient> clientA;
    std::shared_ptr<AnalyticsSink> sink;
};

Slots& slots() {
    static Slots s;
    return s;
}

struct Installed {
    std::shared_ptr<AnalyticsClient> clientB;
    std::shared_ptr<AnalyticsClient> clientA;
    std::shared_ptr<AnalyticsSink> sink;
};

// Taken under the lock and used unlocked, so a client may itself send events.
Installed installed() {
    std::lock_guard lock(slots().lock);
    return {slots().clientB, slots().clientA, slots().sink};
}

}  // namespace

struct NullAnalyticsClient::State {
    mutable std::mutex lock;
    AnalyticsClientSettings settings;
    std::string distinctID;
    UsageProperties superProperties;
    UsageProperties userProperties;
};

// State is incomplete in the header, so the make_shared call has to stand here, after its
// definition.
std::shared_ptr<NullAnalyticsClient::State> NullAnalyticsClient::makeState() {
    return std::make_shared<State>();
}

void NullAnalyticsClient::configure(const AnalyticsClientSettings& settings) {
    std::lock_guard lock(state_->lock);
    state_->settings = settings;
}

void NullAnalyticsClient::identify(const std::string& distinctID, const UsageProperties& userProperties) {
    std::lock_guard lock(state_->lock);
    state_->distinctID = distinctID;
    // Merges: keys not given keep their earlier values. UsageValue has no default constructor, so
    // operator[] would not compile here.
    for (const auto& [key, value] : userProperties) state_->userProperties.insert_or_assign(key, value);
}

std::string NullAnalyticsClient::distinctID() const {
    std::lock_guard lock(state_->lock);
    return state_->distinctID;
}

void NullAnalyticsClient::registerSuperProperties(const UsageProperties& properties) {
    std::lock_guard lock(state_->lock);
    for (const auto& [key, value] : properties) state_->superProperties.insert_or_assign(key, value);
}

void NullAnalyticsClient::capture(std::string_view, const UsageProperties&) {}

void NullAnalyticsClient::setUserProperties(const UsageProperties& properties) {
    std::lock_guard lock(state_->lock);
    for (const auto& [key, value] : properties) state_->userProperties.insert_or_assign(key, value);
}

void NullAnalyticsClient::flush(std::function<void()> completion) {
    // Nothing is queued, so completion runs on the caller's thread before flush returns. An empty
    // function is allowed.
    if (completion) completion();
}

AnalyticsSettings AnalyticsSettings::read(const Defaults& defaults) {
    // A missing key reads as empty text, so absent and empty settings look the same to the caller.
    const auto text = [&](const char* key) { return defaults.string(key).value_or(""); };
    return {text(kClientATokenKey), text(kClientAEndpointKey), text(kClientBAPIKeyKey), text(kClientBEndpointKey)};
}

void setUsageAnalyticsClients(std::shared_ptr<AnalyticsClient> clientB, std::shared_ptr<AnalyticsClient> clientA) {
    std::lock_guard lock(slots().lock);
    slots().clientB = std::move(clientB);
    slots().clientA = std::move(clientA);
}

void setAnalyticsSink(std::shared_ptr<AnalyticsSink> sink) {
    std::lock_guard lock(slots().lock);
    slots().sink = std::move(sink);
}

void trackUsageEvent(std::string_view eventName, const UsageProperties& properties) {
    const auto to = installed();
    if (to.clientB) to.clientB->capture(eventName, properties);
    if (to.clientA) to.clientA->capture(eventName, properties);
    if (to.sink) to.sink->track(eventName, properties);
}

void registerUsageEnvironmentProperties(const UsageEnvironmentProperties& properties) {
    const auto to = installed();
    if (to.clientB) to.clientB->registerEnvironmentProperties(properties);
    if (to.clientA) to.clientA->registerEnvironmentProperties(properties);
    if (to.sink) to.sink->registerEnvironmentProperties(properties);
}

void setUsageUserProperties(const UsageProperties& properties) {
    const auto to = installed();
    // Reads the identity back from B itself, so the user properties are attached without changing
    // who B is identified as.
    if (to.clientB) to.clientB->identify(to.clientB->distinctID(), properties);
    if (to.clientA) to.clientA->setUserProperties(properties);
}

void flushUsageAnalytics(double timeoutSeconds) {
    const auto to = installed();
    if (to.clientB) to.clientB->flush({});
    if (!to.clientA) return;
    // Shared with the completion, which may run after we stopped waiting.
    struct Done {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
    };
    // The completion holds its own reference, so a call after the timeout still finds a live mutex
    // and flag.
    auto done = std::make_shared<Done>();
    to.clientA->flush([done] {
        {
            std::lock_guard lock(done->lock);
            done->done = true;
        }
        done->signal.notify_all();
    });
    // Zero, negative and NaN timeouts fail the comparison and become 0, which only checks the
    // flag. The cap of one day keeps the conversion to clock ticks from overflowing on huge
    // values.
    const double bounded = timeoutSeconds > 0 ? std::min(timeoutSeconds, 86'400.0) : 0.0;
    std::unique_lock lock(done->lock);
    // The predicate covers a completion that ran inside flush(), before this wait began, and
    // ignores spurious wake-ups.
    done->signal.wait_for(lock, std::chrono::duration<double>(bounded), [&] { return done->done; });
}

}  // namespace qv
