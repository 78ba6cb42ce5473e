/*
 * Publishes the four value ports whose ids ValueInputs::set accepts; the returned span views a
 * static array.
 */
#include "Quorvane/processors/ValueInputs.h"

namespace qv {

std::span<const ValuePort> ValueInputs::ports() {
    static const std::array<ValuePort, 4> kPorts{{
        {"inputA", "A", {0, 127}},
        {"inputB", "B", {0, 127}},
        {"inputC", "C", {0, 127}},
        {"inputD", "D", {0, 127}},
    }};
    return kPorts;
}

}  // namespace qv
