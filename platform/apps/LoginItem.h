// LoginItem: a program started when the user logs in, as an XDG autostart
// entry "<name>.desktop" in $XDG_CONFIG_HOME/autostart. It counts as enabled
// while the entry is a regular file that does not say Hidden=true (the way a
// desktop switches an entry off without removing it).
#pragma once

#include <string>

#include "platform/base/Result.h"

namespace qv::apps {

class LoginItem {
public:
    // `name` is the entry's file name without ".desktop".
    LoginItem(std::string configHome, std::string name, std::string displayName, std::string executablePath);
    // In the user's config folder; fails when there is none.
    static Result<LoginItem> forCurrentUser(std::string name, std::string displayName, std::string executablePath);

    bool isEnabled() const;
    // Writes the entry atomically; an executable path with control characters is refused.
    Status registerItem() const;
    // Removes the entry; a missing one is not an error.
    Status unregisterItem() const;

    const std::string& path() const { return path_; }
    // The entry's text.
    Result<std::string> entryText() const;

    // One argument of an Exec line: quoted where the Desktop Entry rules need
    // it, with '%' doubled and the string escape of backslashes applied.
    static Result<std::string> execArgument(const std::string& argument);

private:
    std::string directory_;
    std::string path_;
    std::string displayName_;
    std::string executablePath_;
};

}  // namespace qv::apps
