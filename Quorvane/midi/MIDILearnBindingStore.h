// The process-wide MIDI-learn stores: the live bindings of every node, and the
// last controller value each bound port received. Each store has a lock of
// its own; no operation holds both at once. Every operation may be called
// from any thread: the main thread edits, the engine thread reads bindings
// and keeps the last values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Quorvane/midi/MIDILearnBinding.h"
#include "platform/base/UUID.h"

namespace qv {

// One node's bindings keyed by port id (equal to each binding's portID), so
// iteration is in ascending port-id order.
using MIDILearnBindingMap = std::map<std::string, MIDILearnBinding, std::less<>>;
using AllMIDILearnBindings = std::unordered_map<UUID, MIDILearnBindingMap>;
// An immutable copy of one node's bindings; never null. The engine takes one
// per control change, so handing out a shared snapshot keeps that read free
// of allocation.
using MIDILearnBindingSnapshot = std::shared_ptr<const MIDILearnBindingMap>;

// Posted on the default notification centre after every change of the
// binding store, with no lock held, on the changing thread. Notification
// objects are compared by address, so the node's id travels in the user info
// under kMIDILearnBindingsNodeIDKey (a qv::UUID); it is absent after a whole
// replacement.
inline constexpr std::string_view kMIDILearnBindingsDidChange = "Quorvane.midiLearnBindingsDidChange";
inline constexpr std::string_view kMIDILearnBindingsNodeIDKey = "nodeID";
// Posted by the chains view's switching when it turns a tool node on or off:
// the node's id under kMIDILearnBindingsNodeIDKey, and "isEnabled" (bool).
inline constexpr std::string_view kToolEnabledDidChangeViaCC = "Quorvane.toolEnabledDidChangeViaCC";

// Also called after every change of the binding store, like the notification.
using MIDILearnBindingsDidChangeHandler = std::function<void(const std::optional<UUID>& node)>;
void setMIDILearnBindingsDidChangeHandler(MIDILearnBindingsDidChangeHandler handler);

// Binding store.
MIDILearnBindingSnapshot midiLearnBindingsForNode(const UUID& node);
// Moves on after every change of the binding store (lock-free read): a
// reader that keeps a node's snapshot takes a new one only when it moved.
std::uint64_t midiLearnBindingsGeneration();
// A copy of every node's bindings, taken under the store's lock.
AllMIDILearnBindings allMIDILearnBindings();
void setMIDILearnBinding(const MIDILearnBinding& binding, const UUID& node);
void removeMIDILearnBinding(const UUID& node, std::string_view port);
void removeAllMIDILearnBindings(const UUID& node);
void replaceMIDILearnBindings(MIDILearnBindingMap bindings, const UUID& node);
void replaceAllMIDILearnBindings(AllMIDILearnBindings all);

// Last-value store.
std::optional<std::uint8_t> midiLearnLastValue(const UUID& node, std::string_view port);
void setMIDILearnLastValue(std::uint8_t value, const UUID& node, std::string_view port);
void clearMIDILearnLastValue(const UUID& node, std::string_view port);
// Stores the value and returns the one it replaced, under one lock hold.
std::optional<std::uint8_t> exchangeMIDILearnLastValue(std::uint8_t value, const UUID& node, std::string_view port);

// The engine's names for the last-value operations.
inline std::optional<std::uint8_t> midiLearnLiveValue(const UUID& node, std::string_view port) {
    return midiLearnLastValue(node, port);
}
inline void recordMIDILearnLiveValue(std::uint8_t value, const UUID& node, std::string_view port) {
    setMIDILearnLastValue(value, node, port);
}
inline std::optional<std::uint8_t> exchangeMIDILearnLiveValue(std::uint8_t value, const UUID& node,
                                                              std::string_view port) {
    return exchangeMIDILearnLastValue(value, node, port);
}
inline void forgetMIDILearnLiveValue(const UUID& node, std::string_view port) {
    clearMIDILearnLastValue(node, port);
}

}  // namespace qv
