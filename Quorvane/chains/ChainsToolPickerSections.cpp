/*
 * Starts from the palette's own answer to the search text and only removes from it: whole
 * categories first, then single kinds, then sections left with nothing. The two exclusion sets are
 * built on first use and shared by later calls.
 */
#include "Quorvane/chains/ChainsToolPickerSections.h"

#include <algorithm>

namespace qv {

const std::set<std::string, std::less<>>& chainsToolPickerExcludedCategories() {
    static const std::set<std::string, std::less<>> categories{"I/O", "Input", "Display", "Expressions"};
    return categories;
}

const std::set<ToolType>& chainsToolPickerExcludedToolTypes() {
    static const std::set<ToolType> kinds{ToolType::script};
    return kinds;
}

std::vector<PaletteSection> chainsToolPickerVisibleSections(std::string_view searchText) {
    const auto& categories = chainsToolPickerExcludedCategories();
    const auto& excluded = chainsToolPickerExcludedToolTypes();
    std::vector<PaletteSection> out;
    for (auto& section : paletteSections(searchText)) {
        if (categories.contains(section.category)) continue;
        // The text is tested again for each kind, so a kind that the palette returned but
        // matchesSearch rejects is dropped too.
        std::erase_if(section.kinds, [&](ToolType t) {
            return excluded.contains(t) || (!searchText.empty() && !matchesSearch(t, searchText));
        });
        if (!section.kinds.empty()) out.push_back(std::move(section));
    }
    return out;
}

}  // namespace qv
