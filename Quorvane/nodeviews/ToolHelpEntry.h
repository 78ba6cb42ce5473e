// ToolHelpEntry: the fixed help text of every tool kind, shown on the tool's
// help card. The texts are constants of the program; every entry is a value
// whose lists view constant arrays with static storage, so copies are cheap
// and share them.
#pragma once

#include <span>
#include <string_view>

#include "Quorvane/engine/ToolType.h"

namespace qv {

struct ToolHelpItem {
    std::string_view label;
    std::string_view description;
    bool operator==(const ToolHelpItem&) const = default;
};

struct ToolHelpEntry {
    std::string_view summary;                       // what the tool does
    std::span<const ToolHelpItem> controls;         // the controls in the node's body
    std::span<const ToolHelpItem> headerMenuItems;  // the on/off switches of the node's header menu
    std::span<const ToolHelpItem> valuePorts;       // the blue value inputs
    bool hasMidiLearn = false;                      // the tool has MIDI-learn targets
    std::span<const ToolHelpItem> midiLearn;        // the MIDI-learn targets

    // Defined for every kind; never fails.
    static ToolHelpEntry entry(ToolType type);

    friend bool operator==(const ToolHelpEntry& a, const ToolHelpEntry& b);
};

}  // namespace qv
