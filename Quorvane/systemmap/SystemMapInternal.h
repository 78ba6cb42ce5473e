// Helpers shared by the parts of SystemMapState: durations, names, log texts.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "QuorvaneCore/Message.h"
#include "platform/clock/HostClock.h"

namespace qv::systemmap {

inline constexpr std::string_view kUnknownName = "Unknown";
inline constexpr std::string_view kArrow = "\u2192";            // in loop keys and route lists
inline constexpr std::string_view kListenerSuffix = " \u2192";  // on relayed destination traffic

// The absolute distance between two host tick values, in milliseconds.
inline double millisBetween(clock::HostTime a, clock::HostTime b) {
    static const clock::Timebase base = clock::timebase();
    const clock::HostTime diff = a > b ? a - b : b - a;
    return static_cast<double>(diff) * base.numer / base.denom / 1'000'000.0;
}

// The endpoint name a message is accounted under.
inline std::string endpointNameOf(const Message& message) {
    const auto name = message.originatingEndpointName();
    return name ? std::string(*name) : std::string(kUnknownName);
}

// printf into a std::string (the log formats are printf formats).
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// ["A", "B"]: a set of names in log lines.
inline std::string nameSetText(const std::set<std::string>& names) {
    std::string out = "[";
    bool first = true;
    for (const auto& n : names) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += n;
        out += '"';
    }
    return out + "]";
}

inline const char* flagText(bool b) {
    return b ? "true" : "false";
}

}  // namespace qv::systemmap
