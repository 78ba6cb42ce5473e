// Our thin layer over the JavaScriptCore C API: owning holders for the
// context group, the global context, classes, strings and protected values,
// and the per-group execution time limit. Include only where a JavaScript
// context is driven: it brings in the JavaScriptCore headers.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

// The library exports the execution time limit without declaring it in its
// public headers. The limit counts the CPU time of the thread running the
// script and restarts with every entry into the group. The callback runs on
// that thread once the limit is passed: returning true stops the script with an
// uncatchable exception; returning false lets it go on, unlimited unless the
// callback sets the limit again.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);

// Exported the same way: a callback run at the end of every garbage
// collection of a group's heap (possibly on the collector's thread, where no
// engine call is allowed), and the heap's figures as an object whose
// "heapSize" is the bytes found alive by the last collection plus the
// buffers and strings held outside the collected cells since; and a full
// collection of a group's heap, run at once.
typedef void (*JSHeapFinalizer)(JSContextGroupRef group, void* context);
JS_EXPORT void JSContextGroupAddHeapFinalizer(JSContextGroupRef group, JSHeapFinalizer finalizer, void* context);
JS_EXPORT void JSContextGroupRemoveHeapFinalizer(JSContextGroupRef group, JSHeapFinalizer finalizer, void* context);
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
}

namespace qv::js {

// An owned JSStringRef.
class String {
public:
    explicit String(std::string_view utf8);
    // Takes over a reference the caller owns (a *Copy or *Create result).
    static String adopt(JSStringRef string) { return String(string); }
    ~String();
    String(String&& other) noexcept : string_(other.string_) { other.string_ = nullptr; }
    String& operator=(String&&) = delete;
    String(const String&) = delete;

    JSStringRef get() const { return string_; }
    std::string utf8() const;

private:
    explicit String(JSStringRef string) : string_(string) {}
    JSStringRef string_ = nullptr;
};

// An owned context group: one virtual machine with its own heap and time limit.
// The first one created also sets the engine options this layer relies on.
// The engine offers no cap on a group's heap; the group notes each of its
// collections, so a caller can read the heap's size when it has changed.
class ContextGroup {
public:
    ContextGroup();
    ~ContextGroup();
    ContextGroup(const ContextGroup&) = delete;
    ContextGroup& operator=(const ContextGroup&) = delete;

    JSContextGroupRef get() const { return group_; }
    explicit operator bool() const { return group_ != nullptr; }
    // Limits every later entry into the group's contexts to `seconds` of CPU time.
    void setExecutionTimeLimit(double seconds, JSShouldTerminateCallback callback, void* context) {
        JSContextGroupSetExecutionTimeLimit(group_, seconds, callback, context);
    }
    // True when the heap was collected since the last call.
    bool takeCollected() { return collected_.exchange(false, std::memory_order_acq_rel); }

private:
    static void noteCollection(JSContextGroupRef, void* self);

    JSContextGroupRef group_ = nullptr;
    std::atomic<bool> collected_{false};
};

// An owned class definition.
class Class {
public:
    explicit Class(const JSClassDefinition& definition) : class_(JSClassCreate(&definition)) {}
    ~Class();
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    JSClassRef get() const { return class_; }
    explicit operator bool() const { return class_ != nullptr; }

private:
    JSClassRef class_;
};

// An owned global context in a group. `globalClass` may be null.
class GlobalContext {
public:
    GlobalContext(const ContextGroup& group, JSClassRef globalClass)
        : context_(group ? JSGlobalContextCreateInGroup(group.get(), globalClass) : nullptr) {}
    ~GlobalContext();
    GlobalContext(const GlobalContext&) = delete;
    GlobalContext& operator=(const GlobalContext&) = delete;

    JSGlobalContextRef get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }
    JSObjectRef globalObject() const { return JSContextGetGlobalObject(context_); }

private:
    JSGlobalContextRef context_;
};

// A value kept from garbage collection while held. Must go before its context.
class ProtectedValue {
public:
    ProtectedValue() = default;
    ProtectedValue(JSContextRef context, JSValueRef value);
    ~ProtectedValue() { reset(); }
    ProtectedValue(const ProtectedValue&) = delete;
    ProtectedValue& operator=(const ProtectedValue&) = delete;
    ProtectedValue(ProtectedValue&& other) noexcept;
    ProtectedValue& operator=(ProtectedValue&& other) noexcept;

    JSValueRef get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    void reset();

private:
    JSContextRef context_ = nullptr;
    JSValueRef value_ = nullptr;
};

// The value's own ToString text; sets *exception when that throws.
std::string toString(JSContextRef context, JSValueRef value, JSValueRef* exception);

// The global property `name`, undefined when absent; sets *exception when a getter throws.
JSValueRef globalProperty(JSContextRef context, std::string_view name, JSValueRef* exception);

// The bytes the heap of the context's group holds ("heapSize" above); nothing
// when the engine does not say. It walks the heap: a few milliseconds for a
// large one. Call it only on the thread that runs the context's scripts.
std::optional<double> heapSize(JSContextRef context);
// Collects the heap of the context's group fully before it returns, so that
// heapSize counts only what is still reachable. Costs a full collection.
void collectGarbageNow(JSContextRef context);

}  // namespace qv::js
