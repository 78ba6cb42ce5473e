// ServiceURL: the one check for a back-end address that comes from the
// settings. It must be https, or plain http to this machine only (anything
// else could be read or answered by whoever sits on the path), with a host,
// no user info (a password would sit in the settings file and go on the
// wire), no query or fragment, and no space or control character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

// The address without its trailing slashes, ready for a path; none when it
// breaks a rule above.
std::optional<std::string> checkedServiceBaseURL(std::string_view baseURL);

}  // namespace qv::http
