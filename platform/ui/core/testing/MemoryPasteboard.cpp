/*
 * Keeps bytes by type in an ordered map: setting a type again replaces its bytes, and types()
 * lists them sorted, not in the order they were set.
 */
#include "platform/ui/core/testing/MemoryPasteboard.h"

namespace qv::ui::testing {

void MemoryPasteboard::clearContents() {
    items_.clear();
    // Counts calls, even when there was nothing to clear.
    ++clears_;
}

void MemoryPasteboard::setData(std::string_view type, const std::vector<std::uint8_t>& bytes) {
    items_[std::string(type)] = bytes;
}

std::optional<std::vector<std::uint8_t>> MemoryPasteboard::data(std::string_view type) const {
    const auto it = items_.find(type);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> MemoryPasteboard::types() const {
    std::vector<std::string> out;
    for (const auto& [type, bytes] : items_) out.push_back(type);
    return out;
}

}  // namespace qv::ui::testing
