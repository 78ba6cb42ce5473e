// The step position the note sequencer and the CC sequencer count on the
// incoming MIDI clock, and the transport messages every clock-stepped tool
// answers. Light on purpose: the tools' headers include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace qv::steptools {

enum class Transport : std::uint8_t { start, resume, stop };

// Clock ticks a step lasts, by division 0..3.
inline constexpr std::int64_t kTicksPerStep[] = {24, 12, 6, 3};

// Steps in the loop: the stored length limited to 1..maxSteps.
inline std::int64_t loopLength(std::int64_t length, std::int64_t maxSteps) {
    return std::clamp<std::int64_t>(length, 1, maxSteps);
}

// Counted only while running and armed: a tick that finds `tickCount` at 0
// takes a step at once, and every further step comes ticks-per-step ticks
// after the previous one.
struct StepClock {
    std::int64_t stepIndex = 0;  // the step the next step-taking tick plays
    std::int64_t tickCount = 0;  // 0: the next counted tick takes a step
    bool isRunning = false;

    // One tick; the step it takes, within the loop, if it takes one.
    std::optional<std::int64_t> tick(bool armed, std::int64_t ticksPerStep, std::int64_t length) {
        if (!isRunning || !armed) return std::nullopt;
        if (tickCount != 0) {
            tickCount = (tickCount + 1) % ticksPerStep;
            return std::nullopt;
        }
        const std::int64_t s = std::clamp<std::int64_t>(stepIndex, 0, length - 1);
        stepIndex = (s + 1) % length;
        tickCount = 1;
        return s;
    }
    void rewind() { stepIndex = tickCount = 0; }
    // Halted: the next counted tick takes a step at once.
    void halt() {
        isRunning = false;
        tickCount = 0;
    }
};

}  // namespace qv::steptools
