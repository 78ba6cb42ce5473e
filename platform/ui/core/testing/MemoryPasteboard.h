// A Pasteboard held in memory, for tests and for processes without a display.
#pragma once

#include <map>
#include <string>

#include "platform/ui/core/Pasteboard.h"

namespace qv::ui::testing {

class MemoryPasteboard : public Pasteboard {
public:
    void clearContents() override;
    void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) override;
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override;
    std::vector<std::string> types() const override;

    int clearCount() const { return clears_; }

private:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> items_;
    int clears_ = 0;
};

}  // namespace qv::ui::testing
