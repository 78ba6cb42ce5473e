// The host functions a script engine offers its scripts, as callbacks the
// script tool fills in. Engines call them only from the script queue.
#pragma once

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
    std::function<void(const std::string&, double)> globalSet;
    std::function<void(std::int32_t modifier, std::int32_t keyCode)> sendKey;
};

// Wall time one call into a script (load, onLoad, onMessage) may take before
// the engine stops it, so a runaway loop cannot hang the studio.
inline constexpr std::chrono::milliseconds kScriptCallBudget{1000};
inline constexpr std::string_view kScriptTimeoutMessage =
    "Script stopped: it ran longer than 1 s";

// Memory one script's interpreter or context may hold. A Lua call that would
// pass it fails with Lua's own error; a JavaScript context that passed it is
// stopped with kScriptMemoryMessage.
inline constexpr std::size_t kScriptMemoryLimit = 64u << 20;
inline constexpr std::string_view kScriptMemoryMessage = "Script stopped: it used more than 64 MiB of memory";

}  // namespace qv
