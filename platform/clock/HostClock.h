// The one host clock of the process. MIDI time stamps, engine events and
// display messages are compared with each other, so everything reads time here.
// Host ticks are nanoseconds of CLOCK_MONOTONIC (timebase 1/1).
//
// Tests replace the clock with a TestClock, which only moves when advanced, so
// no test sleeps to observe a timed behaviour.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::clock {

using HostTime = std::uint64_t;

inline constexpr std::uint64_t kTicksPerSecond = 1'000'000'000ULL;
// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference
// date that stored time stamps count from.
inline constexpr double kReferenceDateOffset = 978'307'200.0;

// Ticks per nanosecond as numerator/denominator; always 1/1 here.
struct Timebase {
    std::uint32_t numer = 1;
    std::uint32_t denom = 1;
};
inline constexpr Timebase timebase() { return {}; }

HostTime hostTimeNow();
// Seconds on the host clock (the media clock).
double mediaTimeNow();
// Seconds since the Unix epoch.
double wallClockNow();
// Seconds since 2001-01-01 (Unix time - 978,307,200).
double referenceDateNow();
// Wall-clock seconds (Unix) at which the host clock read zero.
double bootWallClock();

constexpr double hostTimeToSeconds(HostTime t) { return static_cast<double>(t) / 1e9; }
// Negative, NaN and huge inputs saturate instead of overflowing.
HostTime secondsToHostTime(double seconds);
constexpr std::uint64_t hostTimeToNanos(HostTime t) { return t; }
constexpr HostTime nanosToHostTime(std::uint64_t ns) { return ns; }

// A clock that tests move by hand. Installing it redirects every reader of
// this header, on every thread, until it is destroyed. Its state lives in
// process-wide atomics, so a thread that still reads the time while a test's
// clock goes away reads a valid value, never a destroyed object.
class TestClock {
public:
    explicit TestClock(HostTime start = 1'000'000'000ULL, double wallStart = 1.7e9);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    HostTime hostTime() const;
    double wallClock() const;

    void advance(HostTime ticks);
    void advanceSeconds(double seconds) { advance(secondsToHostTime(seconds)); }
    // Time moving backwards is allowed: some behaviours must cope with it.
    void set(HostTime t);
    void setWallClock(double unixSeconds);

private:
    struct Saved {
        bool installed;
        HostTime now;
        HostTime start;
        double wallStart;
    };
    Saved previous_;
};

// Listeners called (on the advancing thread) after a TestClock moves; the
// virtual-time run loops use this to fire their due timers.
using ClockAdvanceListener = void (*)(void* context);
void addClockAdvanceListener(ClockAdvanceListener listener, void* context);
void removeClockAdvanceListener(ClockAdvanceListener listener, void* context);

// True while a TestClock is installed.
bool isTestClockInstalled();

}  // namespace qv::clock
