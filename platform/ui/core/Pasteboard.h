// Pasteboard: the general pasteboard (the system clipboard) behind an
// interface. Items are typed: plain text under kPlainTextType, our own data
// under names such as "app.quorvane.palette-tool". Writers clear first, as
// the system's pasteboard asks, then put one representation per type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";
// The palette's drag and drop type: one tool raw id as UTF-8.
inline constexpr std::string_view kPaletteToolType = "app.quorvane.palette-tool";

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    // Adds (or replaces) one representation of the current contents.
    virtual void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::optional<std::vector<std::uint8_t>> data(std::string_view type) const = 0;
    virtual std::vector<std::string> types() const = 0;

    void setString(std::string_view text, std::string_view type = kPlainTextType);
    std::optional<std::string> string(std::string_view type = kPlainTextType) const;
    // The common write: clear, then one plain-text item.
    void writeString(std::string_view text);
};

}  // namespace qv::ui
