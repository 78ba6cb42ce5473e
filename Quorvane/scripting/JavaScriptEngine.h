// One JavaScript context of a Script node: the host functions bound as
// globals, the script evaluated, onLoad and onMessage called. Not thread-safe:
// the script tool uses it from its script queue, one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Quorvane/scripting/ScriptHost.h"
#include "platform/clock/HostClock.h"

namespace qv {

class JavaScriptEngine {
public:
    // Called with the description of every exception the context raises
    // (during install and in later onMessage calls), with
    // kScriptTimeoutMessage when a call ran past kScriptCallBudget, and once
    // with kScriptMemoryMessage when the heap passed kScriptMemoryLimit.
    using ExceptionHandler = std::function<void(const std::string& description)>;

    struct InstallOutcome {
        std::unique_ptr<JavaScriptEngine> engine;  // null when the install failed
        bool installed = false;                    // false also when onLoad threw
        std::string installError;                  // "" unless the install or onLoad failed
    };

    // The clock the call budget is measured on, in host ticks. Empty: the
    // host clock, wall time (a TestClock moves it in tests).
    using TimeLimitClock = std::function<clock::HostTime()>;

    // Creates a context, binds `host`, evaluates "var store = {};" and the
    // source, then calls onLoad.
    static InstallOutcome install(const std::string& source, ScriptHostFunctions host, ExceptionHandler onException,
                                  TimeLimitClock timeLimitClock = {});

    ~JavaScriptEngine();
    JavaScriptEngine(const JavaScriptEngine&) = delete;
    JavaScriptEngine& operator=(const JavaScriptEngine&) = delete;

    // Calls the global onMessage with the message object built from the
    // bytes; does nothing without bytes or without an onMessage function,
    // and nothing once the context is stopped.
    void callOnMessage(const std::uint8_t* bytes, std::size_t count);
    // The heap passed kScriptMemoryLimit: the call that found it was stopped
    // (reported as kScriptMemoryMessage), the context is freed and no script
    // code runs again. The engine offers no cap of its own: the heap is read
    // while calls run and after each, whenever it was collected since.
    bool isStopped() const;

private:
    struct Impl;
    explicit JavaScriptEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int depth_ = 0;  // calls of this engine under way
};

}  // namespace qv
