#include "Quorvane/midi/UsageAnalytics.h"

#include <mutex>
#include <utility>

namespace qv {
namespace {

struct SinkSlot {
    std::mutex lock;
    std::shared_ptr<AnalyticsSink> sink;
};

SinkSlot& slot() {
    static SinkSlot s;
    return s;
}

}  // namespace

void setAnalyticsSink(std::shared_ptr<AnalyticsSink> sink) {
    std::lock_guard lock(slot().lock);
    slot().sink = std::move(sink);
}

void trackUsageEvent(std::string_view eventName, const UsageProperties& properties) {
    std::shared_ptr<AnalyticsSink> sink;
    {
        std::lock_guard lock(slot().lock);
        sink = slot().sink;
    }
    // Called unlocked, so a sink may itself send events.
    if (sink) sink->track(eventName, properties);
}

void registerUsageEnvironmentProperties(const UsageEnvironmentProperties& properties) {
    std::shared_ptr<AnalyticsSink> sink;
    {
        std::lock_guard lock(slot().lock);
        sink = slot().sink;
    }
    if (sink) sink->registerEnvironmentProperties(properties);
}

}  // namespace qv
