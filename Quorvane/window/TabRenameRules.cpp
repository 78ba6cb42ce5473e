/*
 * Trims a typed title and writes it to the tab with the given id. A blank title is refused before
 * the tab is looked up, and a refusal leaves both the tabs and the dirty mark as they were.
 */
#include "Quorvane/window/TabRenameRules.h"

#include <vector>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"

namespace qv::window {

std::string trimmedTabTitle(std::string_view text) {
    // Trimming by whole clusters cannot cut through a multi-byte character.
    const std::vector<std::string_view> clusters = text::graphemeClusters(text);
    std::size_t first = 0;
    std::size_t last = clusters.size();
    while (first < last && text::isSpaceSeparatorOrTab(clusters[first])) ++first;
    while (last > first && text::isSpaceSeparatorOrTab(clusters[last - 1])) --last;
    if (first == last) return {};
    // Relies on the clusters being views into `text`: "  Synth  " keeps clusters 2 to 6 as one
    // run.
    const char* begin = clusters[first].data();
    const char* end = clusters[last - 1].data() + clusters[last - 1].size();
    return std::string(begin, end);
}

bool commitTabRename(ActivityViewModel& viewModel, const UUID& tabID, std::string_view text) {
    const std::string title = trimmedTabTitle(text);
    if (title.empty()) return false;
    for (const auto& tab : viewModel.tabs()) {
        if (tab->id() != tabID) continue;
        tab->setTitle(title);
        if (const auto& modular = tab->modular()) modular->setName(title);
        viewModel.markDirty();
        return true;
    }
    return false;
}

}  // namespace qv::window
