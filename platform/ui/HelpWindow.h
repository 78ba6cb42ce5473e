// HelpWindows over QTextBrowser: our own HTML pages (files or ":/" resources)
// with the images and pages beside them; links to the web open in the
// browser. One window per page id, kept by a WindowController; its frame is
// kept under the page's autosave name and it is centred when first built.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/core/HelpWindows.h"

class QWidget;

namespace qv {
class Defaults;
}

namespace qv::ui {

class WindowController;

class HelpWindow : public HelpWindows {
public:
    explicit HelpWindow(std::shared_ptr<Defaults> defaults);
    ~HelpWindow() override;

    void show(const HelpPage& page) override;
    // The open window of a page, or null.
    QWidget* window(const std::string& pageId) const;

private:
    std::shared_ptr<Defaults> defaults_;
    std::map<std::string, std::unique_ptr<WindowController>> windows_;
};

}  // namespace qv::ui
