// Identifiers of studios, nodes, connections and tabs: random (version 4)
// UUIDs, written in upper case as documents carry them, parsed in any case.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    // Accepts the 36-character 8-4-4-4-12 form, upper or lower case.
    static std::optional<UUID> parse(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string string() const;
    bool isNil() const;

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

}  // namespace qv

template <>
struct std::hash<qv::UUID> {
    std::size_t operator()(const qv::UUID& u) const noexcept;
};
