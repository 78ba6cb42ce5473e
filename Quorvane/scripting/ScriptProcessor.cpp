#include "Quorvane/scripting/ScriptProcessor.h"

#include <utility>
#include <variant>

#include "Quorvane/engine/ConfigJson.h"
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
    bool blocked = false;
};
using PendingScriptEvent = std::variant<Enter, Exit>;

}  // namespace

ScriptProcessor::ScriptProcessor(std::shared_ptr<keys::KeyPoster> poster, ToolTimers* timers)
    : ConfiguredProcessor(ToolType::script),
      poster_(poster ? std::move(poster) : keys::systemKeyPoster()),
      timers_(timers ? *timers : ToolTimers::shared()),
      scriptQueue_(timers_) {}

ScriptProcessor::~ScriptProcessor() {
    std::map<std::uint64_t, ToolTimers::TimerId> items;
    scriptQueue_.sync([&] { items.swap(pendingWorkItems_); });
    for (const auto& [key, timer] : items) scriptQueue_.cancel(timer);
}

double ScriptProcessor::globalGet(const std::string& name) {
    auto& g = globals();
    std::lock_guard lock(g.lock);
    auto it = g.values.find(name);
    return it == g.values.end() ? 0.0 : it->second;
}

void ScriptProcessor::globalSet(const std::string& name, double value) {
    auto& g = globals();
    std::lock_guard lock(g.lock);
    g.values[name] = value;
}

// --- configuration ---------------------------------------------------------

Result<ConfigData> ScriptProcessor::encodeConfig(const ScriptProcessorConfig& config) const {
    json::Json o = json::Json::object();
    o["language"] = config.language;
    o["scriptSource"] = config.scriptSource;
    o["isInstalled"] = config.isInstalled;
    return encodeConfigJson(o);
}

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
    installNow(configuration());
}

void ScriptProcessor::rebuild() {
    installNow(configuration());
}

void ScriptProcessor::installNow(const ScriptProcessorConfig& config) {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    scriptQueue_.sync([&] { installScript(config.language, config.scriptSource); });
}

// --- status ------------------------------------------------------------------

void ScriptProcessor::setInstalled(bool installed) {
    if (configSnapshot()->isInstalled == installed) return;
    modifyConfiguration([&](ScriptProcessorConfig& c) { c.isInstalled = installed; });
}

void ScriptProcessor::setInstallError(const std::string& text) {
    if (uiStateRef.snapshot()->installError == text) return;
    uiStateRef.modify([&](ScriptProcessorUIState& s) { s.installError = text; });
}

void ScriptProcessor::appendLogLine(const std::string& line) {
    uiStateRef.modify([&](ScriptProcessorUIState& s) {
        s.logLines.push_back(line);
        if (s.logLines.size() > kLogLimit)
            s.logLines.erase(s.logLines.begin(), s.logLines.end() - static_cast<std::ptrdiff_t>(kLogLimit));
    });
}

void ScriptProcessor::clearLog() {
    uiStateRef.modify([](ScriptProcessorUIState& s) { s.logLines.clear(); });
}

void ScriptProcessor::reportTimeout(const std::string& text) {
    appendLogLine(text);
    setInstallError(text);
}

void ScriptProcessor::noteInjectOverflow() {
    bool first = false;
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
    // A script that failed to install is tried again with every message.
    if (!config->isInstalled) installNow(*config);

    std::vector<PendingScriptEvent> work;
    work.emplace_back(Enter{event});
    int injected = 0;
    bool overflow = false;
    std::vector<std::vector<std::uint8_t>> taken;
    while (!work.empty()) {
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
            lastChain_ = chain.weak_from_this();
            blocked = runScript(message, chain, config->language);
            taken.swap(pendingInjects_);
        });
        work.emplace_back(Exit{message, blocked});
        if (taken.empty()) continue;
        const std::size_t budget = static_cast<std::size_t>(kInjectLimit - injected);
        std::size_t count = taken.size();
        if (count > budget) {
            count = budget;
            overflow = true;
        }
        injected = overflow ? kInjectLimit : injected + static_cast<int>(count);
        // Newest on top: the first injected message is handled next.
        for (std::size_t i = count; i-- > 0;)
            work.emplace_back(Enter{MIDIEvent::fromBytes(std::move(taken[i]), message.timeStamp, message.isLast)});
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
    shouldBlock_ = false;
    const auto bytes = event.allBytes();
    if (language != kJavaScript) {
        if (luaBridge_) luaBridge_->processMessage(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    } else if (jsContext_ && !bytes.empty()) {
        jsContext_->callOnMessage(bytes.data(), bytes.size());
    }
    const bool blocked = shouldBlock_;
    currentChain_ = outerChain;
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
    cancelPendingDelays();
    pendingInjects_.clear();
    jsContext_.reset();
    luaBridge_.reset();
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
    bridge->host = makeHostFunctions();
    bridge->timeoutCallback = [this](const std::string& text) { reportTimeout(text); };
    std::string error;
    if (!bridge->loadScript(source, error)) {
        setInstallError(error);
        setInstalled(false);
        return;
    }
    // Marked installed before onLoad runs, so that a runaway onLoad's report
    // stays in the status.
    setInstalled(true);
    setInstallError("");
    bridge->callOnLoad();
    luaBridge_ = std::move(bridge);
}

void ScriptProcessor::installJavaScript(const std::string& source) {
    lastErrorMessage_.reset();
    auto outcome = JavaScriptEngine::install(source, makeHostFunctions(), [this](const std::string& description) {
        lastErrorMessage_ = description;
        setInstallError(description);
        if (description == kScriptTimeoutMessage || description == kScriptMemoryMessage) appendLogLine(description);
    });
    jsContext_ = std::move(outcome.engine);
    setInstalled(outcome.installed);
    setInstallError(outcome.installError);
}

void ScriptProcessor::clearRuntime() {
    cancelPendingDelays();
    pendingInjects_.clear();
    currentChain_ = nullptr;
    lastChain_.reset();
    jsContext_.reset();
    luaBridge_.reset();
    shouldBlock_ = false;
    didLogInjectOverflow_ = false;
}

void ScriptProcessor::reset() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    scriptQueue_.sync([&] { clearRuntime(); });
    setInstalled(false);
    uiStateRef.replace(ScriptProcessorUIState{});
}

// --- host functions ------------------------------------------------------------

ScriptHostFunctions ScriptProcessor::makeHostFunctions() {
    // The engines live inside this processor and run only on its queue, so
    // the callbacks may hold it plainly.
    ScriptHostFunctions h;
    h.send = [this](const std::vector<std::uint8_t>& bytes) { send(bytes); };
    h.block = [this] { shouldBlock_ = true; };
    h.inject = [this](const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty()) pendingInjects_.push_back(bytes);
    };
    h.delay = [this](std::int32_t ms, const std::vector<std::uint8_t>& bytes) { scheduleDelayedSend(ms, bytes); };
    h.flush = [this] { cancelPendingDelays(); };
    h.log = [this](const std::string& text) { appendLogLine(text); };
    h.clock = [] { return clock::wallClockNow() * 1000.0; };
    h.setLabel = [](const std::string&) {};
    h.setName = [](const std::string&) {};
    h.globalGet = [](const std::string& name) { return globalGet(name); };
    h.globalSet = [](const std::string& name, double value) { globalSet(name, value); };
    h.sendKey = [this](std::int32_t modifier, std::int32_t keyCode) { sendKey(modifier, keyCode); };
    return h;
}

void ScriptProcessor::send(const std::vector<std::uint8_t>& bytes) {
    if (!currentChain_ || bytes.empty()) return;
    currentChain_->emit(MIDIEvent::fromBytes(std::span<const std::uint8_t>(bytes), currentTimeStamp_, currentIsLast_));
}

void ScriptProcessor::scheduleDelayedSend(std::int32_t milliseconds, const std::vector<std::uint8_t>& bytes) {
    std::weak_ptr<ProcessorChain> chain = currentChain_ ? currentChain_->weak_from_this() : lastChain_;
    if (chain.expired() || bytes.empty()) return;
    const std::uint64_t key = nextWorkItem_++;
    const std::int64_t generation = generation_.load(std::memory_order_acquire);
    MIDIEvent event = MIDIEvent::fromBytes(std::span<const std::uint8_t>(bytes), currentTimeStamp_, currentIsLast_);
    const std::uint64_t delayNanos = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) * 1'000'000ULL : 0;
    const auto timer = scriptQueue_.asyncAfter(
        delayNanos, [weak = weak_from_this(), key, generation, chain, event = std::move(event)] {
            auto self = weak.lock();
            if (!self) return;
            // Gone from the list: flushed, or cancelled by an install or reset.
            if (self->pendingWorkItems_.erase(key) == 0) return;
            if (self->generation_.load(std::memory_order_acquire) != generation || !self->isEnabled()) return;
            auto target = chain.lock();
            if (!target) return;
            target->runOnEngineThread([chain, event] {
                auto strong = chain.lock();
                if (!strong) return;
                strong->emit(event);
                // A timer's output is a batch of its own: close it.
                if (!event.isLast) strong->emit(MIDIEvent::placeholder(event.timeStamp, true));
            });
        });
    pendingWorkItems_.emplace(key, timer);
}

void ScriptProcessor::cancelPendingDelays() {
    for (const auto& [key, timer] : pendingWorkItems_) scriptQueue_.cancel(timer);
    pendingWorkItems_.clear();
}

void ScriptProcessor::sendKey(std::int32_t modifier, std::int32_t keyCode) {
    if (!poster_ || keyCode < 0 || keyCode > 65535) return;
    std::uint64_t flags = 0;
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
