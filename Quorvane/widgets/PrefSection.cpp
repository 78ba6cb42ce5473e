/*
 * Keeps each section's title, symbol and tint in one table, which the accessors index by the
 * enum's numeric value. The rows must therefore follow the enum's order: menuBar is 3 and reads
 * the fourth row.
 */
#include "Quorvane/widgets/PrefSection.h"

namespace qv::widgets {
namespace {

struct SectionInfo {
    std::string_view title;
    std::string_view symbol;
    ui::Color tint;
};

const SectionInfo& sectionInfo(PrefSection section) {
    static const std::array<SectionInfo, 4> infos{{
        {"General", "gearshape.fill", ui::Color::rgb(0.45, 0.45, 0.5)},
        {"Layout", "rectangle.3.group.fill", ui::Color::rgb(0.55, 0.25, 0.85)},
        {"Display", "paintpalette.fill", ui::Color::rgb(0.9, 0.25, 0.5)},
        {"Menu Bar", "menubar.rectangle", ui::Color::rgb(0.2, 0.6, 0.4)},
    }};
    // The index is not checked, so the section has to be one of the declared cases.
    return infos[static_cast<std::size_t>(section)];
}

}  // namespace

const std::array<PrefSection, 4>& allPrefSections() {
    static const std::array<PrefSection, 4> all{PrefSection::general, PrefSection::layout, PrefSection::display,
                                                PrefSection::menuBar};
    return all;
}

// The view points at a string literal, so a caller may keep it.
std::string_view title(PrefSection section) {
    return sectionInfo(section).title;
}

std::string_view symbolName(PrefSection section) {
    return sectionInfo(section).symbol;
}

ui::Color tint(PrefSection section) {
    return sectionInfo(section).tint;
}

}  // namespace qv::widgets
