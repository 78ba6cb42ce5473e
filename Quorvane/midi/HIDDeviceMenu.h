// The device menu of a HID node's device picker, as plain data: what the
// picker shows and what a choice means. The picker's view draws it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct HIDDeviceMenuItem {
    std::string title;
    std::string representedObject;  // the device name; empty for "—"
    bool isOn = false;
    bool operator==(const HIDDeviceMenuItem&) const = default;
};

inline constexpr const char* kHIDNoDeviceTitle = "—";

// "—" first (on when no device is selected), then every visible name in
// ascending order (on when current), then, when the current device is not
// visible, "<name> (offline)", on. An empty current name counts as none.
std::vector<HIDDeviceMenuItem> makeHIDDeviceMenu(const std::vector<std::string>& visibleNames,
                                                 const std::optional<std::string>& currentDevice);

// The target of the menu's items.
struct HIDMenuHandler {
    std::optional<std::string> selection;
    void itemSelected(const HIDDeviceMenuItem& item) { selection = item.representedObject; }
    // The device to assign for the chosen item: none for "—".
    std::optional<std::string> chosenDevice() const {
        if (!selection || selection->empty()) return std::nullopt;
        return selection;
    }
};

// The picker's value text: the device name, or "—" when there is none.
inline std::string hidDevicePickerValueText(const std::optional<std::string>& selectedDeviceName) {
    return selectedDeviceName && !selectedDeviceName->empty() ? *selectedDeviceName : kHIDNoDeviceTitle;
}

}  // namespace qv
