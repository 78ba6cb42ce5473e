// The host functions a script engine offers its scripts, as callbacks the
// script tool fills in. Engines call them only from the script queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ScriptHostFunctions {
    std::function<void(const std::vector<std::uint8_t>&)> send;
    std::function<void()> block;
    std::function<void(const std::vector<std::uint8_t>&)> inject;
    std::function<void(std::int32_t milliseconds, const std::vector<std::uint8_t>&)> delay;
    std::function<void()> flush;
    std::function<void(const std::string&)> log;
    std::function<double()> clock;
    std::function<void(const std::string&)> setLabel;
    std::function<void(const std::string&)> setName;
    std::function<double(const std::string&)> globalGet;
    // False when the value was refused (kGlobalRefusedMessage): the engine
    // raises that as the script's error.
    std::function<bool(const std::string&, double)> globalSet;
    std::function<void(std::int32_t modifier, std::int32_t keyCode)> sendKey;
    // Bytes the host keeps on the script's behalf (its log lines, its queued
    // messages, the names of the globals it made): counted with the engine's
    // own memory against kScriptMemoryLimit. Any thread.
    std::function<std::size_t()> keptBytes;
};

// Wall time one call into a script (load, onLoad, onMessage) may take before
// the engine stops it, so a runaway loop cannot hang the studio.
inline constexpr std::chrono::milliseconds kScriptCallBudget{1000};
inline constexpr std::string_view kScriptTimeoutMessage =
    "Script stopped: it ran longer than 1 s";

// Raised once when the program ends: every script call under way stops at
// its next check (as it would at the end of its budget), and none runs long
// after, so a quit never waits for a script.
inline std::atomic<bool> gScriptsStopping{false};
static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");
inline bool scriptsStopping() {
    return gScriptsStopping.load(std::memory_order_relaxed);
}

// Memory one script's interpreter or context may hold. A Lua call that would
// pass it fails with Lua's own error; a JavaScript context that passed it is
// stopped with kScriptMemoryMessage.
inline constexpr std::size_t kScriptMemoryLimit = 64u << 20;
inline constexpr std::string_view kScriptMemoryMessage = "Script stopped: it used more than 64 MiB of memory";

// What the host keeps for a script is bounded on its own too, well within the
// limit above: a log line keeps its first kScriptLogLineLimit bytes; the
// globals shared by every script are at most kGlobalCountLimit names of at
// most kGlobalNameLimit bytes; the messages one script has queued with
// delay() and inject() hold at most kScriptQueuedBytesLimit.
inline constexpr std::size_t kScriptLogLineLimit = 4096;
inline constexpr std::size_t kGlobalNameLimit = 256;
inline constexpr std::size_t kGlobalCountLimit = 4096;
inline constexpr std::size_t kScriptQueuedBytesLimit = 16u << 20;
inline constexpr std::string_view kGlobalRefusedMessage =
    "globalSet: refused (a global's name has at most 256 bytes, and there are at most 4096 globals)";

}  // namespace qv
