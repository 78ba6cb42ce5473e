// DesktopServices for tests: records what would have been opened.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/core/DesktopServices.h"

namespace qv::ui::testing {

class RecordingDesktopServices : public DesktopServices {
public:
    bool openUrl(std::string_view url) override;
    bool openFile(std::string_view path) override;

    // Only what would have reached the desktop.
    const std::vector<std::string>& openedUrls() const { return urls_; }
    const std::vector<std::string>& openedFiles() const { return files_; }

private:
    std::vector<std::string> urls_;
    std::vector<std::string> files_;
};

}  // namespace qv::ui::testing
