/*
 * Judges an address by its scheme and a brief look at what follows; nothing is opened here.
 */
#include "platform/ui/core/DesktopServices.h"

#include <cctype>
#include <string>

namespace qv::ui {

bool isOpenableUrl(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon + 1 >= url.size()) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "mailto") return true;
    if (scheme != "http" && scheme != "https") return false;
    // A web address names a host.
    const auto rest = url.substr(colon + 1);
    // A bare "//" has size 2 and is refused.
    return rest.size() > 2 && rest.substr(0, 2) == "//";
}

}  // namespace qv::ui
