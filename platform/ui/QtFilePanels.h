// FilePanels over QFileDialog, modal over the active window.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/core/FilePanels.h"

namespace qv::ui {

class QtFilePanels : public FilePanels {
public:
    std::vector<std::string> runOpen(const OpenPanelOptions& options) override;
    std::optional<std::string> runSave(const SavePanelOptions& options) override;

    // Where a panel asked to start in `asked` opens (panelStartDirectory with
    // the last chosen folder and the XDG documents folder).
    static std::string startDirectory(const std::string& asked);
    // The folder the last accepted panel of this process chose from; every
    // panel shares it, as the user sees one "last folder".
    static std::string lastDirectory();
    static void setLastDirectory(std::string folder);
    // A panel's list of file types: the allowed ones alone, or the offered
    // ones then all files; none when neither is given.
    static std::vector<std::string> nameFilters(const std::string& filterName,
                                                const std::vector<std::string>& allowedExtensions,
                                                const std::vector<std::string>& offeredExtensions = {});
};

}  // namespace qv::ui
