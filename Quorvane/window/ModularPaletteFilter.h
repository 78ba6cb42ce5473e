// The studio sidebar's palette filter: the catalogue's palette sections for a
// search text, narrowed to the tools whose names hold it. Qt-free.
#pragma once

#include <string_view>
#include <vector>

#include "Quorvane/engine/ToolType.h"

namespace qv {

// Empty text: every section as the catalogue gives it. Otherwise the sections
// of paletteSections(text), each kept to the tools whose lower-case display
// name contains the trimmed lower-case text (Bounce Arp also through its
// aliases "bounce ball" and "ball"), empty sections dropped.
std::vector<PaletteSection> modularPaletteSections(std::string_view searchText);

}  // namespace qv
