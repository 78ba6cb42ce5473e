// Folds one more hash into a running one (the usual golden-ratio mix), for
// the hash functions of value records and cache keys.
#pragma once

#include <cstddef>

namespace qv {

constexpr std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace qv
