// ChannelRouterProcessor: moves channel messages from one channel to others,
// one copy per destination, or blocks a channel, by a table of routes.
// Channels without routes and system messages pass unchanged.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct ChannelRouteDestination {
    struct Channel {
        std::uint8_t index = 0;  // channel index 0-15
        bool operator==(const Channel&) const = default;
    };
    struct Block {
        bool operator==(const Block&) const = default;
    };
    std::variant<Channel, Block> value;

    static ChannelRouteDestination channel(std::uint8_t index) { return {Channel{index}}; }
    static ChannelRouteDestination block() { return {Block{}}; }
    bool operator==(const ChannelRouteDestination&) const = default;
};

struct ChannelRoute {
    std::uint8_t from = 0;  // source channel index
    ChannelRouteDestination destination;
    bool operator==(const ChannelRoute&) const = default;
};

// The route list, always in normal form: only indices 0-15, no route to its
// own channel, no duplicates, sorted by source, then destination, block last.
class ChannelRouterProcessorConfig {
public:
    explicit ChannelRouterProcessorConfig(std::vector<ChannelRoute> routes = {});
    const std::vector<ChannelRoute>& routes() const { return routes_; }
    bool operator==(const ChannelRouterProcessorConfig&) const = default;

private:
    std::vector<ChannelRoute> routes_;
};

class ChannelRouterProcessor final : public ConfiguredProcessor<ChannelRouterProcessorConfig> {
public:
    ChannelRouterProcessor() : ConfiguredProcessor(ToolType::channelRouter) {}
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const ChannelRouterProcessorConfig& config) const override;
    Result<ChannelRouterProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
