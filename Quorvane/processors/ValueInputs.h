// ValueInputs: the four number inputs A to D of the logic and manipulator
// tools, fed through value ports "inputA" to "inputD".
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ValuePort.h"

namespace qv {

class ValueInputs {
public:
    struct Values {
        double a, b, c, d;
    };

    // Stores the number in the named input; an absent value (or NaN, which
    // counts as none) stores 0. False for any other port id.
    bool set(std::optional<double> value, std::string_view portID) {
        std::size_t index;
        if (portID == "inputA")
            index = 0;
        else if (portID == "inputB")
            index = 1;
        else if (portID == "inputC")
            index = 2;
        else if (portID == "inputD")
            index = 3;
        else
            return false;
        inputs_[index].store(value && !std::isnan(*value) ? *value : 0.0, std::memory_order_relaxed);
        return true;
    }
    Values values() const {
        return {inputs_[0].load(std::memory_order_relaxed), inputs_[1].load(std::memory_order_relaxed),
                inputs_[2].load(std::memory_order_relaxed), inputs_[3].load(std::memory_order_relaxed)};
    }

    static std::span<const ValuePort> ports();

private:
    // Engine-thread state in principle; atomics let the panel read them too.
    std::array<std::atomic<double>, 4> inputs_{};
};

}  // namespace qv
