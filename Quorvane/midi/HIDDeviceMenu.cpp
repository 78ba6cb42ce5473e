/*
 * Builds the menu from a sorted copy of the visible names, with exactly one item on: the current
 * device, or the first item when there is none.
 */
#include "Quorvane/midi/HIDDeviceMenu.h"

#include <algorithm>

namespace qv {

std::vector<HIDDeviceMenuItem> makeHIDDeviceMenu(const std::vector<std::string>& visibleNames,
                                                 const std::optional<std::string>& currentDevice) {
    const bool hasCurrent = currentDevice && !currentDevice->empty();
    std::vector<HIDDeviceMenuItem> items;
    items.push_back({kHIDNoDeviceTitle, "", !hasCurrent});
    auto names = visibleNames;
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, so the sort must come first; the binary search
    // below needs that order too.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) items.push_back({name, name, hasCurrent && name == *currentDevice});
    if (hasCurrent && !std::binary_search(names.begin(), names.end(), *currentDevice))
        items.push_back({*currentDevice + " (offline)", *currentDevice, true});
    return items;
}

}  // namespace qv
