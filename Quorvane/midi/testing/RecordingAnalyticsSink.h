// Test helper: an analytics sink that keeps every event it is sent, and
// installs itself for the lifetime of a scope.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quorvane/midi/UsageAnalytics.h"

namespace qv::testing {

// Owns copies of the name and properties and compares by both, so a test can match whole event
// lists with one equality check.
struct RecordedUsageEvent {
    std::string name;
    UsageProperties properties;
    bool operator==(const RecordedUsageEvent&) const = default;
};

// One mutex guards the three members below it. The readers return copies made under that lock, so
// a test may read while other threads still track.
class RecordingAnalyticsSink final : public AnalyticsSink {
public:
    void track(std::string_view eventName, const UsageProperties& properties) override {
        std::lock_guard lock(lock_);
        // The name arrives as a view, so it is copied into a string that outlives the call.
        events_.push_back({std::string(eventName), properties});
    }
    void registerEnvironmentProperties(const UsageEnvironmentProperties& properties) override {
        std::lock_guard lock(lock_);
        // Merges key by key: a repeated key takes the new value and the others stay. Registering a
        // and b, then b alone, leaves both, with b from the second call.
        for (const auto& [key, value] : properties) environment_[key] = value;
        // Counts calls rather than keys, so registering an empty set still adds one.
        ++environmentRegistrations_;
    }
    std::vector<RecordedUsageEvent> events() const {
        std::lock_guard lock(lock_);
        return events_;
    }
    // The environment properties as last registered.
    UsageEnvironmentProperties environment() const {
        std::lock_guard lock(lock_);
        return environment_;
    }
    int environmentRegistrations() const {
        std::lock_guard lock(lock_);
        return environmentRegistrations_;
    }

private:
    mutable std::mutex lock_;
    std::vector<RecordedUsageEvent> events_;
    UsageEnvironmentProperties environment_;
    int environmentRegistrations_ = 0;
};

// Installs a recording sink; removes it again when destroyed.
class ScopedRecordingAnalytics {
public:
    ScopedRecordingAnalytics() { setAnalyticsSink(sink_); }
    // Passes null and not an earlier sink, since the class keeps no record of what was installed
    // before it.
    ~ScopedRecordingAnalytics() { setAnalyticsSink(nullptr); }
    ScopedRecordingAnalytics(const ScopedRecordingAnalytics&) = delete;
    ScopedRecordingAnalytics& operator=(const ScopedRecordingAnalytics&) = delete;
    std::vector<RecordedUsageEvent> events() const { return sink_->events(); }
    UsageEnvironmentProperties environment() const { return sink_->environment(); }
    int environmentRegistrations() const { return sink_->environmentRegistrations(); }

private:
    std::shared_ptr<RecordingAnalyticsSink> sink_ = std::make_shared<RecordingAnalyticsSink>();
};

}  // namespace qv::testing
