// Which tools the chains view's tool picker offers: the palette's sections
// without the categories and kinds that cannot sit inside a chain (its own
// ends, displays, input devices, value producers, scripts), filtered by the
// search text. Pure; no toolkit.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ToolType.h"

namespace qv {

// "I/O", "Input", "Display" and "Expressions".
const std::set<std::string, std::less<>>& chainsToolPickerExcludedCategories();
// Script only.
const std::set<ToolType>& chainsToolPickerExcludedToolTypes();

// The palette's sections for `searchText`, excluded categories and kinds
// dropped, each tool kept when the text is empty (untrimmed, so spaces alone
// keep everything) or matchesSearch finds it; empty sections dropped.
std::vector<PaletteSection> chainsToolPickerVisibleSections(std::string_view searchText);

}  // namespace qv
