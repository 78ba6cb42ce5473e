// ConfigFieldReader: reads the fields of a configuration object one by one
// and keeps the first failure, so decoders list their keys once, in order.
// Include only from .cpp files: it pulls in the JSON library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Quorvane/engine/ConfigJson.h"

namespace qv {

class ConfigFieldReader {
public:
    explicit ConfigFieldReader(const json::Json& object) : object_(object) {}

    // Strict: the key must be present with the field's type.
    template <typename T>
    void require(T& field, std::string_view key) {
        auto v = json::require<T>(object_, key);
        if (v)
            field = std::move(*v);
        else
            fail(v.error());
    }
    // Tolerant: an absent or null key keeps the field's default; a present
    // key of the wrong type fails.
    template <typename T>
    void optional(T& field, std::string_view key) {
        auto v = json::optional<T>(object_, key);
        if (!v)
            fail(v.error());
        else if (*v)
            field = std::move(**v);
    }

    // A kind code stored as a number or, in older documents, as one of
    // `names` (the code is its position). Anything else, or no key, gives
    // the fallback without failing.
    template <std::size_t N>
    void code(std::int64_t& field, std::string_view key, const std::string_view (&names)[N], std::int64_t fallback) {
        field = fallback;
        auto it = object_.find(key);
        if (it == object_.end()) return;
        if (auto text = json::as<std::string>(*it)) {
            for (std::size_t i = 0; i < N; ++i)
                if (*text == names[i]) field = static_cast<std::int64_t>(i);
        } else if (auto number = json::as<std::int64_t>(*it)) {
            field = *number;
        }
    }

    void fail(Error error) {
        if (!error_) error_ = std::move(error);
    }
    const std::optional<Error>& error() const { return error_; }
    const json::Json& object() const { return object_; }

    // The record, or the first failure.
    template <typename T>
    Result<T> finish(T record) const {
        if (error_) return *error_;
        return record;
    }

private:
    const json::Json& object_;
    std::optional<Error> error_;
};

}  // namespace qv
