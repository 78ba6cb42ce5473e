// EndpointName: a pointer-sized handle to an endpoint display name.
//
// Every message carries the name of the endpoint it came from, and parsers
// stamp thousands of messages a second with the same one. Names are therefore
// interned once: the handle is a pointer to text that lives for the rest of the
// process, so stamping a message copies a pointer, and reading a name never
// races with a replacement. The set of distinct names is small (endpoint and
// node names), so keeping them is cheap.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

class EndpointName {
public:
    // No name.
    constexpr EndpointName() = default;
    constexpr EndpointName(std::nullopt_t) {}  // NOLINT: reads like an absent optional
    // Interns text (takes a lock the first time a text is seen).
    EndpointName(std::string_view text);  // NOLINT: implicit by design
    EndpointName(const std::string& text) : EndpointName(std::string_view(text)) {}  // NOLINT
    EndpointName(const char* text) : EndpointName(std::string_view(text)) {}  // NOLINT
    EndpointName(const std::optional<std::string>& text);  // NOLINT

    // True when a name is present.
    constexpr bool hasValue() const { return text_ != nullptr; }
    constexpr explicit operator bool() const { return hasValue(); }
    // The text, or empty when absent. Valid for the life of the process.
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    // The text as an optional.
    std::optional<std::string_view> get() const {
        return text_ ? std::optional<std::string_view>(*text_) : std::nullopt;
    }

    // Equal texts intern to the same pointer, so identity is equality.
    friend constexpr bool operator==(EndpointName, EndpointName) = default;

private:
    const std::string* text_ = nullptr;
};

}  // namespace qv
