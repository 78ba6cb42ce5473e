// DisplayText: a short text carried inside a display event: a tool's display
// key, a port id, a value's source name. Keys such as
// "noteSequencer.currentStep" and tool names outgrow std::string's short
// buffer, so each push would allocate on the engine thread; this keeps the
// characters inline. A longer text is cut at a UTF-8 character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qv {

class DisplayText {
public:
    static constexpr std::size_t kCapacity = 47;

    DisplayText() = default;
    DisplayText(std::string_view text) { assign(text); }               // NOLINT: implicit by design
    DisplayText(const char* text) { assign(std::string_view(text)); }  // NOLINT
    DisplayText(const std::string& text) { assign(text); }             // NOLINT

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }  // NOLINT: reads as a text
    std::string str() const { return std::string(view()); }

    // One overload, so a literal or a std::string on either side converts once.
    friend bool operator==(const DisplayText& a, const DisplayText& b) { return a.view() == b.view(); }

private:
    void assign(std::string_view text) {
        std::size_t n = text.size();
        if (n > kCapacity) {
            n = kCapacity;
            // Back off continuation bytes so no character is split.
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        }
        if (n > 0) std::memcpy(data_, text.data(), n);
        size_ = static_cast<std::uint8_t>(n);
    }

    char data_[kCapacity] = {};
    std::uint8_t size_ = 0;
};

static_assert(sizeof(DisplayText) == DisplayText::kCapacity + 1);

// The characters as they stand (test messages, log lines).
std::ostream& operator<<(std::ostream& os, const DisplayText& text);

}  // namespace qv
