/*
 * Narrows the catalogue's palette sections to a search text. The text becomes one lower-case,
 * trimmed query, each tool of each section is tested against it, and sections left without tools
 * are dropped. The catalogue is asked with the raw text first, so this pass can only remove tools,
 * not add them.
 */
#include "Quorvane/window/ModularPaletteFilter.h"

#include <algorithm>
#include <array>
#include <string>

namespace qv {
namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmedSpace(std::string_view s) {
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The alias test runs both ways: "bal" is found inside "ball", and "red ball" contains "ball", so
// either query keeps bounceArp.
bool paletteKeeps(ToolType type, const std::string& q) {
    if (q.empty()) return true;
    if (lowerAscii(displayName(type)).find(q) != std::string::npos) return true;
    if (type != ToolType::bounceArp) return false;
    static constexpr std::array<std::string_view, 2> aliases{"bounce ball", "ball"};
    return std::any_of(aliases.begin(), aliases.end(), [&](std::string_view alias) {
        return alias.find(q) != std::string_view::npos || q.find(alias) != std::string::npos;
    });
}

}  // namespace

std::vector<PaletteSection> modularPaletteSections(std::string_view searchText) {
    if (searchText.empty()) return paletteSections(std::nullopt);
    // Blanks alone leave q empty, and paletteKeeps then accepts every tool the catalogue returned.
    const std::string q = lowerAscii(trimmedSpace(lowerAscii(searchText)));
    std::vector<PaletteSection> out;
    for (auto section : paletteSections(searchText)) {
        std::erase_if(section.kinds, [&](ToolType t) { return !paletteKeeps(t, q); });
        if (!section.kinds.empty()) out.push_back(std::move(section));
    }
    return out;
}

}  // namespace qv
