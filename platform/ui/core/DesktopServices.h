// DesktopServices: hands a web address or a file to the desktop (the default
// browser, the file's application). Only web and mail addresses are opened,
// so a stored or received address cannot launch an arbitrary URL handler.
#pragma once

#include <string>
#include <string_view>

namespace qv::ui {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // http, https or mailto; false for any other scheme or when the desktop refused.
    virtual bool openUrl(std::string_view url) = 0;
    // An existing local file or folder, by absolute path.
    virtual bool openFile(std::string_view path) = 0;
};

// Whether openUrl accepts the address: an http, https or mailto scheme
// (case-insensitive) followed by something.
bool isOpenableUrl(std::string_view url);

}  // namespace qv::ui
