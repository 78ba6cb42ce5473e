#include "Quorvane/scripting/JavaScriptEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/engine/SafeConversions.h"
#include "platform/js/JSHandles.h"

namespace qv {
namespace {

constexpr clock::HostTime kNoDeadline = std::numeric_limits<clock::HostTime>::max();
const clock::HostTime kCallBudgetTicks =
    clock::nanosToHostTime(static_cast<std::uint64_t>(std::chrono::nanoseconds(kScriptCallBudget).count()));

constexpr std::string_view kExceptionText = "JavaScript exception";
constexpr std::string_view kExceptionPrefix = "JavaScript exception: ";
constexpr std::string_view kRecursiveExceptionText = "JavaScript exception (recursive exception while rendering error)";

// Delivers one message in a single call into the context (every entry makes the
// time limit read the thread's CPU clock, a system call). It holds the global object from before the script
// ran, and builds the message with an object literal, which defines its
// properties: setters a script puts on Object.prototype never run.
constexpr const char* kMessageDispatcherSource = R"((function (global) {
    return function (status, type, channel, data1, data2, bytes) {
        const onMessage = global.onMessage;
        if (typeof onMessage === "function")
            onMessage({ status: status, type: type, channel: channel, data1: data1, data2: data2, bytes: bytes });
    };
})(this))";

// Taken before the script runs, so a script cannot replace what tells a
// Number object from any other object in a byte list.
constexpr const char* kNumberValueOfSource = "Number.prototype.valueOf";

// How many byte-list elements are read between looks at the call's deadline.
constexpr std::uint32_t kDeadlineCheckInterval = 1024;

// The engine's time limit counts the script thread's CPU time, and restarts
// with every entry into the context. It is set to this slice so that a running
// call is held against its wall-clock deadline, and its heap against the
// memory limit, at least this often, whether the time went to script code, to
// host functions or to other threads.
constexpr std::chrono::milliseconds kDeadlineCheckSlice{10};

// The engine has no cap on a heap: the heap's size is read after it was
// collected (when what the script holds is known anew), during a call at
// the slices above and after every call. A size past the limit may still be
// garbage not yet swept: only what a full collection leaves counts. Reading
// walks the heap, so it is done at most this often, and the reads (and
// collections) never take more than a fifth of the time. Real time, whatever
// clock the call budget is measured on.
constexpr std::chrono::milliseconds kMemoryCheckInterval{20};
constexpr int kMemoryCheckCostFactor = 4;

// JavaScript numbers as the signed integers the host functions take: toward
// zero, saturating; NaN reads as 0.
std::int32_t int32Of(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::trunc(
        safe::clamp(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
}

std::uint8_t byteOf(double finite) {
    return static_cast<std::uint8_t>(safe::clamp(std::trunc(finite), 0.0, 255.0));
}

}  // namespace

struct JavaScriptEngine::Impl {
    Impl(ScriptHostFunctions hostFunctions, ExceptionHandler handler, TimeLimitClock limitClock)
        : host(std::move(hostFunctions)),
          onException(std::move(handler)),
          timeLimitClock(limitClock ? std::move(limitClock) : TimeLimitClock(&clock::hostTimeNow)) {}

    ScriptHostFunctions host;
    ExceptionHandler onException;
    TimeLimitClock timeLimitClock;

    // Declared in the order they are built; destroyed the other way round, so
    // protected values go before the context and the context before its group.
    js::ContextGroup group;
    js::Class globalClass{kJSClassDefinitionEmpty};
    std::optional<js::GlobalContext> context;
    js::ProtectedValue messageDispatcher;
    js::ProtectedValue numberValueOf;
    js::String lengthName{"length"};

    clock::HostTime callDeadline = kNoDeadline;  // set by every call
    bool timedOut = false;                       // the time limit stopped the current call
    // The heap passed kScriptMemoryLimit: the call was stopped and no script
    // code runs in this context again.
    bool overMemory = false;
    bool memoryReported = false;
    bool collectionPending = false;  // collected since the heap was last read
    std::chrono::steady_clock::time_point nextMemoryCheck{};
    bool exceptionRaised = false;         // some call raised an exception since install began
    bool handlingException = false;       // a description is being computed
    std::string lastErrorMessage;

    JSContextRef ctx() const { return context->get(); }

    bool setUp();
    JSValueRef evaluateInternal(const char* source);
    template <typename Call>
    JSValueRef enter(Call&& call);
    void report(JSValueRef exception);
    void evaluate(const std::string& source);
    void callGlobalFunction(std::string_view name);
    void dispatchMessage(const std::uint8_t* bytes, std::size_t count);

    std::string describe(JSValueRef exception);
    std::optional<std::string> numberText(JSContextRef context, JSValueRef value);
    std::optional<std::string> stringText(JSContextRef context, JSValueRef value);
    std::string logText(JSContextRef context, JSValueRef value);
    std::vector<std::uint8_t> byteArray(JSContextRef context, JSValueRef value, JSValueRef* exception);
    std::optional<double> numberObjectValue(JSContextRef context, JSValueRef value, JSValueRef* exception);

    void armTimeLimit() {
        group.setExecutionTimeLimit(std::chrono::duration<double>(kDeadlineCheckSlice).count(), &Impl::shouldTerminate,
                                    this);
    }
    // Whether the heap has passed the limit; reads it only when it was
    // collected since, and not more often than the interval allows.
    bool passedMemoryLimit(JSContextRef context) {
        if (overMemory) return true;
        collectionPending = group.takeCollected() || collectionPending;
        const auto start = std::chrono::steady_clock::now();
        if (!collectionPending || start < nextMemoryCheck) return false;
        const auto over = [&] {
            const auto size = js::heapSize(context);
            // What the host keeps for the script counts too.
            const double kept = host.keptBytes ? static_cast<double>(host.keptBytes()) : 0.0;
            return size && *size + kept > static_cast<double>(kScriptMemoryLimit);
        };
        overMemory = over();
        if (overMemory) {
            js::collectGarbageNow(context);
            overMemory = over();
        }
        // Our own reads and collection set the flag too.
        (void)group.takeCollected();
        collectionPending = false;
        const auto end = std::chrono::steady_clock::now();
        nextMemoryCheck =
            end + std::max<std::chrono::steady_clock::duration>(kMemoryCheckInterval, (end - start) * kMemoryCheckCostFactor);
        return overMemory;
    }

    // Asked on the script thread after each slice. Before the deadline the
    // call goes on for another slice, which only setting the limit anew starts.
    static bool shouldTerminate(JSContextRef context, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->passedMemoryLimit(context)) return true;
        if (!scriptsStopping() && self->timeLimitClock() < self->callDeadline) {
            self->armTimeLimit();
            return false;
        }
        self->timedOut = true;
        return true;
    }

    // The host functions, as JavaScript calls them.
    using HostMethod = JSValueRef (Impl::*)(JSContextRef, std::size_t, const JSValueRef[], JSValueRef*);
    template <HostMethod method>
    static JSValueRef trampoline(JSContextRef context, JSObjectRef, JSObjectRef, std::size_t argumentCount,
                                 const JSValueRef arguments[], JSValueRef* exception) {
        auto* self = static_cast<Impl*>(JSObjectGetPrivate(JSContextGetGlobalObject(context)));
        if (!self) return JSValueMakeUndefined(context);
        return (self->*method)(context, argumentCount, arguments, exception);
    }
    static JSValueRef argument(JSContextRef context, std::size_t index, std::size_t count, const JSValueRef values[]) {
        return index < count ? values[index] : JSValueMakeUndefined(context);
    }

    JSValueRef hostSend(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef* e) {
        auto bytes = byteArray(c, argument(c, 0, n, a), e);
        if (!bytes.empty() && host.send) host.send(bytes);
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostBlock(JSContextRef c, std::size_t, const JSValueRef[], JSValueRef*) {
        if (host.block) host.block();
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostInject(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef* e) {
        auto bytes = byteArray(c, argument(c, 0, n, a), e);
        if (!bytes.empty() && host.inject) host.inject(bytes);
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostDelay(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef* e) {
        double milliseconds = JSValueToNumber(c, argument(c, 0, n, a), e);
        if (*e) return JSValueMakeUndefined(c);
        auto bytes = byteArray(c, argument(c, 1, n, a), e);
        if (!bytes.empty() && host.delay) host.delay(int32Of(milliseconds), bytes);
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostFlush(JSContextRef c, std::size_t, const JSValueRef[], JSValueRef*) {
        if (host.flush) host.flush();
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostLog(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef*) {
        if (host.log) host.log(logText(c, argument(c, 0, n, a)));
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostClock(JSContextRef c, std::size_t, const JSValueRef[], JSValueRef*) {
        return JSValueMakeNumber(c, host.clock ? host.clock() : 0.0);
    }
    JSValueRef hostSetLabel(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef*) {
        if (host.setLabel) host.setLabel(logText(c, argument(c, 0, n, a)));
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostSetName(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef*) {
        if (host.setName) host.setName(logText(c, argument(c, 0, n, a)));
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostGlobalGet(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef* e) {
        std::string name = js::toString(c, argument(c, 0, n, a), e);
        if (*e) return JSValueMakeUndefined(c);
        return JSValueMakeNumber(c, host.globalGet ? host.globalGet(name) : 0.0);
    }
    JSValueRef hostGlobalSet(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef* e) {
        std::string name = js::toString(c, argument(c, 0, n, a), e);
        if (*e) return JSValueMakeUndefined(c);
        double value = JSValueToNumber(c, argument(c, 1, n, a), e);
        if (*e) return JSValueMakeUndefined(c);
        if (host.globalSet && !host.globalSet(name, value)) {
            js::String text(kGlobalRefusedMessage);
            *e = JSValueMakeString(c, text.get());
        }
        return JSValueMakeUndefined(c);
    }
    JSValueRef hostSendKey(JSContextRef c, std::size_t n, const JSValueRef a[], JSValueRef* e) {
        double modifier = JSValueToNumber(c, argument(c, 0, n, a), e);
        if (*e) return JSValueMakeUndefined(c);
        double keyCode = JSValueToNumber(c, argument(c, 1, n, a), e);
        if (*e) return JSValueMakeUndefined(c);
        if (host.sendKey) host.sendKey(int32Of(modifier), int32Of(keyCode));
        return JSValueMakeUndefined(c);
    }
};

bool JavaScriptEngine::Impl::setUp() {
    if (!group || !globalClass) return false;
    context.emplace(group, globalClass.get());
    if (!*context) return false;
    // The host functions find this object through the global object.
    if (!JSObjectSetPrivate(context->globalObject(), this)) return false;
    armTimeLimit();

    struct Binding {
        const char* name;
        JSObjectCallAsFunctionCallback callback;
    };
    const Binding bindings[] = {
        {"send", &trampoline<&Impl::hostSend>},           {"block", &trampoline<&Impl::hostBlock>},
        {"inject", &trampoline<&Impl::hostInject>},       {"delay", &trampoline<&Impl::hostDelay>},
        {"flush", &trampoline<&Impl::hostFlush>},         {"log", &trampoline<&Impl::hostLog>},
        {"clock", &trampoline<&Impl::hostClock>},         {"setLabel", &trampoline<&Impl::hostSetLabel>},
        {"setName", &trampoline<&Impl::hostSetName>},     {"globalGet", &trampoline<&Impl::hostGlobalGet>},
        {"globalSet", &trampoline<&Impl::hostGlobalSet>}, {"sendKey", &trampoline<&Impl::hostSendKey>},
    };
    for (const auto& binding : bindings) {
        js::String name(binding.name);
        JSObjectRef function = JSObjectMakeFunctionWithCallback(ctx(), name.get(), binding.callback);
        JSValueRef exception = nullptr;
        JSObjectSetProperty(ctx(), context->globalObject(), name.get(), function, kJSPropertyAttributeNone, &exception);
        if (!function || exception) return false;
    }

    messageDispatcher = js::ProtectedValue(ctx(), evaluateInternal(kMessageDispatcherSource));
    numberValueOf = js::ProtectedValue(ctx(), evaluateInternal(kNumberValueOfSource));
    return messageDispatcher && JSValueIsObject(ctx(), messageDispatcher.get()) && numberValueOf &&
           JSValueIsObject(ctx(), numberValueOf.get());
}

JSValueRef JavaScriptEngine::Impl::evaluateInternal(const char* source) {
    js::String script(source);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx(), script.get(), nullptr, nullptr, 1, &exception);
    return exception ? nullptr : result;
}

// One call into the context: a fresh wall-clock budget, and whatever it threw
// reported.
template <typename Call>
JSValueRef JavaScriptEngine::Impl::enter(Call&& call) {
    // A context stopped for its memory runs nothing more.
    if (overMemory) return nullptr;
    timedOut = false;
    const clock::HostTime now = timeLimitClock();
    callDeadline = now > kNoDeadline - kCallBudgetTicks ? kNoDeadline : now + kCallBudgetTicks;
    JSValueRef exception = nullptr;
    JSValueRef result = call(&exception);
    // What a short call left behind counts as much as what a long one made.
    const bool stoppedForMemory = passedMemoryLimit(ctx());
    if (exception || timedOut || stoppedForMemory) report(exception);
    timedOut = false;
    return stoppedForMemory ? nullptr : result;
}

void JavaScriptEngine::Impl::report(JSValueRef exception) {
    if (overMemory && std::exchange(memoryReported, true)) return;  // said once, by the innermost call
    std::string description = overMemory ? std::string(kScriptMemoryMessage)
                              : timedOut ? std::string(kScriptTimeoutMessage)
                                         : describe(exception);
    exceptionRaised = true;
    lastErrorMessage = description;
    if (onException) onException(description);
}

void JavaScriptEngine::Impl::evaluate(const std::string& source) {
    js::String script(source);
    enter([&](JSValueRef* exception) { return JSEvaluateScript(ctx(), script.get(), nullptr, nullptr, 1, exception); });
}

// Calls a global function without arguments, as onLoad is called.
void JavaScriptEngine::Impl::callGlobalFunction(std::string_view name) {
    enter([&](JSValueRef* exception) -> JSValueRef {
        js::ProtectedValue value(ctx(), js::globalProperty(ctx(), name, exception));
        if (*exception || !JSValueIsObject(ctx(), value.get())) return nullptr;
        JSObjectRef function = JSValueToObject(ctx(), value.get(), exception);
        // A non-callable object is not called, and that is no error.
        if (!function || !JSObjectIsFunction(ctx(), function)) return nullptr;
        return JSObjectCallAsFunction(ctx(), function, nullptr, 0, nullptr, exception);
    });
}

void JavaScriptEngine::Impl::dispatchMessage(const std::uint8_t* bytes, std::size_t count) {
    // Numbers are immediate values, not collected cells: a plain buffer holds them safely.
    std::array<JSValueRef, 16> inlineValues;
    std::vector<JSValueRef> heapValues;
    JSValueRef* byteValues = inlineValues.data();
    if (count > inlineValues.size()) {
        heapValues.resize(count);
        byteValues = heapValues.data();
    }
    for (std::size_t i = 0; i < count; ++i) byteValues[i] = JSValueMakeNumber(ctx(), bytes[i]);
    JSObjectRef dispatcher = JSValueToObject(ctx(), messageDispatcher.get(), nullptr);
    const std::uint8_t status = bytes[0];
    enter([&](JSValueRef* exception) -> JSValueRef {
        JSObjectRef byteList = JSObjectMakeArray(ctx(), count, byteValues, exception);
        if (!byteList) return nullptr;
        const JSValueRef fields[] = {
            JSValueMakeNumber(ctx(), status),
            JSValueMakeNumber(ctx(), status & 0xF0),
            JSValueMakeNumber(ctx(), status & 0x0F),
            JSValueMakeNumber(ctx(), count >= 2 ? bytes[1] : 0),
            JSValueMakeNumber(ctx(), count >= 3 ? bytes[2] : 0),
            byteList,
        };
        return JSObjectCallAsFunction(ctx(), dispatcher, nullptr, std::size(fields), fields, exception);
    });
}

std::string JavaScriptEngine::Impl::describe(JSValueRef exception) {
    if (!exception) return std::string(kExceptionText);
    if (handlingException) return std::string(kRecursiveExceptionText);
    handlingException = true;
    std::string text;
    switch (JSValueGetType(ctx(), exception)) {
        case kJSTypeUndefined:
            text = std::string(kExceptionPrefix) + "undefined";
            break;
        case kJSTypeNull:
            text = std::string(kExceptionPrefix) + "null";
            break;
        case kJSTypeBoolean:
            text = std::string(kExceptionPrefix) + (JSValueToBoolean(ctx(), exception) ? "true" : "false");
            break;
        case kJSTypeNumber:
            text = std::string(kExceptionPrefix) + numberText(ctx(), exception).value_or("(number)");
            break;
        case kJSTypeString:
            text = stringText(ctx(), exception).value_or(std::string(kExceptionText));
            break;
        default:
            // Error objects included: no property of a thrown object is read.
            text = std::string(kExceptionText);
            break;
    }
    handlingException = false;
    return text;
}

// The engine's own decimal text of a number ("3", "2.5", "NaN").
std::optional<std::string> JavaScriptEngine::Impl::numberText(JSContextRef context, JSValueRef value) {
    JSValueRef exception = nullptr;
    std::string text = js::toString(context, value, &exception);
    if (exception) return std::nullopt;
    return text;
}

std::optional<std::string> JavaScriptEngine::Impl::stringText(JSContextRef context, JSValueRef value) {
    JSStringRef string = JSValueToStringCopy(context, value, nullptr);
    if (!string) return std::nullopt;
    return js::String::adopt(string).utf8();
}

std::string JavaScriptEngine::Impl::logText(JSContextRef context, JSValueRef value) {
    switch (JSValueGetType(context, value)) {
        case kJSTypeUndefined:
            return "undefined";
        case kJSTypeNull:
            return "null";
        case kJSTypeBoolean:
            return JSValueToBoolean(context, value) ? "true" : "false";
        case kJSTypeNumber:
            return numberText(context, value).value_or("(number)");
        case kJSTypeString:
            return stringText(context, value).value_or("(string)");
        default:
            return "[object]";
    }
}

std::vector<std::uint8_t> JavaScriptEngine::Impl::byteArray(JSContextRef context, JSValueRef value,
                                                            JSValueRef* exception) {
    std::vector<std::uint8_t> bytes;
    if (!JSValueIsArray(context, value)) return bytes;
    JSObjectRef array = JSValueToObject(context, value, exception);
    if (!array) return bytes;
    JSValueRef lengthValue = JSObjectGetProperty(context, array, lengthName.get(), exception);
    if (*exception) return bytes;
    const double length = JSValueToNumber(context, lengthValue, exception);
    if (*exception) return bytes;
    const auto count = static_cast<std::uint32_t>(safe::clamp(length, 0.0, 4294967295.0));
    bytes.reserve(std::min<std::uint32_t>(count, 4096));
    for (std::uint32_t i = 0; i < count; ++i) {
        // The time limit only stops script code: a huge (even sparse) array
        // must not keep this loop going past the call's budget.
        if (i % kDeadlineCheckInterval == kDeadlineCheckInterval - 1 &&
            (scriptsStopping() || timeLimitClock() >= callDeadline))
            return {};
        JSValueRef element = JSObjectGetPropertyAtIndex(context, array, i, exception);
        if (*exception) return {};
        if (JSValueIsNumber(context, element)) {
            double number = JSValueToNumber(context, element, nullptr);
            if (!std::isnan(number)) bytes.push_back(byteOf(number));
        } else if (JSValueIsObject(context, element)) {
            auto number = numberObjectValue(context, element, exception);
            if (*exception) return {};
            if (number && !std::isnan(*number)) bytes.push_back(byteOf(*number));
        }
        // Strings, booleans, null and undefined are skipped.
    }
    return bytes;
}

// The number inside a Number object; nothing for every other object.
std::optional<double> JavaScriptEngine::Impl::numberObjectValue(JSContextRef context, JSValueRef value,
                                                                JSValueRef* exception) {
    JSObjectRef object = JSValueToObject(context, value, nullptr);
    if (!object) return std::nullopt;
    JSObjectRef valueOf = JSValueToObject(context, numberValueOf.get(), nullptr);
    JSValueRef thrown = nullptr;
    JSValueRef result = JSObjectCallAsFunction(context, valueOf, object, 0, nullptr, &thrown);
    if (thrown) {
        // Not a Number object: skipped. A call the time limit stopped stays stopped.
        if (timedOut) *exception = thrown;
        return std::nullopt;
    }
    if (!result || !JSValueIsNumber(context, result)) return std::nullopt;
    return JSValueToNumber(context, result, nullptr);
}

JavaScriptEngine::InstallOutcome JavaScriptEngine::install(const std::string& source, ScriptHostFunctions host,
                                                           ExceptionHandler onException,
                                                           TimeLimitClock timeLimitClock) {
    InstallOutcome outcome;
    auto impl = std::make_unique<Impl>(std::move(host), std::move(onException), std::move(timeLimitClock));
    if (!impl->setUp()) {
        outcome.installError = "Failed to create JavaScript context";
        return outcome;
    }
    impl->exceptionRaised = false;
    impl->lastErrorMessage.clear();

    impl->evaluate("var store = {};");
    impl->evaluate(source);
    if (impl->exceptionRaised) {
        // An empty description (a thrown "") would read as no error at all.
        outcome.installError =
            impl->lastErrorMessage.empty() ? std::string("JavaScript install failed") : impl->lastErrorMessage;
        return outcome;
    }

    impl->callGlobalFunction("onLoad");
    // An onLoad that threw keeps the context but leaves the script marked not
    // installed, so the next message installs it again; its description stays
    // in the status, so the user sees why.
    outcome.installed = !impl->exceptionRaised;
    if (impl->exceptionRaised)
        outcome.installError =
            impl->lastErrorMessage.empty() ? std::string("JavaScript install failed") : impl->lastErrorMessage;
    // A context stopped for its memory is freed at once.
    if (impl->overMemory) return outcome;
    outcome.engine = std::unique_ptr<JavaScriptEngine>(new JavaScriptEngine(std::move(impl)));
    return outcome;
}

JavaScriptEngine::JavaScriptEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JavaScriptEngine::~JavaScriptEngine() = default;

void JavaScriptEngine::callOnMessage(const std::uint8_t* bytes, std::size_t count) {
    if (!impl_ || !bytes || count == 0) return;
    ++depth_;
    impl_->dispatchMessage(bytes, count);
    --depth_;
    // Stopped for its memory: the heap goes once no call of this context is
    // under way (a message the script sends may come back into it).
    if (depth_ == 0 && impl_->overMemory) impl_.reset();
}

bool JavaScriptEngine::isStopped() const {
    return !impl_ || impl_->overMemory;
}

}  // namespace qv
