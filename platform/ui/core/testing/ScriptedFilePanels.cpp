/*
 * Open and save panels draw on separate queues, so answers keep their order within each kind,
 * however the two kinds of call are mixed.
 */
#include "platform/ui/core/testing/ScriptedFilePanels.h"

namespace qv::ui::testing {

std::vector<std::string> ScriptedFilePanels::runOpen(const OpenPanelOptions& options) {
    openShown_.push_back(options);
    if (opens_.empty()) return {};
    auto paths = std::move(opens_.front());
    opens_.pop_front();
    return paths;
}

std::optional<std::string> ScriptedFilePanels::runSave(const SavePanelOptions& options) {
    saveShown_.push_back(options);
    if (saves_.empty()) return std::nullopt;
    auto path = std::move(saves_.front());
    saves_.pop_front();
    // A scripted nullopt cancels this panel only; later answers stay queued.
    if (!path) return std::nullopt;
    return withAllowedExtension(*path, options.allowedExtensions);
}

}  // namespace qv::ui::testing
