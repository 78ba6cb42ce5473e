// StatusItem: the application's item in the desktop's status area (the tray).
// Where the desktop has no tray the item is unavailable and every call is a
// no-op, so the program still runs. A click reports the item's rectangle in
// screen coordinates, under which the caller shows its panel.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/core/Events.h"

namespace qv::ui {

class Menu;

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual bool isAvailable() const = 0;
    virtual void setToolTip(const std::string& text) = 0;
    // The menu of a right click (a context click); null for none.
    virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
    // A left click; the rectangle is empty when the desktop does not tell it.
    virtual void setOnClick(std::function<void(Rect itemInScreen)> handler) = 0;
    virtual void setVisible(bool visible) = 0;
};

}  // namespace qv::ui
