/*
 * Filters a grouped catalogue by a typed search and supplies the picker's texts and symbols. The
 * query and the fields it is compared with go through the same lower-casing, so case does not
 * matter on either side. Nothing is stored between calls, and results are copies in the order of
 * the input.
 */
#include "Quorvane/window/TemplatePickerRules.h"

#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"

namespace qv::window {

namespace {

// Compares whole clusters, which is why CR LF has an entry of its own: it arrives as a single
// cluster.
bool isPickerWhitespace(std::string_view cluster) {
    if (text::isSpaceSeparatorOrTab(cluster)) return true;
    // Line ends: LF, CR, CR LF, VT, FF, NEL, LINE and PARAGRAPH SEPARATOR.
    static constexpr std::string_view lineEnds[] = {"\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029"};
    for (std::string_view end : lineEnds)
        if (cluster == end) return true;
    return false;
}

}  // namespace

std::string templateSearchQuery(std::string_view searchText) {
    const auto clusters = text::graphemeClusters(searchText);
    std::size_t first = 0;
    std::size_t last = clusters.size();
    while (first < last && isPickerWhitespace(clusters[first])) ++first;
    while (last > first && isPickerWhitespace(clusters[last - 1])) --last;
    // Nothing is left, and `clusters[last - 1]` below would be out of range for an empty text.
    if (first == last) return {};
    // Takes the bytes between the two ends as they stand, so spaces inside the query are kept.
    const char* begin = clusters[first].data();
    const char* end = clusters[last - 1].data() + clusters[last - 1].size();
    return text::lowerCasedRoot(std::string_view(begin, std::size_t(end - begin)));
}

TemplateGroups filteredGroups(const TemplateGroups& groups, std::string_view searchText) {
    const std::string query = templateSearchQuery(searchText);
    // This copy includes groups that were empty from the start, which a real query would drop.
    if (query.empty()) return groups;
    TemplateGroups out;
    for (const auto& [category, templates] : groups) {
        const std::string title = text::lowerCasedRoot(rawValue(category));
        std::vector<PresetTemplate> kept;
        for (const PresetTemplate& preset : templates) {
            // Each field is searched on its own, so a query cannot match across the end of a name
            // and the start of a subtitle. A title match keeps the whole group.
            if (text::lowerCasedRoot(preset.name).find(query) != std::string::npos ||
                text::lowerCasedRoot(preset.subtitle).find(query) != std::string::npos ||
                title.find(query) != std::string::npos)
                kept.push_back(preset);
        }
        if (!kept.empty()) out.emplace_back(category, std::move(kept));
    }
    return out;
}

std::string_view categorySymbol(PresetTemplate::Category category) {
    switch (category) {
        case PresetTemplate::Category::keyboard:
            return "pianokeys";
        case PresetTemplate::Category::producer:
            return "slider.horizontal.3";
        case PresetTemplate::Category::drums:
            return "circle.grid.3x3.fill";
        case PresetTemplate::Category::soundDesign:
            return "waveform.path.ecg";
        case PresetTemplate::Category::live:
            return "music.mic";
        case PresetTemplate::Category::utility:
            return "wrench.and.screwdriver";
    }
    // Reached only with a value outside the enumerators above; leaving out `default` lets
    // compilers warn when a new category has no case.
    return "wrench.and.screwdriver";
}

std::string noTemplatesMatchText(std::string_view searchText) {
    return "No templates match \u201C" + std::string(searchText) + "\u201D";
}

std::string templateCardLabel(const PresetTemplate& preset) {
    return preset.name + " template";
}

}  // namespace qv::window
