// The value records of the system map: endpoint activity, routes, particles,
// loops, and the keys that the traffic handlers hash messages under.
//
// Two clocks appear in them: host ticks (clock::hostTimeNow, unsigned 64-bit)
// and media seconds (clock::mediaTimeNow, a double). Each field says which.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/HashCombine.h"
#include "platform/base/UUID.h"
#include "platform/clock/HostClock.h"

namespace qv {

// A directional route: (A, B) and (B, A) are two routes.
struct RouteKey {
    std::string sourceEndpointName;  // where the traffic comes from
    std::string destEndpointName;    // where it arrives
    bool operator==(const RouteKey&) const = default;
    auto operator<=>(const RouteKey&) const = default;
};

struct RouteState {
    double heat = 0.0;              // 1.0 on correlated traffic, then cools towards 0
    clock::HostTime lastSeen = 0;   // batch that last carried correlated traffic
    std::int64_t messageCount = 0;  // correlated messages since the route appeared
    bool isLoop = false;            // set by loop confirmation, cleared once cold
    bool operator==(const RouteState&) const = default;
};

struct EndpointActivity {
    struct MessageSummary {
        UUID id = UUID::random();
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        int size = 3;
        clock::HostTime time = 0;  // the batch that carried the message
        bool operator==(const MessageSummary&) const = default;
    };
    static constexpr std::size_t kMaxSummaries = 10;

    double messagesPerSecond = 0.0;            // set by the rate tick
    std::array<bool, 16> channelActive{};      // by 0-based channel, cleared after silence
    std::vector<MessageSummary> lastMessages;  // oldest first, at most 10
    clock::HostTime lastActivityTime = 0;      // 0: silent so far in the session
    bool operator==(const EndpointActivity&) const = default;
};

struct AnimatedParticle {
    enum class ParticleColor { noteOn, noteOff, cc, pitchBend, program, sysEx, realTime };
    struct ChipConfig {
        std::string label;  // may be empty
        ParticleColor color = ParticleColor::realTime;
        bool operator==(const ChipConfig&) const = default;
    };

    UUID id = UUID::random();
    RouteKey routeKey;
    ChipConfig chipConfig;
    double spawnTime = 0.0;  // media seconds
    bool operator==(const AnimatedParticle&) const = default;
};

// A confirmed feedback loop. Two loops are the same loop when their endpoint
// lists are equal in order; id, rate and time do not count.
struct LoopPath {
    UUID id = UUID::random();
    std::vector<std::string> endpoints;  // [source name, destination name]
    double messagesPerSecond = 0.0;      // at detection
    double detectedAt = 0.0;             // media seconds
    friend bool operator==(const LoopPath& a, const LoopPath& b) { return a.endpoints == b.endpoints; }
    // The endpoint names joined by "→", no spaces.
    std::string key() const;
};

// The three bytes of a channel voice message: the same message on any endpoint.
struct MessageHash {
    std::uint8_t status = 0;
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0;
    bool operator==(const MessageHash&) const = default;
    // "%02X %02X %02X"
    std::string text() const;
};

// A source that recently sent a message, and when (host ticks of its batch).
struct SourceEntry {
    std::string sourceName;
    clock::HostTime time = 0;
    bool operator==(const SourceEntry&) const = default;
};

struct RouteHashKey {
    RouteKey route;
    MessageHash hash;
    bool operator==(const RouteHashKey&) const = default;
};

struct SourceHashKey {
    std::string sourceName;
    MessageHash hash;
    bool operator==(const SourceHashKey&) const = default;
};

// The count of correlated repetitions since windowStart (host ticks).
struct CorrelationWindow {
    std::int64_t count = 0;
    clock::HostTime windowStart = 0;
    bool operator==(const CorrelationWindow&) const = default;
};

}  // namespace qv

// The keys that hold names are hashed without noexcept: the standard library
// then keeps each entry's hash beside it, so walking a bucket, erasing and
// rehashing compare and place entries by the kept hash instead of hashing
// their names again (the loop watch does several of these per message).
template <>
struct std::hash<qv::RouteKey> {
    std::size_t operator()(const qv::RouteKey& k) const {
        const std::size_t a = std::hash<std::string>{}(k.sourceEndpointName);
        return qv::hashCombine(a, std::hash<std::string>{}(k.destEndpointName));
    }
};
template <>
struct std::hash<qv::MessageHash> {
    std::size_t operator()(const qv::MessageHash& h) const noexcept {
        return std::hash<std::uint32_t>{}((std::uint32_t{h.status} << 16) | (std::uint32_t{h.d1} << 8) | h.d2);
    }
};
template <>
struct std::hash<qv::RouteHashKey> {
    std::size_t operator()(const qv::RouteHashKey& k) const {
        return qv::hashCombine(std::hash<qv::RouteKey>{}(k.route), std::hash<qv::MessageHash>{}(k.hash));
    }
};
template <>
struct std::hash<qv::SourceHashKey> {
    std::size_t operator()(const qv::SourceHashKey& k) const {
        return qv::hashCombine(std::hash<std::string>{}(k.sourceName), std::hash<qv::MessageHash>{}(k.hash));
    }
};
