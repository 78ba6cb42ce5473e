// Small helpers the fuzz programs share: a reader that splits one input into
// lengths and pieces, and a check that stops the run on a broken property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace qv::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

    bool empty() const { return data_.empty(); }
    std::uint8_t byte() {
        if (data_.empty()) return 0;
        const std::uint8_t b = data_[0];
        data_ = data_.subspan(1);
        return b;
    }
    // Up to n bytes (fewer at the end).
    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > data_.size()) n = data_.size();
        const auto part = data_.first(n);
        data_ = data_.subspan(n);
        return part;
    }
    std::span<const std::uint8_t> rest() { return take(data_.size()); }

private:
    std::span<const std::uint8_t> data_;
};

// A failed property is a finding: abort, so libFuzzer keeps the input.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace qv::fuzz
