// A StatusItem for tests: keeps what was set and clicks as the user would.
#pragma once

#include <utility>

#include "platform/ui/core/Menu.h"
#include "platform/ui/core/StatusItem.h"

namespace qv::ui::testing {

class ScriptedStatusItem : public StatusItem {
public:
    explicit ScriptedStatusItem(bool available = true) : available_(available) {}

    bool isAvailable() const override { return available_; }
    void setToolTip(const std::string& text) override { toolTip_ = text; }
    void setMenu(std::shared_ptr<Menu> menu) override { menu_ = std::move(menu); }
    void setOnClick(std::function<void(Rect)> handler) override { onClick_ = std::move(handler); }
    void setVisible(bool visible) override { visible_ = visible; }

    // A left click on the item at `frame`; false when no handler is set.
    bool click(Rect frame = {{100, 0}, {24, 24}}) {
        if (!onClick_) return false;
        auto handler = onClick_;
        handler(frame);
        return true;
    }

    const std::string& toolTip() const { return toolTip_; }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    bool isVisible() const { return visible_; }

private:
    bool available_;
    bool visible_ = false;
    std::string toolTip_;
    std::shared_ptr<Menu> menu_;
    std::function<void(Rect)> onClick_;
};

}  // namespace qv::ui::testing
