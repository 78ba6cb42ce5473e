/*
 * Implements the text calls on top of the virtual byte calls; characters are copied as they are,
 * with no terminator added and no encoding check.
 */
#include "platform/ui/core/Pasteboard.h"

namespace qv::ui {

void Pasteboard::setString(std::string_view text, std::string_view type) {
    setData(type, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<std::string> Pasteboard::string(std::string_view type) const {
    auto bytes = data(type);
    // No such type gives nullopt, while zero bytes give an empty string.
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void Pasteboard::writeString(std::string_view text) {
    // Clearing first drops representations of other types left by an earlier write.
    clearContents();
    setString(text);
}

}  // namespace qv::ui
