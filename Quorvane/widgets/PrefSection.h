// The sections of the preferences window, in sidebar order, with the title,
// symbol and tint each one shows. Qt-free.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/ui/core/Color.h"

namespace qv::widgets {

enum class PrefSection : std::uint8_t { general, layout, display, menuBar };

// Every case in declaration order, which is the order of the sidebar.
const std::array<PrefSection, 4>& allPrefSections();

// "General", "Layout", "Display", "Menu Bar".
std::string_view title(PrefSection section);
// The name of the sidebar glyph ("gearshape.fill", ...).
std::string_view symbolName(PrefSection section);
// The icon tile's colour, opaque sRGB.
ui::Color tint(PrefSection section);

}  // namespace qv::widgets
