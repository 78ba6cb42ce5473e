/*
 * Ties the lifetime of JavaScriptCore's C references to C++ objects: constructors take or create a
 * reference, and destructors release it unless it is null. ContextGroup also sets the engine's
 * options before it creates a virtual machine and notes when the engine reports a collection. The
 * free functions at the end read values through a context and turn a failed read into an empty,
 * undefined or absent result.
 */
#include "platform/js/JSHandles.h"

#include <jsc/jsc.h>

#include <mutex>
#include <utility>
#include <vector>

namespace qv::js {

namespace {

// Set once, before the first virtual machine exists. Optimised code otherwise
// learns of a passed time limit through a signal, which a tight loop such as
// `while (true) {}` can keep missing: polling makes every loop check.
void configureEngineOnce() {
    static std::once_flag once;
    std::call_once(once, [] { jsc_options_set_boolean("usePollingTraps", TRUE); });
}

}  // namespace

ContextGroup::ContextGroup() {
    configureEngineOnce();
    group_ = JSContextGroupCreate();
    // The engine keeps this pointer, so the object must stay at its address until the destructor
    // removes the same pair.
    if (group_) JSContextGroupAddHeapFinalizer(group_, &ContextGroup::noteCollection, this);
}

void ContextGroup::noteCollection(JSContextGroupRef, void* self) {
    static_cast<ContextGroup*>(self)->collected_.store(true, std::memory_order_release);
}

// The copy adds the terminating NUL that a string_view may lack. The C call reads up to the first
// NUL, so text after an embedded one is dropped.
String::String(std::string_view utf8) : string_(JSStringCreateWithUTF8CString(std::string(utf8).c_str())) {}

String::~String() {
    if (string_) JSStringRelease(string_);
}

std::string String::utf8() const {
    if (!string_) return {};
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string_));
    std::size_t written = JSStringGetUTF8CString(string_, buffer.data(), buffer.size());
    // The count includes the terminating NUL; embedded NULs stay.
    return std::string(buffer.data(), written > 0 ? written - 1 : 0);
}

ContextGroup::~ContextGroup() {
    if (!group_) return;
    // Contexts may keep the heap alive past this object: it is told no more.
    JSContextGroupRemoveHeapFinalizer(group_, &ContextGroup::noteCollection, this);
    JSContextGroupRelease(group_);
}

Class::~Class() {
    if (class_) JSClassRelease(class_);
}

GlobalContext::~GlobalContext() {
    if (context_) JSGlobalContextRelease(context_);
}

ProtectedValue::ProtectedValue(JSContextRef context, JSValueRef value) : context_(context), value_(value) {
    // Without this the collector could free a value whose only reference lies in C++ heap memory,
    // which it does not scan.
    if (value_) JSValueProtect(context_, value_);
}

// The protection moves along with the pointers, and the emptied source has nothing left to
// unprotect.
ProtectedValue::ProtectedValue(ProtectedValue&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}

ProtectedValue& ProtectedValue::operator=(ProtectedValue&& other) noexcept {
    // On a self-move, reset() would drop the very value that is to be kept.
    if (this != &other) {
        reset();
        context_ = std::exchange(other.context_, nullptr);
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

void ProtectedValue::reset() {
    // Unprotecting needs the context, so it must still be alive here and is cleared only
    // afterwards.
    if (value_) JSValueUnprotect(context_, value_);
    value_ = nullptr;
    context_ = nullptr;
}

std::string toString(JSContextRef context, JSValueRef value, JSValueRef* exception) {
    // The conversion can run script, such as an object's own toString, and so can throw: the
    // result is then empty and `exception` is set.
    JSStringRef string = JSValueToStringCopy(context, value, exception);
    if (!string) return {};
    return String::adopt(string).utf8();
}

JSValueRef globalProperty(JSContextRef context, std::string_view name, JSValueRef* exception) {
    String key(name);
    JSValueRef value = JSObjectGetProperty(context, JSContextGetGlobalObject(context), key.get(), exception);
    // A getter that throws also ends up as undefined, so only `exception` tells that from a
    // missing property.
    return value ? value : JSValueMakeUndefined(context);
}

std::optional<double> heapSize(JSContextRef context) {
    JSObjectRef figures = JSGetMemoryUsageStatistics(context);
    if (!figures) return std::nullopt;
    String key("heapSize");
    JSValueRef value = JSObjectGetProperty(context, figures, key.get(), nullptr);
    // Figures without a numeric heapSize give none, so a caller never takes a missing figure for
    // 0.
    if (!value || !JSValueIsNumber(context, value)) return std::nullopt;
    return JSValueToNumber(context, value, nullptr);
}

void collectGarbageNow(JSContextRef context) {
    JSSynchronousGarbageCollectForDebugging(context);
}

}  // namespace qv::js
