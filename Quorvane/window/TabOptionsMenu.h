// The operations a window tab offers in its context menu and its options
// menu ("Disable"/"Enable", "Rename", and for a studio "Export as patch…"),
// free of Qt. Every operation finds its tab again in the root model by id, so
// a tab that has gone meanwhile is left alone.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/UUID.h"

namespace qv {
class ActivityViewModel;
class AppTab;
}  // namespace qv

namespace qv::ui {
class Menu;
}

namespace qv::window {

// Flips `isEnabled` of the first tab in the model's list with this id; a
// tab that is no longer there: nothing. Returns whether a tab was found.
bool toggleTabEnabled(ActivityViewModel& viewModel, const UUID& tabID);

// The menu of one tab. `beginRename` runs when "Rename" is chosen (the
// options button defers it to the next loop turn itself). The items hold the
// model and the tab weakly.
std::shared_ptr<ui::Menu> makeTabOptionsMenu(const std::shared_ptr<ActivityViewModel>& viewModel,
                                             const std::shared_ptr<AppTab>& tab, std::function<void()> beginRename);

}  // namespace qv::window
