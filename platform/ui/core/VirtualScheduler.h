// A main queue in virtual time, for tests: nothing runs until the test calls
// advance(). advance(s) runs every block due within the next s seconds in
// deadline order (equal deadlines in scheduling order), with now() set to each
// block's deadline while it runs; blocks scheduled meanwhile run too when
// they fall due within the same advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/core/Scheduler.h"

namespace qv::ui {

class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(double start = 0.0) : now_(start) {}

    void post(std::function<void()> fn) override;
    Cancellable after(double seconds, std::function<void()> fn) override;
    Cancellable repeating(double interval, std::function<void()> fn) override;
    double now() const override { return now_; }

    // Moves virtual time forward (negative counts as 0), running what falls due.
    void advance(double seconds);
    // Runs what is due now (posted blocks, zero delays) without moving time.
    void runPending() { advance(0); }
    // Blocks waiting to run, cancelled ones not counted.
    std::size_t pendingCount() const;

private:
    struct Entry {
        double deadline;
        std::uint64_t order;
        double interval;  // 0: one-shot
        Cancellable handle;
        std::shared_ptr<std::function<void()>> fn;
    };
    Cancellable schedule(double delay, double interval, std::function<void()> fn);

    double now_;
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace qv::ui
