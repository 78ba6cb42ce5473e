/*
 * Keeps live value-port numbers in a shared map and draws evenly spread random integers from a
 * 64-bit engine.
 */
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

#include <limits>

namespace qv {

void storeLiveValue(AtomicReference<LiveValueMap>& live, std::optional<double> value, std::string_view portID) {
    live.modify([&](LiveValueMap& values) {
        if (value)
            values.insert_or_assign(std::string(portID), *value);
        else if (auto it = values.find(portID); it != values.end())
            values.erase(it);
    });
}

RandomSource::RandomSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
}

std::uint32_t RandomSource::below(std::uint32_t bound) {
    if (bound == 0) return 0;
    // Reject the top sliver of the 32-bit range that would favour low values.
    const std::uint32_t limit =
        std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
    for (;;) {
        const auto r = static_cast<std::uint32_t>(engine_() >> 32);
        // With bound 10, limit is 4294967290, a multiple of 10, so the six draws from there up are
        // retried and each remainder stays equally likely.
        if (r < limit) return r % bound;
    }
}

int RandomSource::between(int lo, int hi) {
    if (hi <= lo) return lo;
    const auto width = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo);
    // 256 values fit one byte exactly, so no draw has to be rejected.
    if (width == 255) return lo + byte();
    // Over the full int range width + 1 would wrap to 0, and below(0) gives only 0, so a raw
    // 32-bit draw serves as the offset.
    const std::uint32_t offset = width == std::numeric_limits<std::uint32_t>::max()
                                     ? static_cast<std::uint32_t>(engine_() >> 32)
                                     : below(width + 1);
    return static_cast<int>(static_cast<std::int64_t>(lo) + offset);
}

}  // namespace qv
