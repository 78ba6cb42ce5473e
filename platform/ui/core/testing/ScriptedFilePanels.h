// FilePanels for tests: records the options of each panel and answers from a
// script; an empty script cancels.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/core/FilePanels.h"

namespace qv::ui::testing {

class ScriptedFilePanels : public FilePanels {
public:
    void answerOpen(std::vector<std::string> paths) { opens_.push_back(std::move(paths)); }
    // The path as typed; runSave adds the extension as the real panel does.
    void answerSave(std::optional<std::string> path) { saves_.push_back(std::move(path)); }

    std::vector<std::string> runOpen(const OpenPanelOptions& options) override;
    std::optional<std::string> runSave(const SavePanelOptions& options) override;

    const std::vector<OpenPanelOptions>& openPanels() const { return openShown_; }
    const std::vector<SavePanelOptions>& savePanels() const { return saveShown_; }

private:
    std::deque<std::vector<std::string>> opens_;
    std::deque<std::optional<std::string>> saves_;
    std::vector<OpenPanelOptions> openShown_;
    std::vector<SavePanelOptions> saveShown_;
};

}  // namespace qv::ui::testing
