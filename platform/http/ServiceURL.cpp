/*
 * Checks a base address by its text alone, without parsing it fully or resolving a name. The first
 * broken rule returns none; an address that passes all of them is copied without its trailing
 * slashes.
 */
#include "platform/http/ServiceURL.h"

namespace qv::http {

std::optional<std::string> checkedServiceBaseURL(std::string_view baseURL) {
    std::string_view rest;
    bool secure = false;
    if (baseURL.starts_with("https://")) {
        secure = true;
        rest = baseURL.substr(8);
    } else if (baseURL.starts_with("http://")) {
        rest = baseURL.substr(7);
    } else {
        return std::nullopt;
    }
    for (const char c : baseURL) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    }
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    // The host without its port; a bracketed IPv6 address keeps its brackets.
    std::string_view host = authority;
    if (host.starts_with("[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return std::nullopt;
    // The whole host is compared, so "localhost.example" over plain http is refused.
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    if (!secure && !loopback) return std::nullopt;
    std::string base(baseURL);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace qv::http
