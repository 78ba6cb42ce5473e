// Usage events: named events with text properties, handed to whatever
// analytics client the application installs. Without one they go nowhere.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using UsageProperties = std::map<std::string, std::string>;
// Properties of the environment (lists of names) that accompany every later event.
using UsageEnvironmentProperties = std::map<std::string, std::vector<std::string>>;

class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    // Any thread; must return promptly.
    virtual void track(std::string_view eventName, const UsageProperties& properties) = 0;
    // Any thread; replaces the registered value of each property given.
    virtual void registerEnvironmentProperties(const UsageEnvironmentProperties& properties) { (void)properties; }
};

// Installs the process's sink (null removes it).
void setAnalyticsSink(std::shared_ptr<AnalyticsSink> sink);
// Sends one event to the installed sink, if any.
void trackUsageEvent(std::string_view eventName, const UsageProperties& properties = {});
// Registers environment properties with the installed sink, if any.
void registerUsageEnvironmentProperties(const UsageEnvironmentProperties& properties);

}  // namespace qv
