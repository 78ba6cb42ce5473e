/*
 * Answers each time query from one of two sources: clock_gettime, or a set of process-wide atomics
 * while a TestClock is installed. Constructing a TestClock saves the current values of those
 * atomics and fills in its own; destroying it puts the saved ones back, so nested clocks must be
 * destroyed in reverse order. Moving a TestClock stores the new host time first and then calls the
 * advance listeners, so a listener that reads the time sees the new value.
 */
#include "platform/clock/HostClock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::clock {
namespace {

// The installed test clock's state (see TestClock).
std::atomic<bool> gTestInstalled{false};
std::atomic<HostTime> gTestNow{0};
std::atomic<HostTime> gTestStart{0};
std::atomic<double> gTestWallStart{0};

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
    // The list is copied and the lock released before any call, so a listener can add or remove
    // listeners without deadlocking on the non-recursive mutex.
    std::vector<std::pair<ClockAdvanceListener, void*>> copy;
    {
        std::lock_guard lock(listenerMutex());
        copy = listeners();
    }
    for (auto& [fn, ctx] : copy) fn(ctx);
}

}  // namespace

double testWallClock() {
    const HostTime now = gTestNow.load(std::memory_order_acquire);
    const HostTime start = gTestStart.load(std::memory_order_acquire);
    // HostTime is unsigned, so a clock set back before its start would wrap; min() makes the
    // elapsed time 0 instead. Start 10 s and now 4 s gives 4 - 4 = 0, and the wall clock stays at
    // its start value.
    return gTestWallStart.load(std::memory_order_acquire) + hostTimeToSeconds(now - std::min(now, start));
}

HostTime hostTimeNow() {
    return gTestInstalled.load(std::memory_order_acquire) ? gTestNow.load(std::memory_order_acquire)
                                                          : realHostTime();
}

double mediaTimeNow() { return hostTimeToSeconds(hostTimeNow()); }

double wallClockNow() { return gTestInstalled.load(std::memory_order_acquire) ? testWallClock() : realWallClock(); }

double referenceDateNow() { return wallClockNow() - kReferenceDateOffset; }

// A TestClock with default arguments gives 1.7e9 - 1.0 = 1,699,999,999.
double bootWallClock() { return wallClockNow() - mediaTimeNow(); }

HostTime secondsToHostTime(double seconds) {
    if (!(seconds > 0.0)) return 0;  // also NaN
    const double ticks = std::round(seconds * 1e9);
    // The literal is 2^64, one more than UINT64_MAX. Converting a double that large to the integer
    // type is undefined, so it has to be caught before the cast.
    if (ticks >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<HostTime>(ticks);
}

bool isTestClockInstalled() { return gTestInstalled.load(std::memory_order_acquire); }

TestClock::TestClock(HostTime start, double wallStart)
    : previous_{gTestInstalled.load(), gTestNow.load(), gTestStart.load(), gTestWallStart.load()} {
    gTestNow.store(start);
    gTestStart.store(start);
    gTestWallStart.store(wallStart);
    // Stored last with release order: a reader that acquires true from this store also sees the
    // three values above.
    gTestInstalled.store(true, std::memory_order_release);
}

TestClock::~TestClock() {
    gTestNow.store(previous_.now);
    gTestStart.store(previous_.start);
    gTestWallStart.store(previous_.wallStart);
    gTestInstalled.store(previous_.installed, std::memory_order_release);
}

HostTime TestClock::hostTime() const { return gTestNow.load(std::memory_order_acquire); }

double TestClock::wallClock() const { return testWallClock(); }

void TestClock::advance(HostTime ticks) {
    gTestNow.fetch_add(ticks, std::memory_order_acq_rel);
    notifyAdvance();
}

void TestClock::set(HostTime t) {
    gTestNow.store(t, std::memory_order_release);
    notifyAdvance();
}

void TestClock::setWallClock(double unixSeconds) {
    const HostTime now = gTestNow.load();
    const HostTime start = gTestStart.load();
    // Solves testWallClock() for its start value. With start 1 s and now 3 s, setting 100 stores
    // 98, and the next read gives 98 + 2 = 100.
    gTestWallStart.store(unixSeconds - hostTimeToSeconds(now - std::min(now, start)));
}

void addClockAdvanceListener(ClockAdvanceListener listener, void* context) {
    std::lock_guard lock(listenerMutex());
    listeners().emplace_back(listener, context);
}

void removeClockAdvanceListener(ClockAdvanceListener listener, void* context) {
    std::lock_guard lock(listenerMutex());
    auto& l = listeners();
    // Drops every equal pair, so a listener added twice with the same context is gone after one
    // call.
    l.erase(std::remove(l.begin(), l.end(), std::make_pair(listener, context)), l.end());
}

}  // namespace qv::clock
