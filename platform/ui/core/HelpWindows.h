// HelpWindows: shows one of our HTML help pages in a window of its own (one
// window per page; showing an open page brings it to the front).
#pragma once

#include <string>

#include "platform/ui/core/Events.h"

namespace qv::ui {

struct HelpPage {
    std::string id;                 // "looper-manual"; one window per id
    std::string title;              // "Looper Manual"
    std::string path;               // the HTML file, or a ":/" resource path
    std::string frameAutosaveName;  // "LooperHelpWindow"; empty: not kept
    Size size{980, 700};
    bool operator==(const HelpPage&) const = default;
};

class HelpWindows {
public:
    virtual ~HelpWindows() = default;
    // A missing page opens a blank window; it is not an error.
    virtual void show(const HelpPage& page) = 0;
};

}  // namespace qv::ui
