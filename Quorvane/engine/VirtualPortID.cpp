/*
 * Converts a port's ID between text and a signed 32-bit number; whatever virtualPortKey writes,
 * parseVirtualPortID reads back unchanged.
 */
#include "Quorvane/engine/VirtualPortID.h"

#include <charconv>

namespace qv {

std::optional<std::int32_t> parseVirtualPortID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also catches a lone "+" or "-", which would otherwise parse as 0.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Beyond the 32-bit range either way: stop before the 64-bit one overflows.
        if (value > 2'147'483'648LL) return std::nullopt;
    }
    if (negative) value = -value;
    // The loop lets 2147483648 through: negated it is exactly INT32_MIN, unsigned it is rejected
    // here.
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string virtualPortKey(std::int32_t uniqueID) { return std::to_string(uniqueID); }

}  // namespace qv
