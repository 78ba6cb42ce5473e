// ConfigValue: one plain value of a tool configuration built from assistant
// answers (the graph-text compiler's output, a listed node's config). Integers
// stay apart from floating-point numbers, so 60 is written as 60 and 100.0 as
// 100.0 when the configuration becomes JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

struct ConfigValue;
using ConfigList = std::vector<ConfigValue>;
using ConfigDictionary = std::map<std::string, ConfigValue, std::less<>>;

struct ConfigValue {
    using Null = std::monostate;
    std::variant<Null, bool, std::int64_t, double, std::string, ConfigList, ConfigDictionary> value;

    ConfigValue() = default;
    ConfigValue(bool b) : value(b) {}                               // NOLINT: plain values convert
    ConfigValue(int i) : value(std::int64_t{i}) {}                  // NOLINT
    ConfigValue(std::int64_t i) : value(i) {}                       // NOLINT
    ConfigValue(double d) : value(d) {}                             // NOLINT
    ConfigValue(const char* s) : value(std::string(s)) {}           // NOLINT
    ConfigValue(std::string s) : value(std::move(s)) {}             // NOLINT
    ConfigValue(ConfigList list) : value(std::move(list)) {}        // NOLINT
    ConfigValue(ConfigDictionary dict) : value(std::move(dict)) {}  // NOLINT

    bool isNull() const { return std::holds_alternative<Null>(value); }
    // The payload when the value holds that type exactly, else null.
    const bool* asBool() const { return std::get_if<bool>(&value); }
    const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&value); }
    const double* asDouble() const { return std::get_if<double>(&value); }
    const std::string* asString() const { return std::get_if<std::string>(&value); }
    const ConfigList* asList() const { return std::get_if<ConfigList>(&value); }
    const ConfigDictionary* asDictionary() const { return std::get_if<ConfigDictionary>(&value); }

    bool operator==(const ConfigValue&) const = default;
};

// Compact JSON text of a configuration; none when a number in it is not
// finite (JSON cannot carry it).
std::optional<std::string> configJsonText(const ConfigDictionary& config);

}  // namespace qv
