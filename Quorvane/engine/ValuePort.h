// ValuePort: a named number input of a tool, driven by value wires and MIDI
// learn. Each tool kind has a fixed table of them.
#pragma once

#include <string>

namespace qv {

struct ValuePort {
    std::string id;     // unique within its tool; a configuration field's JSON key where it overrides one
    std::string label;  // short caption on the node and in menus
    struct Range {
        double lowerBound = 0.0;
        double upperBound = 1.0;
        bool operator==(const Range&) const = default;
    };
    Range range;  // the closed interval of numbers the port is meant to take

    bool operator==(const ValuePort&) const = default;
};

}  // namespace qv
