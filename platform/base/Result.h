// Result<T>: the value of an operation that can fail, or a readable message
// saying why it failed. Used instead of exceptions across module boundaries.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qv {

struct Error {
    std::string message;
    int code = 0;  // domain-specific; 0 when the caller needs only the text
    bool operator==(const Error&) const = default;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : data_(std::move(error)) {}  // NOLINT

    static Result failure(std::string message, int code = 0) { return Error{std::move(message), code}; }

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Preconditions: ok() for value(), !ok() for error().
    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(data_); }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> data_;
};

// Result of an operation that produces nothing but can fail.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT

    static Status success() { return {}; }
    static Status failure(std::string message, int code = 0) { return Error{std::move(message), code}; }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

}  // namespace qv
