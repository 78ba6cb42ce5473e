// ScriptProcessor: the Script tool. It hands every message that reaches the
// node to the user's script (JavaScript or Lua) and forwards, suppresses,
// adds, re-injects or delays messages as the script asks through its host
// functions. AppleScript configurations are kept but cannot run here.
//
// All script work runs on the node's script queue: the engine thread waits
// for each install and each script run; delays fire from the tool timer
// thread and hop to the engine thread to emit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/scripting/ScriptHost.h"
#include "Quorvane/scripting/ScriptQueue.h"

namespace qv {

namespace keys {
class KeyPoster;
}
class JavaScriptEngine;
class LuaBridge;

struct ScriptProcessorConfig {
    std::int64_t language = 0;  // 0 JavaScript, 1 Lua, 2 AppleScript
    std::string scriptSource;
    bool isInstalled = false;  // informational: every import installs again
    bool operator==(const ScriptProcessorConfig&) const = default;
};

struct ScriptProcessorUIState {
    std::string installError;           // "" when there is none
    std::vector<std::string> logLines;  // oldest first, at most 200
    bool operator==(const ScriptProcessorUIState&) const = default;
};

class ScriptProcessor final : public ConfiguredProcessor<ScriptProcessorConfig>,
                              public std::enable_shared_from_this<ScriptProcessor> {
public:
    static constexpr int kInjectLimit = 1024;
    static constexpr std::size_t kLogLimit = 200;
    static constexpr std::int64_t kJavaScript = 0, kLua = 1, kAppleScript = 2;

    // `poster` null: the system's; `timers` null: the process's timer thread.
    explicit ScriptProcessor(std::shared_ptr<keys::KeyPoster> poster = nullptr, ToolTimers* timers = nullptr);
    ~ScriptProcessor() override;

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Drops the engine, pending delays and injects, and the status; the next
    // message installs again.
    void reset() override;

    // The editor's Build: installs the configured script again. Any thread.
    void rebuild();

    // The status shown by the editor.
    ScriptProcessorUIState uiState() const { return uiStateRef.value(); }
    void clearLog();
    // Delays scheduled and neither run nor cancelled.
    std::size_t pendingWorkItemCount();

    // While one lives on a thread, a configuration imported on that thread is
    // installed later on the script installer thread instead of there, so
    // opening a document never waits for its scripts (an onLoad may take its
    // whole time budget). A message that arrives first installs at once, as
    // for a node never installed. Nests.
    class DeferredInstalls {
    public:
        DeferredInstalls();
        ~DeferredInstalls();
        DeferredInstalls(const DeferredInstalls&) = delete;
        DeferredInstalls& operator=(const DeferredInstalls&) = delete;
    };
    // Deferred installs not finished yet, the running one included.
    static std::size_t deferredInstallsPending();
    // Forgets the deferred installs not started and waits for the one that
    // runs (its call is cut at its time budget); the program's end calls it
    // before the script engines' libraries shut down.
    static void dropDeferredInstalls();
    // The program ends: the script calls under way stop at once, and every
    // later one at its first check. Any thread; async-signal-safe.
    static void stopRunningScripts();

    // The process-wide numbers scripts share through globalSet/globalGet.
    // A set is refused (false) for a name longer than kGlobalNameLimit, or a
    // new name once there are kGlobalCountLimit; `madeBytes` gets what a new
    // name costs (0 for a name already there).
    static double globalGet(const std::string& name);
    static bool globalSet(const std::string& name, double value, std::size_t* madeBytes = nullptr);

    // What the host keeps for this node's script (ScriptHostFunctions::keptBytes).
    std::size_t keptBytes() const;

protected:
    Result<ConfigData> encodeConfig(const ScriptProcessorConfig& config) const override;
    Result<ScriptProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    // Script queue only, from here on.
    void installScript(std::int64_t language, const std::string& source);
    void installLua(const std::string& source);
    void installJavaScript(const std::string& source);
    bool runScript(const MIDIEvent& event, ProcessorChain& chain, std::int64_t language);
    void clearRuntime();
    ScriptHostFunctions makeHostFunctions();
    void send(const std::vector<std::uint8_t>& bytes);
    void scheduleDelayedSend(std::int32_t milliseconds, const std::vector<std::uint8_t>& bytes);
    void cancelPendingDelays();
    void sendKey(std::int32_t modifier, std::int32_t keyCode);
    void reportTimeout(const std::string& text);

    // Any thread.
    void runAppleScript();
    void noteInjectOverflow();
    void noteQueueOverflow();
    // Whether `bytes` more may be queued (delay, inject) within the limit;
    // counts them when so. Script queue.
    bool reserveQueued(std::size_t bytes);
    void clearPendingInjects();
    void appendLogLine(const std::string& line);
    void setInstalled(bool installed);
    void setInstallError(const std::string& text);
    void installNow(const ScriptProcessorConfig& config);
    void installLater(const ScriptProcessorConfig& config);

    std::shared_ptr<keys::KeyPoster> poster_;
    ToolTimers& timers_;
    ScriptQueue scriptQueue_;
    AtomicReference<ScriptProcessorUIState> uiStateRef;
    // Raised by every install and reset; delays scheduled earlier never emit.
    std::atomic<std::int64_t> generation_{0};

    // Guarded by the script queue.
    std::unique_ptr<JavaScriptEngine> jsContext_;
    std::unique_ptr<LuaBridge> luaBridge_;
    std::vector<std::vector<std::uint8_t>> pendingInjects_;
    struct PendingWork {
        ToolTimers::TimerId timer;
        std::size_t bytes = 0;
    };
    std::map<std::uint64_t, PendingWork> pendingWorkItems_;
    std::uint64_t nextWorkItem_ = 1;
    ProcessorChain* currentChain_ = nullptr;  // set only while onMessage runs
    std::uint64_t currentTimeStamp_ = 0;
    bool currentIsLast_ = true;
    std::weak_ptr<ProcessorChain> lastChain_;  // weak: the chain owns this processor
    bool shouldBlock_ = false;
    bool didLogInjectOverflow_ = false;
    bool didLogQueueOverflow_ = false;
    // What the host keeps for the script, counted against its memory limit:
    // log lines (any thread), queued messages (script queue), names of the
    // globals it made (script queue).
    std::atomic<std::size_t> logBytes_{0};
    std::atomic<std::size_t> queuedBytes_{0};
    std::atomic<std::size_t> globalBytes_{0};
    std::size_t injectBytes_ = 0;  // the part of queuedBytes_ in pendingInjects_; script queue
    std::optional<std::string> lastErrorMessage_;
    // The generation of a deferred install not run yet (0: none), and
    // whether one ran since the last message.
    std::int64_t deferredGeneration_ = 0;
    bool deferredJustRan_ = false;
};

}  // namespace qv
