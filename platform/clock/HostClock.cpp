#include "platform/clock/HostClock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::clock {
namespace {

std::atomic<const ClockSource*> gSource{nullptr};

std::mutex& listenerMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::pair<ClockAdvanceListener, void*>>& listeners() {
    static std::vector<std::pair<ClockAdvanceListener, void*>> l;
    return l;
}

HostTime realHostTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<HostTime>(ts.tv_sec) * kTicksPerSecond + static_cast<HostTime>(ts.tv_nsec);
}

double realWallClock() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void notifyAdvance() {
    std::vector<std::pair<ClockAdvanceListener, void*>> copy;
    {
        std::lock_guard lock(listenerMutex());
        copy = listeners();
    }
    for (auto& [fn, ctx] : copy) fn(ctx);
}

}  // namespace

HostTime hostTimeNow() {
    const ClockSource* s = gSource.load(std::memory_order_acquire);
    return s ? s->hostTime() : realHostTime();
}

double mediaTimeNow() { return hostTimeToSeconds(hostTimeNow()); }

double wallClockNow() {
    const ClockSource* s = gSource.load(std::memory_order_acquire);
    return s ? s->wallClock() : realWallClock();
}

double referenceDateNow() { return wallClockNow() - kReferenceDateOffset; }

double bootWallClock() { return wallClockNow() - mediaTimeNow(); }

HostTime secondsToHostTime(double seconds) {
    if (!(seconds > 0.0)) return 0;  // also NaN
    const double ticks = std::round(seconds * 1e9);
    if (ticks >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<HostTime>(ticks);
}

bool isTestClockInstalled() { return gSource.load(std::memory_order_acquire) != nullptr; }

TestClock::TestClock(HostTime start, double wallStart)
    : now_(start), start_(start), wallStart_(wallStart), previous_(gSource.exchange(this)) {}

TestClock::~TestClock() { gSource.store(previous_, std::memory_order_release); }

double TestClock::wallClock() const {
    return wallStart_.load() + hostTimeToSeconds(now_.load() - std::min(now_.load(), start_));
}

void TestClock::advance(HostTime ticks) {
    now_.fetch_add(ticks, std::memory_order_acq_rel);
    notifyAdvance();
}

void TestClock::set(HostTime t) {
    now_.store(t, std::memory_order_release);
    notifyAdvance();
}

void TestClock::setWallClock(double unixSeconds) {
    wallStart_.store(unixSeconds - hostTimeToSeconds(now_.load() - std::min(now_.load(), start_)));
}

void addClockAdvanceListener(ClockAdvanceListener listener, void* context) {
    std::lock_guard lock(listenerMutex());
    listeners().emplace_back(listener, context);
}

void removeClockAdvanceListener(ClockAdvanceListener listener, void* context) {
    std::lock_guard lock(listenerMutex());
    auto& l = listeners();
    l.erase(std::remove(l.begin(), l.end(), std::make_pair(listener, context)), l.end());
}

}  // namespace qv::clock
