// Helpers shared by the parts of SystemMapState: durations, names, log texts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/systemmap/SystemMapTypes.h"
#include "QuorvaneCore/Message.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/clock/HostClock.h"

namespace qv::systemmap {

inline constexpr std::string_view kUnknownName = "Unknown";
inline constexpr std::string_view kArrow = "\u2192";            // in loop keys and route lists
inline constexpr std::string_view kListenerSuffix = " \u2192";  // on relayed destination traffic

// The absolute distance between two host tick values.
constexpr clock::HostTime ticksBetween(clock::HostTime a, clock::HostTime b) {
    return a > b ? a - b : b - a;
}

// A distance in host ticks, in milliseconds.
constexpr double millisOfTicks(clock::HostTime ticks) {
    constexpr clock::Timebase base = clock::timebase();
    return static_cast<double>(ticks) * base.numer / base.denom / 1'000'000.0;
}

// The absolute distance between two host tick values, in milliseconds.
constexpr double millisBetween(clock::HostTime a, clock::HostTime b) {
    return millisOfTicks(ticksBetween(a, b));
}

// A number of milliseconds as the host tick distances it bounds, worked out
// once: comparing two times with it gives what comparing millisBetween with
// the milliseconds gives, in whole ticks, with no floating point for each
// message and entry the watch compares.
class MillisSpan {
public:
    constexpr explicit MillisSpan(double millis)
        : reached_(firstTicks([millis](double m) { return m >= millis; }, millis)),
          passed_(firstTicks([millis](double m) { return m > millis; }, millis)) {}
    // millisBetween(a, b) < millis
    constexpr bool within(clock::HostTime a, clock::HostTime b) const { return ticksBetween(a, b) < reached_; }
    // millisBetween(a, b) <= millis
    constexpr bool withinOrAt(clock::HostTime a, clock::HostTime b) const { return ticksBetween(a, b) < passed_; }

private:
    // The least distance whose milliseconds `reach` the bound: from an
    // estimate, stepped to the exact tick (the milliseconds only grow with
    // the distance).
    template <typename Reach>
    static constexpr clock::HostTime firstTicks(Reach reach, double millis) {
        constexpr clock::Timebase base = clock::timebase();
        const double estimate = millis * 1'000'000.0 * base.denom / base.numer;
        clock::HostTime ticks = estimate > 0 ? static_cast<clock::HostTime>(estimate) : 0;
        while (ticks > 0 && reach(millisOfTicks(ticks - 1))) --ticks;
        while (!reach(millisOfTicks(ticks))) ++ticks;
        return ticks;
    }
    clock::HostTime reached_;
    clock::HostTime passed_;
};

// The span of a constant, made at compile time.
template <double Millis>
inline constexpr MillisSpan kSpan{Millis};

// The message as a channel voice message, or null: the class is final, so
// its exact type says it, without a cast's walk of the class tree. The
// type's record is compared by address first: one record is the common
// case, and it spares each message of a flood a call.
inline const VoiceMessage* voiceOf(const Message& message) {
    const std::type_info& type = typeid(message);
    const bool voice = &type == &typeid(VoiceMessage) || type == typeid(VoiceMessage);
    return voice ? static_cast<const VoiceMessage*>(&message) : nullptr;
}

// Whether the state's filter takes the message. It takes every kind and
// channel and no zones are given (the state's constructor sets it so, for
// good), so a voice message always passes and only the other kinds ask it:
// the handlers see thousands of voice messages a second.
inline bool acceptedBy(const MIDIMessageFilter& filter, const Message& message) {
    return voiceOf(message) || filter.accepts(message, std::nullopt, std::nullopt);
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

struct RepeatedVoices;

// Names each message of a batch, computing the text once per endpoint:
// names are interned, so a handle comparison finds one, and each message's
// handle is read once. Kept by a side from batch to batch, so a stream's few
// names are made once, not once per batch; equal names are one string, so
// a run of messages from one endpoint shows as one address.
class RunNames {
public:
    using NameOf = std::string (*)(const Message&);
    // A stretch of consecutive messages from one endpoint (a drain gathers
    // them so): the budget counts it as one.
    struct Run {
        const std::string* name;
        std::int64_t count;
    };
    explicit RunNames(NameOf nameOf) : nameOf_(nameOf) {}
    // The name of each message of the batch, in order, and its runs (runs());
    // valid until the next call.
    const std::vector<const std::string*>& of(const std::vector<MessagePtr>& batch) {
        names_.clear();
        names_.reserve(batch.size());
        walk(batch, [&](std::size_t, const Message&, const std::string* name, std::size_t) { names_.push_back(name); });
        return names_;
    }
    // The batch's runs (runs()) and its repeated channel voice messages (the
    // state's filter takes them all, see acceptedBy): those that come at
    // least twice from one endpoint, the most repeated first (by first
    // arrival among equals), at most kMaxRepeatedPerBatch. One walk over the
    // batch that names no message on its own: over the budget, a flood's
    // messages are each read once. Valid while the batch and these names are.
    RepeatedVoices repeatsOf(const std::vector<MessagePtr>& batch);
    // The runs of the batch of the last call, in order.
    const std::vector<Run>& runs() const { return runs_; }

private:
    // Calls visit(place, message, name, endpoint) for each message, where
    // `endpoint` is the name's place among the batch's names, and gathers
    // the runs.
    template <typename Visit>
    void walk(const std::vector<MessagePtr>& batch, Visit&& visit) {
        // Programs that come and go do not grow the list for ever; cleared
        // only between batches, so a batch's names stay where they are.
        if (known_.size() >= kMaxNames) known_.clear();
        runs_.clear();
        endpoints_.clear();
        EndpointName last;
        const std::string* lastName = nullptr;
        std::size_t endpoint = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Message& message = *batch[i];
            if (!lastName || !message.hasEndpointName(last)) {
                EndpointName name = message.endpointName();
                lastName = &named(message, name);
                last = std::move(name);
                const auto at = std::find(endpoints_.begin(), endpoints_.end(), lastName);
                endpoint = static_cast<std::size_t>(at - endpoints_.begin());
                if (at == endpoints_.end()) endpoints_.push_back(lastName);
                runs_.push_back({lastName, 0});
            }
            ++runs_.back().count;
            visit(i, message, lastName, endpoint);
        }
    }
    const std::string& named(const Message& message, const EndpointName& name) {
        for (const auto& [handle, text] : known_)
            if (handle == name) return text;
        return known_.emplace_back(name, nameOf_(message)).second;
    }

    static constexpr std::size_t kMaxNames = 32;
    NameOf nameOf_;
    std::deque<std::pair<EndpointName, std::string>> known_;  // stays in place as it grows
    std::vector<const std::string*> names_;
    std::vector<Run> runs_;
    std::vector<const std::string*> endpoints_;  // the batch's names, each once
};

// An endpoint's entry of an activity map, looked up once per run of the
// batch's messages from it (names from RunNames, one address per name), for
// a handler that changes the map no other way.
class RunActivity {
public:
    explicit RunActivity(std::map<std::string, EndpointActivity>& activities) : activities_(activities) {}
    EndpointActivity& of(const std::string* name) {
        if (name != name_) {
            name_ = name;
            activity_ = &activities_[*name];
        }
        return *activity_;
    }

private:
    std::map<std::string, EndpointActivity>& activities_;
    const std::string* name_ = nullptr;
    EndpointActivity* activity_ = nullptr;
};

// Entries that live a few milliseconds (a source's last arrivals, its recent
// messages) come and go with every message: the nodes the decay tick drops
// are kept, up to this many per map, and take the next new entries, so a
// stream costs no allocation per message there.
inline constexpr std::size_t kSpareNodes = 256;

// The value at `key`, made in a kept node when there is one (a reused
// node's value is as it was left: the caller sets it).
template <typename Map>
typename Map::mapped_type& insertReusing(Map& map, std::vector<typename Map::node_type>& spare,
                                         const typename Map::key_type& key) {
    if (spare.empty()) return map.try_emplace(key).first->second;
    auto node = std::move(spare.back());
    spare.pop_back();
    node.key() = key;  // a name fits in the storage the node's own had
    return map.insert(std::move(node)).position->second;
}

// The entry at `key` and whether it is new, in one lookup: made in a kept
// node when there is one (a reused node's value is as it was left: the caller
// sets a new one's), and the node kept again when the key was there.
template <typename Map>
std::pair<typename Map::iterator, bool> placeReusing(Map& map, std::vector<typename Map::node_type>& spare,
                                                     const typename Map::key_type& key) {
    if (spare.empty()) return map.try_emplace(key);
    auto node = std::move(spare.back());
    spare.pop_back();
    node.key() = key;
    auto placed = map.insert(std::move(node));
    if (!placed.inserted) spare.push_back(std::move(placed.node));
    return {placed.position, placed.inserted};
}

// Adds `key` to a set, in a kept node when there is one; nothing when
// present. One lookup either way.
template <typename Set>
void addReusing(Set& set, std::vector<typename Set::node_type>& spare, const typename Set::key_type& key) {
    if (spare.empty()) {
        set.insert(key);
        return;
    }
    auto node = std::move(spare.back());
    spare.pop_back();
    node.value() = key;
    auto placed = set.insert(std::move(node));
    if (!placed.inserted) spare.push_back(std::move(placed.node));
}

// Drops `key` from a set, keeping its node for addReusing.
template <typename Set>
void eraseKeeping(Set& set, std::vector<typename Set::node_type>& spare, const typename Set::key_type& key) {
    auto at = set.find(key);
    if (at == set.end()) return;
    if (spare.size() < kSpareNodes) {
        spare.push_back(set.extract(at));
    } else {
        set.erase(at);
    }
}

// Drops the entry at `at`, keeping its node for insertReusing; the next entry.
template <typename Map>
typename Map::iterator eraseKeeping(Map& map, std::vector<typename Map::node_type>& spare, typename Map::iterator at) {
    auto next = std::next(at);
    if (spare.size() < kSpareNodes) {
        spare.push_back(map.extract(at));
    } else {
        map.erase(at);
    }
    return next;
}

// A recent list's entries come and go as fast: the names of the dropped
// ones keep their storage for the next ones.
inline std::string reusedName(std::vector<std::string>& spare, const std::string& name) {
    if (spare.empty()) return name;
    std::string out = std::move(spare.back());
    spare.pop_back();
    out.assign(name);
    return out;
}

// A particle on `route`: its route's names take the storage of dropped ones.
inline AnimatedParticle particleOn(const RouteKey& route, AnimatedParticle::ChipConfig chip, double spawnTime,
                                   std::vector<std::string>& spare) {
    return {UUID::random(),
            RouteKey{reusedName(spare, route.sourceEndpointName), reusedName(spare, route.destEndpointName)},
            std::move(chip), spawnTime};
}

// Drops the entries that `drop` picks (asked of each entry once, in order),
// keeping the others in order and the dropped names' storage in `spare` (up
// to kSpareNodes).
template <typename Drop>
void eraseEntriesKeeping(std::vector<SourceEntry>& entries, std::vector<std::string>& spare, Drop&& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (drop(entries[i])) continue;
        if (kept != i) std::swap(entries[kept], entries[i]);
        ++kept;
    }
    for (std::size_t i = kept; i < entries.size() && spare.size() < kSpareNodes; ++i)
        spare.push_back(std::move(entries[i].sourceName));
    entries.resize(kept);
}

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
    const std::string* endpoint = nullptr;  // one of the batch's names
    MessageHash hash;
    const Message* message = nullptr;  // the first of the repeats, in the batch
    std::int64_t count = 0;
};

// A batch's few repeated messages, held in place: a value that costs no allocation.
struct RepeatedVoices {
    std::array<RepeatedVoice, kMaxRepeatedPerBatch> items{};
    std::size_t count = 0;
    bool empty() const { return count == 0; }
    const RepeatedVoice* begin() const { return items.data(); }
    const RepeatedVoice* end() const { return items.data() + count; }
};

}  // namespace qv::systemmap
