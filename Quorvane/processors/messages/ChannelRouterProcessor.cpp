#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"

namespace qv {

ChannelRouterProcessorConfig::ChannelRouterProcessorConfig(std::vector<ChannelRoute> routes) {
    for (const auto& route : routes) {
        if (route.from > 15) continue;
        if (const auto* c = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value))
            if (c->index > 15 || c->index == route.from) continue;
        if (std::find(routes_.begin(), routes_.end(), route) != routes_.end()) continue;
        routes_.push_back(route);
    }
    // Channel destinations ascend; a block sorts after them all.
    const auto key = [](const ChannelRoute& r) {
        const auto* c = std::get_if<ChannelRouteDestination::Channel>(&r.destination.value);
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
    if (count == 0) {
        chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
        return;
    }
    const std::int64_t size = event.size >= 3 ? 3 : event.size;
    for (std::size_t i = 0; i < count; ++i) {
        const auto status = static_cast<std::uint8_t>((s & 0xF0) | (targets[i] & 0x0F));
        chain.emit(MIDIEvent::shortMessage(status, event.bytes[1], event.bytes[2], size, event.timeStamp,
                                           i + 1 == count ? event.isLast : false));
    }
}

Result<ConfigData> ChannelRouterProcessor::encodeConfig(const ChannelRouterProcessorConfig& c) const {
    json::Json routes = json::Json::array();
    for (const auto& route : c.routes()) {
        json::Json destination = json::Json::object();
        if (const auto* ch = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value)) {
            destination["kind"] = "channel";
            destination["channel"] = ch->index;
        } else {
            destination["kind"] = "block";
        }
        json::Json r = json::Json::object();
        r["from"] = route.from;
        r["destination"] = std::move(destination);
        routes.push_back(std::move(r));
    }
    json::Json j = json::Json::object();
    j["routes"] = std::move(routes);
    return encodeConfigJson(j);
}

namespace {

Result<ChannelRoute> decodeRoute(const json::Json& r) {
    auto from = json::require<std::uint8_t>(r, "from");
    if (!from) return from.error();
    auto destination = json::require<json::Json>(r, "destination");
    if (!destination) return destination.error();
    auto kind = json::require<std::string>(*destination, "kind");
    if (!kind) return kind.error();
    if (*kind == "block") return ChannelRoute{*from, ChannelRouteDestination::block()};
    if (*kind != "channel") return Result<ChannelRoute>::failure("unknown route kind \"" + *kind + "\"");
    auto channel = json::require<std::uint8_t>(*destination, "channel");
    if (!channel) return channel.error();
    return ChannelRoute{*from, ChannelRouteDestination::channel(*channel)};
}

}  // namespace

Result<ChannelRouterProcessorConfig> ChannelRouterProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    std::vector<ChannelRoute> routes;
    auto routeList = json::optional<json::Json>(*j, "routes");
    if (!routeList) return routeList.error();
    if (*routeList) {
        if (!(*routeList)->is_array()) return Result<ChannelRouterProcessorConfig>::failure("routes is not an array");
        for (const auto& r : **routeList) {
            auto route = decodeRoute(r);
            if (!route) return route.error();
            routes.push_back(*route);
        }
        return ChannelRouterProcessorConfig(std::move(routes));
    }
    auto channelMap = json::optional<json::Json>(*j, "channelMap");
    if (!channelMap) return channelMap.error();
    if (*channelMap) {
        if (!(*channelMap)->is_array())
            return Result<ChannelRouterProcessorConfig>::failure("channelMap is not an array");
        for (std::size_t i = 0; i < (*channelMap)->size(); ++i) {
            auto v = json::as<std::uint8_t>((**channelMap)[i]);
            if (!v) return Result<ChannelRouterProcessorConfig>::failure("channelMap entry is not a byte");
            if (i < 16 && *v < 16 && *v != i)
                routes.push_back({static_cast<std::uint8_t>(i), ChannelRouteDestination::channel(*v)});
        }
    }
    return ChannelRouterProcessorConfig(std::move(routes));
}

}  // namespace qv
