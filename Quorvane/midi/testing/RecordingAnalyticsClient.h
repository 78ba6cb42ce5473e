// Test helper: an analytics client that writes every call it gets into a
// journal, which two clients may share to show their order. Its flush
// completes at once unless told to hold the completion.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quorvane/midi/UsageAnalytics.h"

namespace qv::testing {

struct AnalyticsCall {
    std::string client;  // the journal name given to the client
    std::string call;    // "configure", "identify", "super", "capture", "user", "flush"
    std::string name;    // the event name or distinct id, when there is one
    UsageProperties properties;
    bool operator==(const AnalyticsCall&) const = default;
};

class AnalyticsJournal {
public:
    void add(AnalyticsCall call) {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(call));
    }
    std::vector<AnalyticsCall> calls() const {
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<AnalyticsCall> calls_;
};

class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    RecordingAnalyticsClient(std::string name, std::shared_ptr<AnalyticsJournal> journal)
        : name_(std::move(name)), journal_(std::move(journal)) {}

    void configure(const AnalyticsClientSettings& settings) override {
        std::lock_guard lock(lock_);
        settings_ = settings;
        journal_->add({name_, "configure", {}, {}});
    }
    void identify(const std::string& distinctID, const UsageProperties& userProperties) override {
        {
            std::lock_guard lock(lock_);
            distinctID_ = distinctID;
        }
        journal_->add({name_, "identify", distinctID, userProperties});
    }
    std::string distinctID() const override {
        std::lock_guard lock(lock_);
        return distinctID_;
    }
    void registerSuperProperties(const UsageProperties& properties) override {
        journal_->add({name_, "super", {}, properties});
    }
    void capture(std::string_view eventName, const UsageProperties& properties) override {
        journal_->add({name_, "capture", std::string(eventName), properties});
    }
    void setUserProperties(const UsageProperties& properties) override {
        journal_->add({name_, "user", {}, properties});
    }
    void flush(std::function<void()> completion) override {
        journal_->add({name_, "flush", {}, {}});
        std::unique_lock lock(lock_);
        if (holdFlush_) {
            held_ = std::move(completion);
            return;
        }
        lock.unlock();
        if (completion) completion();
    }

    // Later flushes keep their completion until completeHeldFlush().
    void holdFlushes() {
        std::lock_guard lock(lock_);
        holdFlush_ = true;
    }
    void completeHeldFlush() {
        std::function<void()> completion;
        {
            std::lock_guard lock(lock_);
            completion = std::move(held_);
            held_ = {};
        }
        if (completion) completion();
    }
    bool hasHeldFlush() const {
        std::lock_guard lock(lock_);
        return static_cast<bool>(held_);
    }
    AnalyticsClientSettings settings() const {
        std::lock_guard lock(lock_);
        return settings_;
    }

private:
    std::string name_;
    std::shared_ptr<AnalyticsJournal> journal_;
    mutable std::mutex lock_;
    AnalyticsClientSettings settings_;
    std::string distinctID_;
    bool holdFlush_ = false;
    std::function<void()> held_;
};

}  // namespace qv::testing
