// LuaBridge: one Lua 5.4 interpreter for one Script node whose language is
// Lua. It loads the user's script, offers the host functions as Lua globals
// and calls the script's onLoad and onMessage. What the script asks for goes
// to the callbacks in `host`; the bridge knows nothing of chains or threads.
//
// Scripts arrive inside documents and shared patches and run when opened, so
// the interpreter is sandboxed: no io, package or debug, an os holding only
// clock, time, date and difftime, no dofile or loadfile, and text chunks only
// (no bytecode). Every call into the script stops after kScriptCallBudget
// and may not grow the interpreter past kScriptMemoryLimit.
//
// Not thread-safe: the Script tool calls it from its script queue only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Quorvane/scripting/ScriptHost.h"
#include "platform/clock/HostClock.h"

struct lua_State;

namespace qv {

class LuaBridge {
public:
    LuaBridge() = default;
    ~LuaBridge();
    LuaBridge(const LuaBridge&) = delete;
    LuaBridge& operator=(const LuaBridge&) = delete;

    // Set before loading; an unset callback makes its function do nothing.
    ScriptHostFunctions host;
    // Called with kScriptTimeoutMessage when a call ran past the budget (the
    // load, onLoad or onMessage); the bridge logs nothing else for it.
    std::function<void(const std::string&)> timeoutCallback;

    // Closes any earlier state, then creates a new one and runs the source in
    // it. False with the reason in `error` when the state cannot be made, the
    // source does not compile, or running it fails.
    bool loadScript(const std::string& source, std::string& error);
    // Calls the global onLoad, when there is one; its errors are discarded.
    void callOnLoad();
    // Calls the global onMessage with the message table of the bytes; errors
    // go to the log callback as "[Lua error] <text>".
    void processMessage(const std::uint8_t* bytes, std::int32_t count);

    bool isLoaded() const { return state_ != nullptr; }

private:
    friend struct LuaBridgeAccess;
    enum class CallOutcome { ok, error, timedOut };
    void close();
    // Runs the function on top of the stack, with `nargs` arguments above it,
    // on a fresh coroutine under the call budget. On error the message is
    // in `errorText` when it converts to text.
    CallOutcome runProtected(int nargs, std::optional<std::string>& errorText);

    lua_State* state_ = nullptr;
    std::size_t memoryUsed_ = 0;
    bool limitMemory_ = false;
    clock::HostTime deadline_ = 0;
    bool timedOut_ = false;
};

}  // namespace qv
