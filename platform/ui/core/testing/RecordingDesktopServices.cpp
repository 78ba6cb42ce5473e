/*
 * Records a request only after its check passes, so a refused one returns false and leaves the
 * lists unchanged.
 */
#include "platform/ui/core/testing/RecordingDesktopServices.h"

namespace qv::ui::testing {

bool RecordingDesktopServices::openUrl(std::string_view url) {
    if (!isOpenableUrl(url)) return false;
    urls_.emplace_back(url);
    return true;
}

bool RecordingDesktopServices::openFile(std::string_view path) {
    // Requires an absolute path; whether the file exists is not checked.
    if (path.empty() || path.front() != '/') return false;
    files_.emplace_back(path);
    return true;
}

}  // namespace qv::ui::testing
