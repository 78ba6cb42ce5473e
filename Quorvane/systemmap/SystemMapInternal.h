// Helpers shared by the parts of SystemMapState: durations, names, log texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/systemmap/SystemMapTypes.h"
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

// The name a destination's traffic is accounted under: the listener's " →"
// is dropped.
inline std::string destinationNameOf(const Message& message) {
    std::string name = endpointNameOf(message);
    if (name.ends_with(kListenerSuffix)) name.resize(name.size() - kListenerSuffix.size());
    return name;
}

// Names each message of a batch, computing the text once per run of one
// endpoint's messages: names are interned, so a handle comparison finds a run.
class RunNames {
public:
    using NameOf = std::string (*)(const Message&);
    explicit RunNames(NameOf nameOf) : nameOf_(nameOf) {}
    const std::string& operator()(const Message& message) {
        if (!named_ || message.endpointName() != last_) {
            last_ = message.endpointName();
            name_ = nameOf_(message);
            named_ = true;
        }
        return name_;
    }

private:
    NameOf nameOf_;
    EndpointName last_;
    std::string name_;
    bool named_ = false;
};

// Changes several observed fields in place, then notifies their observers:
// copying the maps once per batch cost the watch more than its traffic.
template <typename Change>
void inPlace(Change&& change) {
    change();
}
template <typename Change, typename First, typename... Rest>
void inPlace(Change&& change, First& first, Rest&... rest) {
    first.modify([&](auto& value) { inPlace([&](auto&... values) { change(value, values...); }, rest...); });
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
template <typename Names>
std::string nameSetText(const Names& names) {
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

// Over the per-second budget a side does no per-message work, but a loop at
// full speed is exactly the traffic that crosses the budget: one message
// repeating. So the over-budget batch is first folded into its repeated
// channel voice messages, per endpoint, with their counts, and the loop
// checks run once per repeated message with that count.
inline constexpr std::size_t kMaxRepeatedPerBatch = 8;  // the most repeated, at most this many

struct RepeatedVoice {
    std::string endpoint;
    MessageHash hash;
    MessagePtr message;  // the first of the repeats
    std::int64_t count = 0;
};

// The channel voice messages of the batch that `accepts` takes and that come
// at least twice from one endpoint (named by `nameOf`), the most repeated
// first (by first arrival among equals), at most kMaxRepeatedPerBatch.
std::vector<RepeatedVoice> repeatedVoiceMessages(const std::vector<MessagePtr>& batch, RunNames::NameOf nameOf,
                                                 const std::function<bool(const Message&)>& accepts);

}  // namespace qv::systemmap
