// MIDILearnBindingRegistry: the descriptors of the MIDI-learn decorations
// that exist now, by (node, port), so that views without the control (a
// header menu, a port's context menu) can offer the same learn. A decorator
// registers its descriptor when made and removes it when released; a newer
// registration of the same port wins until it goes. One lock; any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/controls/MIDILearnDescriptor.h"

namespace qv {

class MIDILearnBindingRegistry {
public:
    using Token = std::uint64_t;

    static MIDILearnBindingRegistry& shared();

    // A decorator's registration: removing it by its token leaves a newer
    // registration of the same port (a rebuilt row) in place.
    Token add(MIDILearnDescriptor descriptor);
    void remove(Token token);
    // For owners that keep one registration per port themselves: replaces
    // every registration of the descriptor's port, and removes them all.
    void registerDescriptor(MIDILearnDescriptor descriptor);
    void unregister(const UUID& node, std::string_view port);
    // The newest live descriptor of that port.
    std::optional<MIDILearnDescriptor> descriptor(const UUID& node, std::string_view port) const;
    // The node's descriptors, oldest registration first, one per port.
    std::vector<MIDILearnDescriptor> descriptors(const UUID& node) const;
    std::size_t count() const;

private:
    struct Entry {
        Token token;
        MIDILearnDescriptor descriptor;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;  // registration order
    Token next_ = 1;
};

}  // namespace qv
