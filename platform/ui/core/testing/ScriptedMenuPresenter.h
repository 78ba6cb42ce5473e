// A MenuPresenter for tests: records what it was asked to show as text lines
// (one per item: path, shortcut, state) and picks items as a user would.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/core/Events.h"
#include "platform/ui/core/Menu.h"

namespace qv::ui::testing {

class ScriptedMenuPresenter : public MenuPresenter {
public:
    void setMenuBar(std::shared_ptr<Menu> bar) override;
    void popUp(std::shared_ptr<Menu> menu, double screenX, double screenY) override;
    // Records like popUp, then picks the title given to chooseInNextPopUp (if
    // any) before returning, as a user closing the menu would.
    void popUpAndWait(std::shared_ptr<Menu> menu, double screenX, double screenY) override;
    void chooseInNextPopUp(std::string title) { nextChoice_ = std::move(title); }

    const std::shared_ptr<Menu>& menuBar() const { return bar_; }
    // The last pop-up menu and where it was shown.
    const std::shared_ptr<Menu>& lastPopUp() const { return popUp_; }
    Point lastPopUpLocation() const { return popUpAt_; }
    int popUpCount() const { return popUps_; }

    // The menu as lines, read now: "Edit/Copy  Ctrl+C", "Edit/---",
    // "File/Save  Ctrl+S  [disabled]", "View/Grid  [checked]".
    static std::vector<std::string> describe(const Menu& menu);
    std::vector<std::string> menuBarLines() const;
    std::vector<std::string> popUpLines() const;

    // Picks by path ("Edit/Copy") in the menu bar, or by title in the last
    // pop-up: runs the handler as a click would. False when the item is
    // missing, disabled or not an action.
    bool pick(std::string_view path);
    bool pickInPopUp(std::string_view title);

    // The item at a path, or null.
    const MenuItem* item(std::string_view path) const;

private:
    std::shared_ptr<Menu> bar_;
    std::shared_ptr<Menu> popUp_;
    Point popUpAt_;
    int popUps_ = 0;
    std::optional<std::string> nextChoice_;
};

}  // namespace qv::ui::testing
