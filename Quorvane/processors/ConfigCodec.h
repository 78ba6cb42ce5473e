// ConfigCodec: a tool's configuration record declared once, as a table of its
// fields (key, member, whether required, a range, older keys), and decoded and
// encoded by one generic reader and writer.
//
// Decoding keeps the record's own member defaults for absent optional keys,
// reads an older key when the current one is absent, and stops at the first
// field in table order that fails, with the path and the reason ("missing
// key", "wrong type for key", "value out of range for key"). Encoding writes
// the current keys only, in table order; an unset std::optional member is left
// out. A tool whose record needs a rule of its own gives that field its own
// read and write functions, or adds a hook run after the table.
//
// Include only from .cpp files: it pulls in the JSON library.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Quorvane/engine/ConfigJson.h"

namespace qv {

template <typename Record>
struct ConfigField {
    // Reads a present, non-null value into the record; an error says why not
    // (its text names the key; the codec adds the path).
    using Read = std::optional<Error> (*)(Record&, const json::Json& value, const ConfigField& field);
    // Writes the member under the key, or nothing (an unset optional).
    using Write = void (*)(const Record&, json::Json& object, std::string_view key);

    std::string_view key;
    Read read = nullptr;
    Write write = nullptr;
    bool isRequired = false;
    std::vector<std::string_view> legacyKeys;  // read in order when `key` is absent; never written
    std::optional<double> min;                 // a number outside [min, max] is refused
    std::optional<double> max;

    ConfigField required() && {
        isRequired = true;
        return std::move(*this);
    }
    ConfigField range(double low, double high) && {
        min = low;
        max = high;
        return std::move(*this);
    }
    ConfigField legacy(std::initializer_list<std::string_view> keys) && {
        legacyKeys.assign(keys);
        return std::move(*this);
    }
};

namespace config_codec {

template <typename>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

template <typename T>
struct Unwrapped {
    using Type = T;
    static constexpr bool isOptional = false;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
    using Type = T;
    static constexpr bool isOptional = true;
};

inline Error keyError(std::string_view reason, std::string_view key) {
    return Error{std::string(reason) + " for key \"" + std::string(key) + "\""};
}

template <auto Member>
std::optional<Error> readMember(typename MemberOf<decltype(Member)>::Record& record, const json::Json& value,
                                const ConfigField<typename MemberOf<decltype(Member)>::Record>& field) {
    using Value = typename Unwrapped<typename MemberOf<decltype(Member)>::Type>::Type;
    auto read = json::as<Value>(value);
    if (!read) return keyError("wrong type", field.key);
    if constexpr (std::is_arithmetic_v<Value> && !std::is_same_v<Value, bool>) {
        const auto number = static_cast<double>(*read);
        if ((field.min && number < *field.min) || (field.max && number > *field.max))
            return keyError("value out of range", field.key);
    }
    record.*Member = std::move(*read);
    return std::nullopt;
}

template <auto Member>
void writeMember(const typename MemberOf<decltype(Member)>::Record& record, json::Json& object, std::string_view key) {
    const auto& value = record.*Member;
    if constexpr (Unwrapped<typename MemberOf<decltype(Member)>::Type>::isOptional) {
        if (value) object[std::string(key)] = *value;
    } else {
        object[std::string(key)] = value;
    }
}

}  // namespace config_codec

// One field bound to a member: `configField<&Config::channel>("channel")`,
// optionally `.required()`, `.range(0, 15)`, `.legacy({"oldName"})`.
template <auto Member>
ConfigField<typename config_codec::MemberOf<decltype(Member)>::Record> configField(std::string_view key) {
    ConfigField<typename config_codec::MemberOf<decltype(Member)>::Record> field;
    field.key = key;
    field.read = &config_codec::readMember<Member>;
    field.write = &config_codec::writeMember<Member>;
    return field;
}

// A field with a rule of its own.
template <typename Record>
ConfigField<Record> customConfigField(std::string_view key, typename ConfigField<Record>::Read read,
                                      typename ConfigField<Record>::Write write) {
    ConfigField<Record> field;
    field.key = key;
    field.read = read;
    field.write = write;
    return field;
}

// Tables written in parts (a family's shared fields), joined in order.
template <typename Record>
std::vector<ConfigField<Record>> joinConfigFields(std::initializer_list<std::vector<ConfigField<Record>>> parts) {
    std::vector<ConfigField<Record>> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

template <typename Record>
class ConfigCodec {
public:
    // Runs after every field has read: checks or fills what no single field can.
    using DecodeHook = std::optional<Error> (*)(const json::Json& object, Record& record);

    ConfigCodec(std::initializer_list<ConfigField<Record>> fields, DecodeHook afterFields = nullptr)
        : fields_(fields), afterFields_(afterFields) {}
    ConfigCodec(std::vector<ConfigField<Record>> fields, DecodeHook afterFields = nullptr)
        : fields_(std::move(fields)), afterFields_(afterFields) {}

    Result<Record> decode(const ConfigData& data) const {
        auto object = decodeConfigJson(data);
        if (!object) return object.error();
        return decodeObject(*object);
    }

    // A record read from an object, starting from `record`. `path` names where
    // the object sits (empty at the top), e.g. "routes[2]".
    Result<Record> decodeObject(const json::Json& object, Record record = Record{}, std::string_view path = {}) const {
        if (!object.is_object()) return withPath(Error{"expected an object"}, path);
        for (const auto& field : fields_) {
            const json::Json* value = find(object, field);
            if (!value) {
                if (field.isRequired) return withPath(Error{"missing key \"" + std::string(field.key) + "\""}, path);
                continue;
            }
            if (auto error = field.read(record, *value, field)) return withPath(std::move(*error), path);
        }
        if (afterFields_)
            if (auto error = afterFields_(object, record)) return withPath(std::move(*error), path);
        return record;
    }

    json::Json encodeObject(const Record& record) const {
        json::Json object = json::Json::object();
        encodeInto(record, object);
        return object;
    }
    // Appends the table's keys to an object the caller is building.
    void encodeInto(const Record& record, json::Json& object) const {
        for (const auto& field : fields_) field.write(record, object, field.key);
    }
    Result<ConfigData> encode(const Record& record) const { return encodeConfigJson(encodeObject(record)); }

    const std::vector<ConfigField<Record>>& fields() const { return fields_; }

private:
    // The field's value: its key, else the first older key present. A null
    // counts as absent for an optional field and as a wrong type for a
    // required one, as the JSON readers have it.
    static const json::Json* find(const json::Json& object, const ConfigField<Record>& field) {
        auto present = [&](std::string_view key) -> const json::Json* {
            auto it = object.find(key);
            if (it == object.end()) return nullptr;
            if (it->is_null() && !field.isRequired) return nullptr;
            return &*it;
        };
        if (const json::Json* value = present(field.key)) return value;
        for (std::string_view key : field.legacyKeys)
            if (const json::Json* value = present(key)) return value;
        return nullptr;
    }

    static Error withPath(Error error, std::string_view path) {
        if (path.empty()) return error;
        return Error{std::string(path) + ": " + error.message};
    }

    std::vector<ConfigField<Record>> fields_;
    DecodeHook afterFields_ = nullptr;
};

// --- list fields ---------------------------------------------------------------
// A list member read whole: one bad element refuses the list, and a list that
// reads replaces the member's default rather than adding to it.

namespace config_codec {

template <auto Member>
using ListOf = typename MemberOf<decltype(Member)>::Type;
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

// Numbers, each as the list's element type (integers: whole and in range).
template <auto Member>
std::optional<Error> readNumberList(RecordOf<Member>& record, const json::Json& value,
                                    const ConfigField<RecordOf<Member>>& field) {
    if (!value.is_array()) return keyError("wrong type", field.key);
    ListOf<Member> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto number = json::as<typename ListOf<Member>::value_type>(element);
        if (!number) return Error{"wrong type in \"" + std::string(field.key) + "\""};
        list.push_back(*number);
    }
    record.*Member = std::move(list);
    return std::nullopt;
}

// Entries, each read by `ReadEntry` (`Result<Entry> (const json::Json&)`,
// typically a nested record's codec); its error is the list's.
template <auto Member, auto ReadEntry>
std::optional<Error> readEntryList(RecordOf<Member>& record, const json::Json& value,
                                   const ConfigField<RecordOf<Member>>& field) {
    if (!value.is_array()) return keyError("wrong type", field.key);
    ListOf<Member> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto entry = ReadEntry(element);
        if (!entry) return entry.error();
        list.push_back(std::move(entry).value());
    }
    record.*Member = std::move(list);
    return std::nullopt;
}

// Each entry as `WriteEntry` (`json::Json (const Entry&)`) gives it.
template <auto Member, auto WriteEntry>
void writeEntryList(const RecordOf<Member>& record, json::Json& object, std::string_view key) {
    json::Json list = json::Json::array();
    for (const auto& entry : record.*Member) list.push_back(WriteEntry(entry));
    object[std::string(key)] = std::move(list);
}

}  // namespace config_codec

// `numberListConfigField<&Config::offsets>("offsets")`: a list of numbers.
template <auto Member>
ConfigField<config_codec::RecordOf<Member>> numberListConfigField(std::string_view key) {
    return customConfigField<config_codec::RecordOf<Member>>(key, &config_codec::readNumberList<Member>,
                                                             &config_codec::writeMember<Member>);
}

// `entryListConfigField<&Config::routes, &readRoute, &writeRoute>("routes")`:
// a list of records (or other values) with their own reader and writer.
template <auto Member, auto ReadEntry, auto WriteEntry>
ConfigField<config_codec::RecordOf<Member>> entryListConfigField(std::string_view key) {
    return customConfigField<config_codec::RecordOf<Member>>(key, &config_codec::readEntryList<Member, ReadEntry>,
                                                             &config_codec::writeEntryList<Member, WriteEntry>);
}

}  // namespace qv
