// Qt's raster blend of premultiplied 32-bit pixels over others, source over
// at an opacity, in its integer form: the very pixels QPainter::drawImage
// gives, for the compositor's copies of its kept images, which cost Qt far
// more per call than a chip's pixels do.
#pragma once

#include <cstdint>

namespace qv::ui::pixels {

// Each 8-bit channel of `x` times `a` / 255, rounded as Qt's BYTE_MUL does;
// the four channels ride in the 16-bit lanes of one 64-bit product.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    constexpr std::uint64_t lanes = 0x00ff00ff00ff00ffULL;
    std::uint64_t t = ((std::uint64_t{x} | std::uint64_t{x} << 24) & lanes) * a;
    t = ((t + ((t >> 8) & lanes) + 0x0080008000800080ULL) >> 8) & lanes;
    return static_cast<std::uint32_t>(t) | static_cast<std::uint32_t>(t >> 24);
}

// `count` pixels of `in` over `out` at `level` 256ths of full opacity
// (QPainter's opacity times 256, truncated, as Qt takes it); blank source
// pixels leave theirs as they are.
inline void blendOver(std::uint32_t* out, const std::uint32_t* in, int count, int level) {
    if (level <= 0) return;
    if (level >= 256) {
        for (int x = 0; x < count; ++x) {
            const std::uint32_t s = in[x];
            if (s >= 0xff000000u)
                out[x] = s;
            else if (s != 0)
                out[x] = s + byteMul(out[x], 255 - (s >> 24));
        }
        return;
    }
    const auto alpha = static_cast<std::uint32_t>(level * 255 >> 8);
    for (int x = 0; x < count; ++x) {
        if (in[x] == 0) continue;
        const std::uint32_t s = byteMul(in[x], alpha);
        out[x] = s + byteMul(out[x], 255 - (s >> 24));
    }
}

}  // namespace qv::ui::pixels
