// Usage analytics: named events with properties, sent to the two analytics
// clients the application installs, client B first and then client A, with
// the same name and properties. Without clients they go nowhere. A sink may
// also be installed to see every event (tests record with it).
//
// The shipped client (NullAnalyticsClient) keeps its identity and settings in
// memory and sends nothing: Linux builds carry no analytics service.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

class Defaults;

// A property value: text, integer, double or Boolean.
class UsageValue {
public:
    using Storage = std::variant<std::string, std::int64_t, double, bool>;

    UsageValue(std::string text) : value_(std::move(text)) {}
    UsageValue(const char* text) : value_(std::string(text ? text : "")) {}
    UsageValue(std::string_view text) : value_(std::string(text)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) UsageValue(T number) : value_(static_cast<std::int64_t>(number)) {}
    UsageValue(double number) : value_(number) {}
    UsageValue(bool flag) : value_(flag) {}

    const Storage& storage() const { return value_; }
    // The text, or null when the value is not text.
    const std::string* text() const { return std::get_if<std::string>(&value_); }
    bool operator==(const UsageValue&) const = default;

private:
    Storage value_;
};

using UsageProperties = std::map<std::string, UsageValue>;
// Properties of the environment (lists of names) that accompany every later event.
using UsageEnvironmentProperties = std::map<std::string, std::vector<std::string>>;

struct AnalyticsClientSettings {
    std::string key;                  // client A's project token, client B's API key
    std::string endpoint;             // the ingest endpoint
    bool automaticEvents = false;     // A: automatic events; B: application life-cycle capture
    bool captureScreenViews = false;  // B only
    double flushInterval = 0;         // seconds; A only
    bool operator==(const AnalyticsClientSettings&) const = default;
};

// One analytics service. Any thread; every call returns promptly.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void configure(const AnalyticsClientSettings& settings) = 0;
    // Takes the identity and, for client B, sets these user properties with it.
    virtual void identify(const std::string& distinctID, const UsageProperties& userProperties = {}) = 0;
    virtual std::string distinctID() const = 0;
    // Added to every later event.
    virtual void registerSuperProperties(const UsageProperties& properties) = 0;
    virtual void registerEnvironmentProperties(const UsageEnvironmentProperties& properties) { (void)properties; }
    virtual void capture(std::string_view eventName, const UsageProperties& properties) = 0;
    virtual void setUserProperties(const UsageProperties& properties) = 0;
    // Sends what is queued; `completion` runs once when done, on any thread.
    virtual void flush(std::function<void()> completion) = 0;
};

// Sends nothing; remembers what it was told so the identity can be read back.
class NullAnalyticsClient final : public AnalyticsClient {
public:
    void configure(const AnalyticsClientSettings& settings) override;
    void identify(const std::string& distinctID, const UsageProperties& userProperties) override;
    std::string distinctID() const override;
    void registerSuperProperties(const UsageProperties& properties) override;
    void capture(std::string_view eventName, const UsageProperties& properties) override;
    void setUserProperties(const UsageProperties& properties) override;
    void flush(std::function<void()> completion) override;

private:
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

// The keys, tokens and endpoints of the two clients: run-time settings read
// from the standard defaults, never from the sources and never logged. A
// client whose key or endpoint is empty is not made.
struct AnalyticsSettings {
    std::string clientAToken;
    std::string clientAEndpoint;
    std::string clientBAPIKey;
    std::string clientBEndpoint;

    static constexpr const char* kClientATokenKey = "analyticsClientAToken";
    static constexpr const char* kClientAEndpointKey = "analyticsClientAEndpoint";
    static constexpr const char* kClientBAPIKeyKey = "analyticsClientBAPIKey";
    static constexpr const char* kClientBEndpointKey = "analyticsClientBEndpoint";
    static AnalyticsSettings read(const Defaults& defaults);
};

// An observer of every event and environment registration, after the clients.
class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    // Any thread; must return promptly.
    virtual void track(std::string_view eventName, const UsageProperties& properties) = 0;
    // Any thread; replaces the registered value of each property given.
    virtual void registerEnvironmentProperties(const UsageEnvironmentProperties& properties) { (void)properties; }
};

// Installs the process's two clients (either may be null) / its sink (null removes it).
void setUsageAnalyticsClients(std::shared_ptr<AnalyticsClient> clientB, std::shared_ptr<AnalyticsClient> clientA);
void setAnalyticsSink(std::shared_ptr<AnalyticsSink> sink);

// Sends one event: client B captures it, then client A, then the sink sees it.
void trackUsageEvent(std::string_view eventName, const UsageProperties& properties = {});
// Registers environment properties with the clients and the sink.
void registerUsageEnvironmentProperties(const UsageEnvironmentProperties& properties);
// Client B identifies again under its current identity with these user
// properties; client A sets them on its user profile.
void setUsageUserProperties(const UsageProperties& properties);
// Asks client B to flush without waiting, then client A, and waits until A
// reports completion or `timeoutSeconds` have passed, whichever is first.
void flushUsageAnalytics(double timeoutSeconds);

}  // namespace qv
