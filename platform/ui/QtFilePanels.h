// FilePanels over QFileDialog, modal over the active window.
#pragma once

#include "platform/ui/core/FilePanels.h"

namespace qv::ui {

class QtFilePanels : public FilePanels {
public:
    std::vector<std::string> runOpen(const OpenPanelOptions& options) override;
    std::optional<std::string> runSave(const SavePanelOptions& options) override;
};

}  // namespace qv::ui
