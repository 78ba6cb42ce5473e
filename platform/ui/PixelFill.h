// Writing one 32-bit pixel value over a run of pixels, for views that write
// into a raster image themselves where a painter call per fill costs more
// than the pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace qv::ui {

inline void fillPixels(std::uint32_t* out, int count, std::uint32_t value) {
    if (count <= 0) return;
    // The C library's wide fill is the vectorised one.
    if constexpr (sizeof(wchar_t) == sizeof(std::uint32_t)) {
        std::wmemset(reinterpret_cast<wchar_t*>(out), static_cast<wchar_t>(value), static_cast<std::size_t>(count));
    } else {
        std::fill(out, out + count, value);
    }
}

}  // namespace qv::ui
