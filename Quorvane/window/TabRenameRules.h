// The rules of renaming a window tab in place, free of Qt.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/UUID.h"

namespace qv {
class ActivityViewModel;
}

namespace qv::window {

// The text without space separators (any Unicode space, as the no-break and
// em spaces) and tabs at either end. Line breaks are content and stay.
std::string trimmedTabTitle(std::string_view text);

// Commits a rename of the tab with this id: a non-empty trimmed text becomes
// the tab's title and, for a studio tab, its studio's name, and the session
// is marked dirty. Returns whether anything was stored (an empty text, or a
// tab that has gone, stores nothing).
bool commitTabRename(ActivityViewModel& viewModel, const UUID& tabID, std::string_view text);

}  // namespace qv::window
