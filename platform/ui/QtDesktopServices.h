// DesktopServices over QDesktopServices.
#pragma once

#include "platform/ui/core/DesktopServices.h"

namespace qv::ui {

// Both calls return false when the argument is refused or the desktop reports failure.
class QtDesktopServices : public DesktopServices {
public:
    bool openUrl(std::string_view url) override;
    bool openFile(std::string_view path) override;
};

}  // namespace qv::ui
