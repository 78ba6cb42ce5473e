/*
 * Holds the descriptors in one vector in registration order, with every access under one mutex.
 * Two ways of registering share that vector and the token counter: add lets several entries of a
 * port coexist, while registerDescriptor clears the port first. Lookups prefer the later entry and
 * return copies, so a caller's result stays valid after the lock is released.
 */
#include "Quorvane/controls/MIDILearnBindingRegistry.h"

#include <algorithm>
#include <utility>

namespace qv {

MIDILearnBindingRegistry& MIDILearnBindingRegistry::shared() {
    static MIDILearnBindingRegistry registry;
    return registry;
}

MIDILearnBindingRegistry::Token MIDILearnBindingRegistry::add(MIDILearnDescriptor descriptor) {
    std::lock_guard guard(lock_);
    // Tokens start at 1, which leaves 0 free to mean "not registered".
    const Token token = next_++;
    entries_.push_back({token, std::move(descriptor)});
    return token;
}

void MIDILearnBindingRegistry::remove(Token token) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void MIDILearnBindingRegistry::registerDescriptor(MIDILearnDescriptor descriptor) {
    std::lock_guard guard(lock_);
    // Erasing and adding under one lock means a reader never finds the port missing in between.
    // Entries made by add go too; their later remove matches no token and does nothing.
    std::erase_if(entries_, [&](const Entry& e) {
        return e.descriptor.nodeID == descriptor.nodeID && e.descriptor.portID == descriptor.portID;
    });
    entries_.push_back({next_++, std::move(descriptor)});
}

void MIDILearnBindingRegistry::unregister(const UUID& node, std::string_view port) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const Entry& e) { return e.descriptor.nodeID == node && e.descriptor.portID == port; });
}

std::optional<MIDILearnDescriptor> MIDILearnBindingRegistry::descriptor(const UUID& node, std::string_view port) const {
    std::lock_guard guard(lock_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->descriptor.nodeID == node && it->descriptor.portID == port) return it->descriptor;
    }
    return std::nullopt;
}

std::vector<MIDILearnDescriptor> MIDILearnBindingRegistry::descriptors(const UUID& node) const {
    std::lock_guard guard(lock_);
    std::vector<MIDILearnDescriptor> out;
    for (const auto& e : entries_) {
        if (e.descriptor.nodeID != node) continue;
        // Overwriting in place keeps the port where its oldest entry put it: entries a, b, a give
        // the newer a, then b.
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const MIDILearnDescriptor& d) { return d.portID == e.descriptor.portID; });
        if (same != out.end()) {
            *same = e.descriptor;  // the newer registration of the port
        } else {
            out.push_back(e.descriptor);
        }
    }
    return out;
}

std::size_t MIDILearnBindingRegistry::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace qv
