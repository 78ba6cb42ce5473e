/*
 * Holds the process-wide MIDI-learn state: the bindings by node, the last controller value by node
 * and port, one change handler, and the separate store of saved bindings, each under its own
 * mutex. A node's bindings are an immutable map behind a shared pointer: readers take the pointer,
 * and writers swap in a changed copy, so a snapshot never changes in a reader's hands. Every
 * binding change runs in one order: store, last values, generation number, handler, notification.
 * The handler and observers are called with none of these locks held.
 */
#include "Quorvane/midi/MIDILearnBindingStore.h"

#include <any>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/notify/NotificationCenter.h"

namespace qv {

std::string_view rawValue(MIDILearnTriggerMode mode) {
    switch (mode) {
        case MIDILearnTriggerMode::continuous:
            return "continuous";
        case MIDILearnTriggerMode::momentary:
            return "momentary";
        case MIDILearnTriggerMode::toggle:
            return "toggle";
    }
    // Reached only by a value that is none of the enumerators.
    return "continuous";
}

std::optional<MIDILearnTriggerMode> midiLearnTriggerModeFromRawValue(std::string_view text) {
    // Compares against rawValue, so the texts are spelled in one place. A new mode must be added
    // to this list as well, or its text will not be recognised.
    for (auto mode : {MIDILearnTriggerMode::continuous, MIDILearnTriggerMode::momentary, MIDILearnTriggerMode::toggle})
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

namespace {

using LastValueMap = std::map<std::string, std::uint8_t, std::less<>>;

struct Stores {
    std::mutex bindingStoreLock;
    std::unordered_map<UUID, MIDILearnBindingSnapshot> bindingStore;
    std::atomic<std::uint64_t> bindingGeneration{0};

    std::mutex lastValuesLock;
    std::unordered_map<UUID, LastValueMap> lastValues;

    std::mutex handlerLock;
    MIDILearnBindingsDidChangeHandler handler;

    std::mutex ccBindingStoreLock;
    AllCCBindings ccBindingStore;

    // Shared answer for a node without bindings, so a snapshot is never null and callers can read
    // it without a check.
    const MIDILearnBindingSnapshot empty = std::make_shared<const MIDILearnBindingMap>();
};

// Made on first use.
Stores& stores() {
    static Stores s;
    return s;
}

void postBindingsDidChange(const std::optional<UUID>& node) {
    // After the store changed, before anyone is told.
    stores().bindingGeneration.fetch_add(1, std::memory_order_release);
    // The handler is copied and then called unlocked, so it may itself replace the handler without
    // a deadlock. A call already under way still uses the old one.
    MIDILearnBindingsDidChangeHandler handler;
    {
        std::lock_guard lock(stores().handlerLock);
        handler = stores().handler;
    }
    if (handler) handler(node);
    std::map<std::string, std::any> info;
    // A missing node id tells observers that the bindings of all nodes were replaced.
    if (node) info.emplace(std::string(kMIDILearnBindingsNodeIDKey), *node);
    NotificationCenter::defaultCenter().post(std::string(kMIDILearnBindingsDidChange), nullptr, std::move(info));
}

void eraseNodeLastValues(const UUID& node) {
    auto& s = stores();
    std::lock_guard lock(s.lastValuesLock);
    s.lastValues.erase(node);
}

}  // namespace

void setMIDILearnBindingsDidChangeHandler(MIDILearnBindingsDidChangeHandler handler) {
    std::lock_guard lock(stores().handlerLock);
    stores().handler = std::move(handler);
}

MIDILearnBindingSnapshot midiLearnBindingsForNode(const UUID& node) {
    auto& s = stores();
    std::lock_guard lock(s.bindingStoreLock);
    auto it = s.bindingStore.find(node);
    return it == s.bindingStore.end() ? s.empty : it->second;
}

// The acquire pairs with the release in postBindingsDidChange: whoever sees a new number also sees
// the store change behind it. A caller that caches a snapshot should read the number first and the
// snapshot second; the other way round, an old snapshot could be filed under a new number.
std::uint64_t midiLearnBindingsGeneration() {
    return stores().bindingGeneration.load(std::memory_order_acquire);
}

AllMIDILearnBindings allMIDILearnBindings() {
    std::unordered_map<UUID, MIDILearnBindingSnapshot> shared;
    {
        auto& s = stores();
        std::lock_guard lock(s.bindingStoreLock);
        shared = s.bindingStore;
    }
    // The maps are immutable snapshots: copying them needs no lock.
    AllMIDILearnBindings all;
    all.reserve(shared.size());
    for (const auto& [node, map] : shared) all.emplace(node, *map);
    return all;
}

void setMIDILearnBinding(const MIDILearnBinding& binding, const UUID& node) {
    auto& s = stores();
    MIDILearnBindingSnapshot old;  // released after the lock
    {
        std::lock_guard lock(s.bindingStoreLock);
        auto& slot = s.bindingStore[node];
        // The slot is null for a node seen for the first time. Otherwise the map is copied,
        // because readers may still hold the old one.
        auto map = slot ? std::make_shared<MIDILearnBindingMap>(*slot) : std::make_shared<MIDILearnBindingMap>();
        map->insert_or_assign(binding.portID, binding);
        old = std::exchange(slot, std::move(map));
    }
    // The remembered value may come from the previous controller. If it stayed at 100, the new
    // controller's first 127 would not look like a rise from below 64 to a momentary port.
    clearMIDILearnLastValue(node, binding.portID);
    postBindingsDidChange(node);
}

void removeMIDILearnBinding(const UUID& node, std::string_view port) {
    auto& s = stores();
    // Keeps the replaced map alive until the function returns, so `port` stays valid below even if
    // it views a key of that map.
    MIDILearnBindingSnapshot old;
    {
        std::lock_guard lock(s.bindingStoreLock);
        auto it = s.bindingStore.find(node);
        if (it != s.bindingStore.end() && it->second->find(port) != it->second->end()) {
            auto map = std::make_shared<MIDILearnBindingMap>(*it->second);
            map->erase(map->find(port));
            // A node without bindings has no entry at all; the other writers keep to this too.
            if (map->empty()) {
                old = std::move(it->second);
                s.bindingStore.erase(it);
            } else {
                old = std::exchange(it->second, std::move(map));
            }
        }
    }
    // Runs, like the notification, even when the port had no binding.
    clearMIDILearnLastValue(node, port);
    postBindingsDidChange(node);
}

void removeAllMIDILearnBindings(const UUID& node) {
    auto& s = stores();
    MIDILearnBindingSnapshot old;
    {
        std::lock_guard lock(s.bindingStoreLock);
        auto it = s.bindingStore.find(node);
        if (it != s.bindingStore.end()) {
            old = std::move(it->second);
            s.bindingStore.erase(it);
        }
    }
    eraseNodeLastValues(node);
    postBindingsDidChange(node);
}

void replaceMIDILearnBindings(MIDILearnBindingMap bindings, const UUID& node) {
    auto& s = stores();
    MIDILearnBindingSnapshot old;
    // Null stands for no bindings and leads to the entry being erased. The map is built before the
    // lock is taken, which keeps the locked part short.
    auto map = bindings.empty() ? nullptr : std::make_shared<const MIDILearnBindingMap>(std::move(bindings));
    {
        std::lock_guard lock(s.bindingStoreLock);
        auto it = s.bindingStore.find(node);
        if (it != s.bindingStore.end()) {
            old = std::move(it->second);
            if (map)
                it->second = std::move(map);
            else
                s.bindingStore.erase(it);
        } else if (map) {
            s.bindingStore.emplace(node, std::move(map));
        }
    }
    eraseNodeLastValues(node);
    postBindingsDidChange(node);
}

void replaceAllMIDILearnBindings(AllMIDILearnBindings all) {
    std::unordered_map<UUID, MIDILearnBindingSnapshot> fresh;
    for (auto& [node, map] : all)
        if (!map.empty()) fresh.emplace(node, std::make_shared<const MIDILearnBindingMap>(std::move(map)));
    auto& s = stores();
    {
        std::lock_guard lock(s.bindingStoreLock);
        s.bindingStore.swap(fresh);
    }
    // After the swap this holds the old maps; they are released here, outside the lock. A map that
    // a reader still holds lives on.
    fresh.clear();
    {
        std::lock_guard lock(s.lastValuesLock);
        s.lastValues.clear();
    }
    postBindingsDidChange(std::nullopt);
}

std::optional<std::uint8_t> midiLearnLastValue(const UUID& node, std::string_view port) {
    auto& s = stores();
    std::lock_guard lock(s.lastValuesLock);
    auto it = s.lastValues.find(node);
    // No value yet is distinct from a stored value of 0.
    if (it == s.lastValues.end()) return std::nullopt;
    auto p = it->second.find(port);
    if (p == it->second.end()) return std::nullopt;
    return p->second;
}

void setMIDILearnLastValue(std::uint8_t value, const UUID& node, std::string_view port) {
    auto& s = stores();
    std::lock_guard lock(s.lastValuesLock);
    auto& ports = s.lastValues[node];
    // Look up without building a string, so a repeated port costs no allocation.
    if (auto p = ports.find(port); p != ports.end())
        p->second = value;
    else
        ports.emplace(std::string(port), value);
}

// Reads and replaces the value under one lock, so two threads cannot both get the same earlier
// value. For a new port, passing 70 returns none, and passing 30 next returns 70.
std::optional<std::uint8_t> exchangeMIDILearnLastValue(std::uint8_t value, const UUID& node, std::string_view port) {
    auto& s = stores();
    std::lock_guard lock(s.lastValuesLock);
    auto& ports = s.lastValues[node];
    if (auto p = ports.find(port); p != ports.end()) return std::exchange(p->second, value);
    ports.emplace(std::string(port), value);
    return std::nullopt;
}

void clearMIDILearnLastValue(const UUID& node, std::string_view port) {
    auto& s = stores();
    std::lock_guard lock(s.lastValuesLock);
    auto it = s.lastValues.find(node);
    if (it == s.lastValues.end()) return;
    if (auto p = it->second.find(port); p != it->second.end()) it->second.erase(p);
    // Drops the node's entry along with its last port, so cleared nodes do not pile up.
    if (it->second.empty()) s.lastValues.erase(it);
}

AllCCBindings CCBinding::store() {
    auto& s = stores();
    std::lock_guard lock(s.ccBindingStoreLock);
    return s.ccBindingStore;
}

void CCBinding::setStore(AllCCBindings store) {
    auto& s = stores();
    {
        std::lock_guard lock(s.ccBindingStoreLock);
        s.ccBindingStore.swap(store);
    }
    // The old content (now in `store`) is freed and observers run unlocked.
    store.clear();
    NotificationCenter::defaultCenter().post(std::string(kCCBindingStoreDidChange));
}

}  // namespace qv
