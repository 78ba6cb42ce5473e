/*
 * Runs each incoming message through the node's script and emits what the script leaves, adds or
 * delays. process() makes sure an engine is installed, then works through a stack of messages,
 * calling runScript() on the script queue and emitting from the calling thread. During a run the
 * engine calls back through makeHostFunctions(), whose callbacks leave their results in members
 * that process() reads once the run is over. An install, now or deferred to the Installer thread,
 * first drops the old engine and its queued messages. Installs and resets raise generation_, by
 * which deferred installs and delayed sends find out that they are stale.
 */
#include "Quorvane/scripting/ScriptProcessor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <variant>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/scripting/JavaScriptEngine.h"
#include "Quorvane/scripting/LuaBridge.h"
#include "platform/clock/HostClock.h"
#include "platform/keys/KeyPoster.h"

namespace qv {
namespace {

constexpr const char* kInjectOverflowText =
    "Script inject() limit exceeded; dropped recursive events to prevent an infinite loop";
constexpr const char* kAppleScriptUnsupported = "AppleScript is not supported on this platform";
constexpr const char* kQueueOverflowText =
    "Script delay()/inject() limit exceeded; dropped the messages queued past 16 MiB";
// What a queued message or a global costs beyond its bytes (timer, event, map node).
constexpr std::size_t kQueuedItemOverhead = 256;
constexpr std::size_t kGlobalEntryOverhead = 64;

// The first kScriptLogLineLimit bytes of a line, cut where a UTF-8 character
// starts, with an ellipsis after the cut.
std::string keptLogLine(const std::string& line) {
    if (line.size() <= kScriptLogLineLimit) return line;
    // Example: if a three-byte character fills bytes 4095 to 4097, line[4096] is a continuation
    // byte, so the cut moves back to 4095 and the whole character is left out. The ellipsis comes
    // on top of the limit.
    std::size_t cut = kScriptLogLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut) + "\u2026";
}

// Nodes run on separate script queues, so every access to the map has to hold the lock.
struct Globals {
    std::mutex lock;
    std::unordered_map<std::string, double> values;
};
// Created on first use and kept until the process ends, shared by every node.
Globals& globals() {
    static Globals g;
    return g;
}

// The per-message worklist: a message still to run through the script, or
// the forwarding of one that has.
struct Enter {
    MIDIEvent event;
};
struct Exit {
    MIDIEvent event;
    // The verdict is stored here because shouldBlock_ is overwritten by the runs of injected
    // messages, which come before this item is popped.
    bool blocked = false;
};
using PendingScriptEvent = std::variant<Enter, Exit>;

// Counts the DeferredInstalls scopes open on this thread. A count rather than a flag, so leaving
// an inner scope does not end the outer one.
thread_local int tDeferredInstallScopes = 0;

// One thread for the installs of every node, one after another: a document
// of slow scripts keeps one core busy, not all of them.
class Installer {
public:
    static Installer& shared() {
        static Installer installer;
        return installer;
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // Counts the waiting tasks and the running one, so it stays above tasks_.size() while
            // a task runs.
            ++pending_;
            // The thread starts with the first task; a process that never defers an install has
            // none.
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    // Drops what has not started and waits for the install that runs.
    void drop() {
        std::unique_lock lock(mutex_);
        // Only waiting tasks are taken off. With one running and two waiting, pending_ goes from 3
        // to 1, and run() brings it to 0 when the task ends. Calling this from inside a task would
        // therefore wait forever.
        pending_ -= tasks_.size();
        tasks_.clear();
        idle_.wait(lock, [&] { return pending_ == 0; });
    }
    // Waiting tasks are discarded, but a running one is finished before the join returns. The lock
    // is released before joining, as run() needs it to get out of its loop.
    ~Installer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_ -= tasks_.size();
            tasks_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Checked before the tasks, so a stop wins over work still waiting.
            if (stopping_) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Tasks run unlocked: an install may take long, and post(), pending() and drop() must
            // not be held up by it, except for drop()'s own wait.
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before it counts as done
            lock.lock();
            if (--pending_ == 0) idle_.notify_all();
        }
    }
    // Guards the task list, the pending count, the stop flag and the starting of the thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

ScriptProcessor::DeferredInstalls::DeferredInstalls() {
    ++tDeferredInstallScopes;
}
ScriptProcessor::DeferredInstalls::~DeferredInstalls() {
    --tDeferredInstallScopes;
}
std::size_t ScriptProcessor::deferredInstallsPending() {
    return Installer::shared().pending();
}
void ScriptProcessor::dropDeferredInstalls() {
    Installer::shared().drop();
}
void ScriptProcessor::stopRunningScripts() {
    gScriptsStopping.store(true, std::memory_order_relaxed);
}

// Members are initialised in the order of their declaration, so timers_ has to stay declared
// before scriptQueue_, which is built from it.
ScriptProcessor::ScriptProcessor(std::shared_ptr<keys::KeyPoster> poster, ToolTimers* timers)
    : ConfiguredProcessor(ToolType::script),
      poster_(poster ? std::move(poster) : keys::systemKeyPoster()),
      timers_(timers ? *timers : ToolTimers::shared()),
      scriptQueue_(timers_) {}

ScriptProcessor::~ScriptProcessor() {
    std::map<std::uint64_t, PendingWork> items;
    // Taken on the queue, where the map is guarded, and cancelled afterwards. A timer that fires
    // all the same can no longer lock its weak pointer to this processor and returns at once.
    scriptQueue_.sync([&] { items.swap(pendingWorkItems_); });
    for (const auto& [key, work] : items) scriptQueue_.cancel(work.timer);
}

// A name never set reads as 0, the same as one set to 0, and reading it does not create an entry.
double ScriptProcessor::globalGet(const std::string& name) {
    auto& g = globals();
    std::lock_guard lock(g.lock);
    auto it = g.values.find(name);
    return it == g.values.end() ? 0.0 : it->second;
}

bool ScriptProcessor::globalSet(const std::string& name, double value, std::size_t* madeBytes) {
    if (madeBytes) *madeBytes = 0;
    if (name.size() > kGlobalNameLimit) return false;
    auto& g = globals();
    std::lock_guard lock(g.lock);
    // Known names are looked up before the count is checked, so with all 4096 names taken a script
    // can still change the existing ones; only a new name is refused.
    if (auto it = g.values.find(name); it != g.values.end()) {
        it->second = value;
        return true;
    }
    // They live as long as the process: their number is bounded.
    if (g.values.size() >= kGlobalCountLimit) return false;
    g.values.emplace(name, value);
    // A new name of 10 bytes is reported as 74.
    if (madeBytes) *madeBytes = name.size() + kGlobalEntryOverhead;
    return true;
}

// The three counters are read one after another without a lock, so while other threads log, the
// sum may mix slightly different moments.
std::size_t ScriptProcessor::keptBytes() const {
    return logBytes_.load(std::memory_order_relaxed) + queuedBytes_.load(std::memory_order_relaxed) +
           globalBytes_.load(std::memory_order_relaxed);
}

bool ScriptProcessor::reserveQueued(std::size_t bytes) {
    // A 3-byte message costs 259 bytes, so at most 64776 of them fit in 16 MiB; without the
    // overhead, swarms of tiny messages would hardly count. The check and the addition are
    // separate steps, which is sound because the counter is changed on the script queue.
    const std::size_t cost = bytes + kQueuedItemOverhead;
    if (queuedBytes_.load(std::memory_order_relaxed) + cost > kScriptQueuedBytesLimit) {
        noteQueueOverflow();
        return false;
    }
    queuedBytes_.fetch_add(cost, std::memory_order_relaxed);
    return true;
}

void ScriptProcessor::noteQueueOverflow() {
    // exchange() hands back the old flag, so only the first overflow is reported until an install
    // or a reset lowers it again.
    if (std::exchange(didLogQueueOverflow_, true)) return;
    appendLogLine(kQueueOverflowText);
    setInstallError(kQueueOverflowText);
}

void ScriptProcessor::clearPendingInjects() {
    pendingInjects_.clear();
    // Gives back only the share held by injects; queuedBytes_ also counts the delayed messages,
    // which stay charged until they fire or are cancelled.
    queuedBytes_.fetch_sub(injectBytes_, std::memory_order_relaxed);
    injectBytes_ = 0;
}

// --- configuration ---------------------------------------------------------

Result<ConfigData> ScriptProcessor::encodeConfig(const ScriptProcessorConfig& config) const {
    json::Json o = json::Json::object();
    o["language"] = config.language;
    o["scriptSource"] = config.scriptSource;
    o["isInstalled"] = config.isInstalled;
    return encodeConfigJson(o);
}

// The first key that fails ends the decoding with its error, so a caller gets a complete
// configuration or none.
Result<ScriptProcessorConfig> ScriptProcessor::decodeConfig(const ConfigData& data) const {
    auto o = decodeConfigJson(data);
    if (!o) return o.error();
    auto language = json::require<std::int64_t>(*o, "language");
    if (!language) return language.error();
    auto source = json::require<std::string>(*o, "scriptSource");
    if (!source) return source.error();
    auto installed = json::require<bool>(*o, "isInstalled");
    if (!installed) return installed.error();
    return ScriptProcessorConfig{*language, std::move(*source), *installed};
}

void ScriptProcessor::didImportConfig() {
    // The scope is counted per thread, so an import on another thread at the same time still
    // installs on the spot.
    if (tDeferredInstallScopes > 0)
        installLater(configuration());
    else
        installNow(configuration());
}

void ScriptProcessor::rebuild() {
    // Installs in place even inside a DeferredInstalls scope.
    installNow(configuration());
}

void ScriptProcessor::installNow(const ScriptProcessorConfig& config) {
    // Raised before waiting for the queue: a delayed send that gets its turn first already sees a
    // newer generation and emits nothing.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    scriptQueue_.sync([&] {
        deferredGeneration_ = 0;
        deferredJustRan_ = false;
        installScript(config.language, config.scriptSource);
    });
}

void ScriptProcessor::installLater(const ScriptProcessorConfig& config) {
    // Only a processor someone shares can be found again later.
    if (weak_from_this().expired()) {
        installNow(config);
        return;
    }
    // fetch_add() returns the old value: from 4, this install becomes generation 5. If another
    // install then raises it to 6, the posted task finds 5 is no longer current and does nothing.
    const auto generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Not installed until it is: a message before then installs it itself.
    scriptQueue_.sync([&] {
        // The old script goes now, not when the task runs, so it can neither handle a message nor
        // emit a delay under the new configuration.
        cancelPendingDelays();
        clearPendingInjects();
        jsContext_.reset();
        luaBridge_.reset();
        deferredGeneration_ = generation;
        deferredJustRan_ = false;
    });
    // This is what sends process() into its install branch, where it finds the waiting generation.
    setInstalled(false);
    // The task holds a weak pointer, so a waiting install does not keep a removed node alive. The
    // configuration is a copy, as the node's own may change before the task's turn.
    Installer::shared().post([weak = weak_from_this(), generation, config] {
        auto self = weak.lock();
        if (!self) return;
        self->scriptQueue_.sync([&] {
            // Another install, a reset or a message came first: this one is stale.
            if (self->deferredGeneration_ != generation ||
                self->generation_.load(std::memory_order_acquire) != generation)
                return;
            // Cleared before the install, which marks the request as taken: a message that comes
            // next will not run the same install again.
            self->deferredGeneration_ = 0;
            self->installScript(config.language, config.scriptSource);
            // For a message whose snapshot, taken before this install, still says not installed:
            // process() sees the mark and does not install a second time. After a failed install
            // the mark likewise uses up one message's retry.
            self->deferredJustRan_ = true;
        });
    });
}

// --- status ------------------------------------------------------------------

void ScriptProcessor::setInstalled(bool installed) {
    // Writes only on a change. A script that keeps failing is installed again with every message,
    // and this spares a configuration update each time.
    if (configSnapshot()->isInstalled == installed) return;
    modifyConfiguration([&](ScriptProcessorConfig& c) { c.isInstalled = installed; });
}

void ScriptProcessor::setInstallError(const std::string& text) {
    if (uiStateRef.snapshot()->installError == text) return;
    uiStateRef.modify([&](ScriptProcessorUIState& s) { s.installError = text; });
}

void ScriptProcessor::appendLogLine(const std::string& line) {
    // Bounded per line, so the log's copies stay small whatever a script logs.
    std::string kept = keptLogLine(line);
    uiStateRef.modify([&](ScriptProcessorUIState& s) {
        s.logLines.push_back(std::move(kept));
        if (s.logLines.size() > kLogLimit)
            s.logLines.erase(s.logLines.begin(), s.logLines.end() - static_cast<std::ptrdiff_t>(kLogLimit));
        // Counted afresh because the lines dropped above differ in length. It is stored inside
        // modify(), together with the change it measures.
        std::size_t bytes = 0;
        for (const auto& l : s.logLines) bytes += l.size();
        logBytes_.store(bytes, std::memory_order_relaxed);
    });
}

void ScriptProcessor::clearLog() {
    // Only the lines go; an install error stays shown.
    uiStateRef.modify([&](ScriptProcessorUIState& s) {
        s.logLines.clear();
        logBytes_.store(0, std::memory_order_relaxed);
    });
}

void ScriptProcessor::reportTimeout(const std::string& text) {
    appendLogLine(text);
    setInstallError(text);
}

void ScriptProcessor::noteInjectOverflow() {
    bool first = false;
    // The flag belongs to the script queue, so it is tested and raised there in one step.
    // clearRuntime() lowers it, so an overflowing script is reported once until the next reset.
    scriptQueue_.sync([&] {
        first = !didLogInjectOverflow_;
        didLogInjectOverflow_ = true;
    });
    if (!first) return;
    appendLogLine(kInjectOverflowText);
    setInstallError(kInjectOverflowText);
}

std::size_t ScriptProcessor::pendingWorkItemCount() {
    std::size_t n = 0;
    scriptQueue_.sync([&] { n = pendingWorkItems_.size(); });
    return n;
}

// --- per message -------------------------------------------------------------

void ScriptProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // One snapshot serves the whole message, so every run it causes uses the same language.
    const auto config = configSnapshot();
    if (config->scriptSource.empty()) {
        chain.emit(event);
        return;
    }
    if (config->language == kAppleScript) {
        runAppleScript();
        chain.emit(event);
        return;
    }
    // A script that failed to install is tried again with every message. A
    // deferred install not run yet runs now; one that ran meanwhile stands.
    if (!config->isInstalled) {
        bool done = false;
        scriptQueue_.sync([&] {
            // The waiting install counts only if no later install or reset has raised generation_
            // since.
            if (deferredGeneration_ != 0 && deferredGeneration_ == generation_.load(std::memory_order_acquire)) {
                deferredGeneration_ = 0;
                installScript(config->language, config->scriptSource);
                done = true;
            } else if (deferredJustRan_) {
                deferredJustRan_ = false;
                done = true;
            }
        });
        // Reached when no deferred install stands in for this message, as with a script that
        // failed before or a node that was reset.
        if (!done) installNow(*config);
    }

    std::vector<PendingScriptEvent> work;
    work.emplace_back(Enter{event});
    int injected = 0;
    bool overflow = false;
    std::vector<std::vector<std::uint8_t>> taken;
    while (!work.empty()) {
        // Example: message M injects A and B. The stack then holds Exit M, B and A, with A on top.
        // A runs and is emitted, then B, and M last, so injected messages go out before the one
        // that caused them. Being a loop, deep chains of injects do not deepen the call stack.
        PendingScriptEvent item = std::move(work.back());
        work.pop_back();
        if (auto* exit = std::get_if<Exit>(&item)) {
            if (!exit->blocked) chain.emit(exit->event);
            continue;
        }
        const MIDIEvent message = std::move(std::get<Enter>(item).event);
        bool blocked = false;
        taken.clear();
        scriptQueue_.sync([&] {
            // Kept for a delay() called while no message runs, such as from onLoad in a later
            // install.
            lastChain_ = chain.weak_from_this();
            blocked = runScript(message, chain, config->language);
            // The swap takes the messages out while the queue is held; the call after it then has
            // only their bytes to give back.
            taken.swap(pendingInjects_);
            clearPendingInjects();
        });
        // Pushed before the injected messages, so it lies beneath them and is handled once they
        // are done.
        work.emplace_back(Exit{message, blocked});
        if (taken.empty()) continue;
        // Each inject is read into its messages, as a send is; the limit
        // counts messages.
        const std::size_t first = work.size();
        for (const auto& bytes : taken)
            readMIDIEvents(bytes, message.timeStamp, message.isLast, [&](MIDIEvent&& e) {
                if (e.isPlaceholder()) return;
                // The count covers the whole worklist, not one run. A script that injects one
                // message in every run is called 1025 times, for the original and 1024 injected
                // ones; the next is dropped and the loop ends.
                if (injected == kInjectLimit) {
                    overflow = true;
                    return;
                }
                ++injected;
                work.emplace_back(Enter{std::move(e)});
            });
        // Newest on top: the first injected message is handled next.
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
    }
    if (overflow) noteInjectOverflow();
}

bool ScriptProcessor::runScript(const MIDIEvent& event, ProcessorChain& chain, std::int64_t language) {
    // A send that loops back into this node runs the script again inside the
    // outer run; the outer run's state comes back afterwards.
    ProcessorChain* const outerChain = currentChain_;
    const bool outerBlock = shouldBlock_;
    const std::uint64_t outerTimeStamp = currentTimeStamp_;
    const bool outerIsLast = currentIsLast_;

    currentChain_ = &chain;
    currentTimeStamp_ = event.timeStamp;
    currentIsLast_ = event.isLast;
    // block() holds for a single run, so each message starts unblocked.
    shouldBlock_ = false;
    const auto bytes = event.allBytes();
    if (language != kJavaScript) {
        if (luaBridge_) luaBridge_->processMessage(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    } else if (jsContext_ && !bytes.empty()) {
        jsContext_->callOnMessage(bytes.data(), bytes.size());
    }
    // Read before the outer run's flag is put back over it.
    const bool blocked = shouldBlock_;
    currentChain_ = outerChain;
    // After an outermost run the time stamp and last flag are left standing; a delay() made
    // between messages takes them over.
    if (outerChain) {
        shouldBlock_ = outerBlock;
        currentTimeStamp_ = outerTimeStamp;
        currentIsLast_ = outerIsLast;
    }
    return blocked;
}

void ScriptProcessor::runAppleScript() {
    // No AppleScript runner exists here: say so instead of claiming success.
    setInstalled(false);
    setInstallError(kAppleScriptUnsupported);
}

// --- install and reset -------------------------------------------------------

void ScriptProcessor::installScript(std::int64_t language, const std::string& source) {
    // Comes before the engines go, so nothing the old script queued outlives it or counts against
    // the new one.
    cancelPendingDelays();
    clearPendingInjects();
    didLogQueueOverflow_ = false;
    jsContext_.reset();
    luaBridge_.reset();
    // No script is not an error: any earlier message is cleared, and process() passes events
    // straight through.
    if (source.empty()) {
        setInstalled(false);
        setInstallError("");
        return;
    }
    if (language == kLua)
        installLua(source);
    else if (language == kAppleScript)
        runAppleScript();
    else
        installJavaScript(source);
}

void ScriptProcessor::installLua(const std::string& source) {
    auto bridge = std::make_unique<LuaBridge>();
    // The host functions have to be in place before loadScript(), since loading is already a call
    // into the script.
    bridge->host = makeHostFunctions();
    bridge->timeoutCallback = [this](const std::string& text) { reportTimeout(text); };
    std::string error;
    if (!bridge->loadScript(source, error)) {
        // luaBridge_ stays empty after a failed load, so messages pass through unchanged while
        // process() tries again with each one.
        setInstallError(error);
        setInstalled(false);
        return;
    }
    // Marked installed before onLoad runs, so that a runaway onLoad's report
    // stays in the status.
    setInstalled(true);
    setInstallError("");
    // With no run under way currentChain_ is null, so a send() in onLoad does nothing, while
    // delay() can still use the chain of an earlier message.
    bridge->callOnLoad();
    luaBridge_ = std::move(bridge);
}

void ScriptProcessor::installJavaScript(const std::string& source) {
    lastErrorMessage_.reset();
    auto outcome = JavaScriptEngine::install(source, makeHostFunctions(), [this](const std::string& description) {
        lastErrorMessage_ = description;
        setInstallError(description);
        // Ordinary script errors only replace the status text; a stop for time or memory also
        // leaves a line in the log.
        if (description == kScriptTimeoutMessage || description == kScriptMemoryMessage) appendLogLine(description);
    });
    jsContext_ = std::move(outcome.engine);
    setInstalled(outcome.installed);
    // The outcome has the last word: it replaces any text the callback set during the install.
    setInstallError(outcome.installError);
}

void ScriptProcessor::clearRuntime() {
    cancelPendingDelays();
    clearPendingInjects();
    currentChain_ = nullptr;
    // Without a last chain, a delay() made before the next message is dropped. An install keeps
    // the chain.
    lastChain_.reset();
    jsContext_.reset();
    luaBridge_.reset();
    shouldBlock_ = false;
    didLogInjectOverflow_ = false;
    didLogQueueOverflow_ = false;
}

void ScriptProcessor::reset() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    scriptQueue_.sync([&] { clearRuntime(); });
    setInstalled(false);
    uiStateRef.replace(ScriptProcessorUIState{});
    // globalBytes_ is left alone, because the globals it counts outlive a reset.
    logBytes_.store(0, std::memory_order_relaxed);
}

// --- host functions ------------------------------------------------------------

ScriptHostFunctions ScriptProcessor::makeHostFunctions() {
    // The engines live inside this processor and run only on its queue, so
    // the callbacks may hold it plainly.
    ScriptHostFunctions h;
    h.send = [this](const std::vector<std::uint8_t>& bytes) { send(bytes); };
    h.block = [this] { shouldBlock_ = true; };
    h.inject = [this](const std::vector<std::uint8_t>& bytes) {
        // One past the limit is enough for the run to see the overflow.
        if (bytes.empty() || pendingInjects_.size() > static_cast<std::size_t>(kInjectLimit)) return;
        if (!reserveQueued(bytes.size())) return;
        // Has to match the cost reserveQueued() charged; otherwise clearPendingInjects() would
        // give back the wrong amount.
        injectBytes_ += bytes.size() + kQueuedItemOverhead;
        pendingInjects_.push_back(bytes);
    };
    h.delay = [this](std::int32_t ms, const std::vector<std::uint8_t>& bytes) { scheduleDelayedSend(ms, bytes); };
    // Drops delayed messages only; those injected in the current run still go through.
    h.flush = [this] { cancelPendingDelays(); };
    h.log = [this](const std::string& text) { appendLogLine(text); };
    h.clock = [] { return clock::wallClockNow() * 1000.0; };
    h.setLabel = [](const std::string&) {};
    h.setName = [](const std::string&) {};
    h.globalGet = [](const std::string& name) { return globalGet(name); };
    h.globalSet = [this](const std::string& name, double value) {
        // Stays 0 for a refused or existing name, so a global is charged once, to the node that
        // made it. The name "tempo" costs its maker 69 bytes, and other nodes setting it nothing.
        std::size_t made = 0;
        const bool set = globalSet(name, value, &made);
        globalBytes_.fetch_add(made, std::memory_order_relaxed);
        return set;
    };
    h.sendKey = [this](std::int32_t modifier, std::int32_t keyCode) { sendKey(modifier, keyCode); };
    h.keptBytes = [this] { return keptBytes(); };
    return h;
}

void ScriptProcessor::send(const std::vector<std::uint8_t>& bytes) {
    // Outside a run there is no chain to send to, and the call does nothing.
    if (!currentChain_ || bytes.empty()) return;
    // What a script sends enters the studio here: one event per message.
    ProcessorChain* const chain = currentChain_;
    // Emitted at once, while the script is still running, so a sent message leaves ahead of the
    // one being handled. The chain is held in a local because a message looping back changes
    // currentChain_ during the emit.
    readMIDIEvents(bytes, currentTimeStamp_, currentIsLast_, [chain](MIDIEvent&& e) { chain->emit(e); });
}

void ScriptProcessor::scheduleDelayedSend(std::int32_t milliseconds, const std::vector<std::uint8_t>& bytes) {
    std::weak_ptr<ProcessorChain> chain = currentChain_ ? currentChain_->weak_from_this() : lastChain_;
    // reserveQueued() must come last in this test: it charges the bytes, and a return after it
    // would leave them charged with no item to release them.
    if (chain.expired() || bytes.empty() || !reserveQueued(bytes.size())) return;
    const std::size_t cost = bytes.size() + kQueuedItemOverhead;
    const std::uint64_t key = nextWorkItem_++;
    const std::int64_t generation = generation_.load(std::memory_order_acquire);
    const std::uint64_t timeStamp = currentTimeStamp_;
    const bool isLast = currentIsLast_;
    // Zero and negative delays fire as soon as possible; 250 ms becomes 250,000,000 ns. Widening
    // before multiplying keeps even the largest 32-bit delay from overflowing.
    const std::uint64_t delayNanos = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) * 1'000'000ULL : 0;
    const auto timer = scriptQueue_.asyncAfter(
        delayNanos, [weak = weak_from_this(), key, generation, chain, bytes, timeStamp, isLast] {
            auto self = weak.lock();
            if (!self) return;
            // Gone from the list: flushed, or cancelled by an install or reset.
            const auto item = self->pendingWorkItems_.find(key);
            if (item == self->pendingWorkItems_.end()) return;
            // Released before the checks below, so a message that is then dropped still gives its
            // bytes back.
            self->queuedBytes_.fetch_sub(item->second.bytes, std::memory_order_relaxed);
            self->pendingWorkItems_.erase(item);
            // A node switched off while the delay ran emits nothing.
            if (self->generation_.load(std::memory_order_acquire) != generation || !self->isEnabled()) return;
            auto target = chain.lock();
            if (!target) return;
            // The chain is passed on weakly and locked again there, as it may go away before the
            // engine thread gets to it.
            target->runOnEngineThread([chain, bytes, timeStamp, isLast] {
                auto strong = chain.lock();
                if (!strong) return;
                readMIDIEvents(bytes, timeStamp, isLast, [&](MIDIEvent&& e) { strong->emit(e); });
                // A timer's output is a batch of its own: close it.
                if (!isLast) strong->emit(MIDIEvent::placeholder(timeStamp, true));
            });
        });
    // Entered after the timer is set, which works because this code holds the script queue: even a
    // zero delay cannot look for its key before it is here.
    pendingWorkItems_.emplace(key, PendingWork{timer, cost});
}

void ScriptProcessor::cancelPendingDelays() {
    for (const auto& [key, work] : pendingWorkItems_) {
        scriptQueue_.cancel(work.timer);
        queuedBytes_.fetch_sub(work.bytes, std::memory_order_relaxed);
    }
    // Emptying the map also stops a timer too far along to cancel: its callback no longer finds
    // its key and returns.
    pendingWorkItems_.clear();
}

void ScriptProcessor::sendKey(std::int32_t modifier, std::int32_t keyCode) {
    // The upper bound keeps the 16-bit cast below from turning a larger code into a different key.
    if (!poster_ || keyCode < 0 || keyCode > 65535) return;
    std::uint64_t flags = 0;
    // The modifier is a choice of one, not a set of bits: 3 means Option, not Shift with Control.
    // Other values post the key without a modifier.
    switch (modifier) {
        case 1:
            flags = keys::kShiftFlag;
            break;
        case 2:
            flags = keys::kControlFlag;
            break;
        case 3:
            flags = keys::kOptionFlag;
            break;
        case 4:
            flags = keys::kCommandFlag;
            break;
        default:
            break;
    }
    const auto code = static_cast<std::uint16_t>(keyCode);
    poster_->post(code, flags, true);
    poster_->post(code, flags, false);
}

}  // namespace qv
