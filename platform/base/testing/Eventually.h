// Waits for work that another thread or process does (MIDI delivery, a
// socket peer), polling briefly; never for a timed behaviour of our own,
// which tests drive with a TestClock instead.
#pragma once

#include <chrono>
#include <thread>

namespace qv::test_support {

template <typename Predicate>
bool eventually(Predicate predicate, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace qv::test_support
