/*
 * Holds the host node's decisions as free functions that keep no state between calls. A kind
 * becomes one or two component types, each type is queried, and the joined result is sorted for
 * the pop-up. Descriptors and descriptions convert between what is saved and what the catalogue
 * takes. The layout is computed from the bottom edge and turned over afterwards for the widget.
 */
#include "Quorvane/nodeviews/AUv3HostRules.h"

#include <QCollator>
#include <QString>

#include <algorithm>

namespace qv::auv3host {

const std::vector<std::string>& kindTitles() {
    static const std::vector<std::string> titles{"Instrument", "MIDI FX", "Audio FX"};
    return titles;
}

// An index of -1, which a combo box without a selection reports, also gives instrument.
AUv3ComponentKind kindForIndex(int index) {
    if (index == 1) return AUv3ComponentKind::midiEffect;
    if (index == 2) return AUv3ComponentKind::audioEffect;
    return AUv3ComponentKind::instrument;
}

int indexForKind(AUv3ComponentKind kind) {
    // Relies on the enum's values being 0, 1 and 2 in the order of kindTitles(); reordering the
    // enum would break the pop-up and kindForIndex().
    return static_cast<int>(kind);
}

std::vector<std::uint32_t> componentTypes(AUv3ComponentKind kind) {
    switch (kind) {
        case AUv3ComponentKind::instrument:
            return {audio::kComponentTypeMusicDevice};
        case AUv3ComponentKind::midiEffect:
            return {audio::kComponentTypeMIDIProcessor};
        case AUv3ComponentKind::audioEffect:
            return {audio::kComponentTypeEffect, audio::kComponentTypeMusicEffect};
    }
    return {};
}

std::vector<audio::AudioUnitComponent> availableComponents(const audio::AudioUnitCatalog& catalog,
                                                           AUv3ComponentKind kind) {
    std::vector<audio::AudioUnitComponent> list;
    for (std::uint32_t type : componentTypes(kind)) {
        audio::AudioComponentDescription query;
        query.componentType = type;
        auto found = catalog.componentsMatching(query);
        list.insert(list.end(), found.begin(), found.end());
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto compare = [&](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
    };
    // Stable: units equal in both names keep the catalogue's order.
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        // Zero means equal apart from case, so "Alto" and "alto" fall through to the maker, and
        // Alpha comes before Gamma.
        const int byName = compare(a.name, b.name);
        if (byName != 0) return byName < 0;
        return compare(a.manufacturerName, b.manufacturerName) < 0;
    });
    return list;
}

std::string componentTitle(const audio::AudioUnitComponent& component) {
    return component.name + "  \u2022  " + component.manufacturerName;
}

AUv3ComponentDescriptor descriptorOf(const audio::AudioUnitComponent& c) {
    return {c.description.componentType,
            c.description.componentSubType,
            c.description.componentManufacturer,
            c.description.componentFlags,
            c.description.componentFlagsMask,
            c.name,
            c.manufacturerName};
}

// Drops the two names, which serve only for display; the catalogue finds a unit by its codes and
// flags.
audio::AudioComponentDescription descriptionOf(const AUv3ComponentDescriptor& d) {
    return {d.componentType, d.componentSubType, d.componentManufacturer, d.componentFlags, d.componentFlagsMask};
}

Frames layoutFrames(double W, double H) {
    auto r = [](double x, double y, double w, double h) { return ui::Rect{{x, y}, {w, h}}; };
    Frames f;
    f.title = r(8, H - 20, W - 16, 14);
    f.status = r(8, H - 38, W - 16, 14);
    f.kindPopup = r(8, H - 68, 118, 24);
    // Starts at 8 + 118 + 8 = 134. The minimum of 120 applies when W is below 428.
    f.componentPopup = r(f.kindPopup.maxX() + 8, H - 68, std::max(120.0, W - 308), 24);
    f.load = r(W - 156, H - 68, 70, 24);
    f.unload = r(W - 78, H - 68, 70, 24);
    f.viewToggle = r(8, H - 96, 140, 18);
    // Its top edge is at H - 102, 6 under the toggle, until H falls below 182 and the height stays
    // at 72.
    f.container = r(8, 8, W - 16, std::max(72.0, H - 110));
    return f;
}

// Subtracts the height as well, because the origin moves from the lower edge to the upper one.
// Applying it twice gives the rectangle back.
ui::Rect flipped(ui::Rect r, double height) {
    return {{r.origin.x, height - r.origin.y - r.size.height}, r.size};
}

}  // namespace qv::auv3host
