/*
 * Sends a channel message out once per channel its source is routed to, rewriting just the low
 * nibble of the status. The configuration's constructor does all the normalising, so both the
 * current route list and the older channel map are turned into plain routes and handed to it. The
 * processing loop relies on that order and on the absence of duplicates. Malformed JSON is an
 * error that refuses the import, while well-formed routes with unusable indices are dropped
 * quietly.
 */
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {

ChannelRouterProcessorConfig::ChannelRouterProcessorConfig(std::vector<ChannelRoute> routes) {
    for (const auto& route : routes) {
        // Unusable routes are skipped rather than reported, so one stray index does not cost the
        // user the rest of the list.
        if (route.from > 15) continue;
        if (const auto* c = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value))
            if (c->index > 15 || c->index == route.from) continue;
        // Compares with the routes kept so far, so the first of several equal routes stays and
        // later ones go.
        if (std::find(routes_.begin(), routes_.end(), route) != routes_.end()) continue;
        routes_.push_back(route);
    }
    // Channel destinations ascend; a block sorts after them all.
    const auto key = [](const ChannelRoute& r) {
        const auto* c = std::get_if<ChannelRouteDestination::Channel>(&r.destination.value);
        // 16 is one above the highest channel index, which puts a block last within its source:
        // {1, channel 4}, {1, block}, {2, channel 7} get the keys (1,4), (1,16), (2,7).
        return std::pair<int, int>{r.from, c ? c->index : 16};
    };
    std::stable_sort(routes_.begin(), routes_.end(),
                     [&](const ChannelRoute& a, const ChannelRoute& b) { return key(a) < key(b); });
}

void ChannelRouterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0 || event.bytes[0] >= 0xF0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t s = event.bytes[0];
    const std::uint8_t from = s & 0x0F;
    // At most 15 channel destinations per source in normal form.
    std::array<std::uint8_t, 16> targets{};
    std::size_t count = 0;
    // Tells a source with no routes, which passes unchanged, from one whose sole route is a block;
    // both end the loop with a count of 0.
    bool anyRoute = false;
    for (const auto& route : config->routes()) {
        if (route.from != from) continue;
        anyRoute = true;
        if (const auto* c = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value))
            if (count < targets.size()) targets[count++] = c->index;
    }
    if (!anyRoute) {
        chain.emit(event);
        return;
    }
    // The event is dropped, but its time stamp and end-of-batch flag travel on in a placeholder,
    // so the end of a batch is not lost.
    if (count == 0) {
        chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
        return;
    }
    const std::int64_t size = event.size >= 3 ? 3 : event.size;
    for (std::size_t i = 0; i < count; ++i) {
        // The message type stays and the channel changes: 0x94 sent to channel index 1 becomes
        // 0x91.
        const auto status = static_cast<std::uint8_t>((s & 0xF0) | (targets[i] & 0x0F));
        // Just the final copy may carry isLast; set on an earlier one, it would end the batch
        // before the remaining copies.
        chain.emit(MIDIEvent::shortMessage(status, event.bytes[1], event.bytes[2], size, event.timeStamp,
                                           i + 1 == count ? event.isLast : false));
    }
}

namespace {

// Returns nothing on success. The destination is assigned only once it has been read in full. An
// index such as 20 is accepted here and dropped later by the configuration's constructor.
std::optional<Error> readRouteDestination(ChannelRoute& route, const json::Json& destination,
                                          const ConfigField<ChannelRoute>&) {
    auto kind = json::require<std::string>(destination, "kind");
    if (!kind) return kind.error();
    if (*kind == "block") {
        route.destination = ChannelRouteDestination::block();
        return std::nullopt;
    }
    if (*kind != "channel") return Error{"unknown route kind \"" + *kind + "\""};
    auto channel = json::require<std::uint8_t>(destination, "channel");
    if (!channel) return channel.error();
    route.destination = ChannelRouteDestination::channel(*channel);
    return std::nullopt;
}

void writeRouteDestination(const ChannelRoute& route, json::Json& o, std::string_view key) {
    json::Json destination = json::Json::object();
    if (const auto* ch = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value)) {
        destination["kind"] = "channel";
        destination["channel"] = ch->index;
    } else {
        destination["kind"] = "block";
    }
    o[std::string(key)] = std::move(destination);
}

const ConfigCodec<ChannelRoute>& channelRouteCodec() {
    static const ConfigCodec<ChannelRoute> codec{
        configField<&ChannelRoute::from>("from").required(),
        customConfigField<ChannelRoute>("destination", &readRouteDestination, &writeRouteDestination).required(),
    };
    return codec;
}

using RouterConfig = ChannelRouterProcessorConfig;

// One bad entry fails the whole list, and c is replaced only after every entry has decoded, so an
// error leaves it untouched.
std::optional<Error> readRoutes(RouterConfig& c, const json::Json& list, const ConfigField<RouterConfig>&) {
    if (!list.is_array()) return Error{"routes is not an array"};
    std::vector<ChannelRoute> routes;
    routes.reserve(list.size());
    for (const auto& entry : list) {
        // The record has no default: the table fills both of its fields.
        auto route = channelRouteCodec().decodeObject(entry, {0, ChannelRouteDestination::block()});
        if (!route) return route.error();
        routes.push_back(*route);
    }
    c = RouterConfig(std::move(routes));
    return std::nullopt;
}

void writeRoutes(const RouterConfig& c, json::Json& o, std::string_view key) {
    json::Json routes = json::Json::array();
    for (const auto& route : c.routes()) routes.push_back(channelRouteCodec().encodeObject(route));
    o[std::string(key)] = std::move(routes);
}

// Older documents kept a 16-entry channel map (entry i: where channel i goes),
// read only when there is no route list.
std::optional<Error> readOlderChannelMap(const json::Json& o, RouterConfig& c) {
    // A route list that is present wins even when empty; a null one counts as absent.
    if (auto it = o.find("routes"); it != o.end() && !it->is_null()) return std::nullopt;
    auto it = o.find("channelMap");
    if (it == o.end() || it->is_null()) return std::nullopt;
    auto map = readByteList(*it, "channelMap");
    if (!map) return map.error();
    std::vector<ChannelRoute> routes;
    // For [0,2,2,3,17] this yields the single route 1 to 2: entries 0, 2 and 3 point to themselves
    // and 17 is no channel. Entries past the sixteenth are ignored.
    for (std::size_t i = 0; i < map->size() && i < 16; ++i) {
        const std::uint8_t to = (*map)[i];
        if (to < 16 && to != i) routes.push_back({static_cast<std::uint8_t>(i), ChannelRouteDestination::channel(to)});
    }
    c = RouterConfig(std::move(routes));
    return std::nullopt;
}

const ConfigCodec<RouterConfig>& channelRouterCodec() {
    static const ConfigCodec<RouterConfig> codec{{customConfigField<RouterConfig>("routes", &readRoutes, &writeRoutes)},
                                                 &readOlderChannelMap};
    return codec;
}

}  // namespace

Result<ConfigData> ChannelRouterProcessor::encodeConfig(const ChannelRouterProcessorConfig& c) const {
    return channelRouterCodec().encode(c);
}

Result<ChannelRouterProcessorConfig> ChannelRouterProcessor::decodeConfig(const ConfigData& data) const {
    return channelRouterCodec().decode(data);
}

}  // namespace qv
