// Field kinds that several message tools' records share, for ConfigCodec
// tables: kind codes with older names, enumerations stored as text, byte
// lists and nested objects. Include only from .cpp files: it pulls in the
// JSON library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

// A list of bytes, refused as "<key> is not an array" or "<key> entry is not a byte".
inline Result<std::vector<std::uint8_t>> readByteList(const json::Json& value, std::string_view key) {
    if (!value.is_array()) return Error{std::string(key) + " is not an array"};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const auto& entry : value) {
        auto byte = json::as<std::uint8_t>(entry);
        if (!byte) return Error{std::string(key) + " entry is not a byte"};
        bytes.push_back(*byte);
    }
    return bytes;
}

namespace config_codec {

template <auto Member, const auto& Names, auto Fallback>
std::optional<Error> readCodeOrName(typename MemberOf<decltype(Member)>::Record& record, const json::Json& value,
                                    const ConfigField<typename MemberOf<decltype(Member)>::Record>&) {
    auto& code = record.*Member;
    code = Fallback;
    if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        for (std::size_t i = 0; i < std::size(Names); ++i)
            if (text == Names[i]) code = static_cast<std::remove_reference_t<decltype(code)>>(i);
    } else if (auto number = json::as<std::remove_reference_t<decltype(code)>>(value)) {
        code = *number;
    }
    return std::nullopt;
}

template <auto Member, const auto& Entries>
std::optional<Error> readEntryText(typename MemberOf<decltype(Member)>::Record& record, const json::Json& value,
                                   const ConfigField<typename MemberOf<decltype(Member)>::Record>& field) {
    if (!value.is_string()) return keyError("wrong type", field.key);
    const auto& text = value.template get_ref<const std::string&>();
    for (const auto& entry : Entries)
        if (text == entry.text || text == entry.olderText) record.*Member = entry.value;
    return std::nullopt;
}

template <auto Member, const auto& Entries>
void writeEntryText(const typename MemberOf<decltype(Member)>::Record& record, json::Json& object,
                    std::string_view key) {
    std::string_view text = std::begin(Entries)->text;
    for (const auto& entry : Entries)
        if (entry.value == record.*Member) text = entry.text;
    object[std::string(key)] = std::string(text);
}

template <auto Member>
std::optional<Error> readByteListMember(typename MemberOf<decltype(Member)>::Record& record, const json::Json& value,
                                        const ConfigField<typename MemberOf<decltype(Member)>::Record>& field) {
    auto bytes = readByteList(value, field.key);
    if (!bytes) return bytes.error();
    record.*Member = std::move(*bytes);
    return std::nullopt;
}

template <auto Member, auto Codec>
std::optional<Error> readNested(typename MemberOf<decltype(Member)>::Record& record, const json::Json& value,
                                const ConfigField<typename MemberOf<decltype(Member)>::Record>&) {
    auto nested = Codec().decodeObject(value);
    if (!nested) return nested.error();
    record.*Member = std::move(*nested);
    return std::nullopt;
}

template <auto Member, auto Codec>
void writeNested(const typename MemberOf<decltype(Member)>::Record& record, json::Json& object, std::string_view key) {
    const auto& value = record.*Member;
    if constexpr (Unwrapped<typename MemberOf<decltype(Member)>::Type>::isOptional) {
        if (value) object[std::string(key)] = Codec().encodeObject(*value);
    } else {
        object[std::string(key)] = Codec().encodeObject(value);
    }
}

}  // namespace config_codec

// A kind code stored as a number or, in older documents, as one of `Names`
// (the code is the name's position). Any other value gives `Fallback` without
// failing; an absent key keeps the record's default.
template <auto Member, const auto& Names, auto Fallback>
ConfigField<typename config_codec::MemberOf<decltype(Member)>::Record> codeConfigField(std::string_view key) {
    using Record = typename config_codec::MemberOf<decltype(Member)>::Record;
    return customConfigField<Record>(key, &config_codec::readCodeOrName<Member, Names, Fallback>,
                                     &config_codec::writeMember<Member>);
}

// An enumeration stored as the `text` of its entry in `Entries` (entries have
// `value`, `text` and `olderText`, the spelling older documents stored). A
// text no entry knows keeps the member; a value that is not text fails.
template <auto Member, const auto& Entries>
ConfigField<typename config_codec::MemberOf<decltype(Member)>::Record> textConfigField(std::string_view key) {
    using Record = typename config_codec::MemberOf<decltype(Member)>::Record;
    return customConfigField<Record>(key, &config_codec::readEntryText<Member, Entries>,
                                     &config_codec::writeEntryText<Member, Entries>);
}

template <auto Member>
ConfigField<typename config_codec::MemberOf<decltype(Member)>::Record> byteListConfigField(std::string_view key) {
    using Record = typename config_codec::MemberOf<decltype(Member)>::Record;
    return customConfigField<Record>(key, &config_codec::readByteListMember<Member>,
                                     &config_codec::writeMember<Member>);
}

// An object under the key, read and written by its own codec: `Codec` is a
// function returning that codec. Its errors stand as the nested codec gives
// them. A std::optional member is left out when unset.
template <auto Member, auto Codec>
ConfigField<typename config_codec::MemberOf<decltype(Member)>::Record> nestedConfigField(std::string_view key) {
    using Record = typename config_codec::MemberOf<decltype(Member)>::Record;
    return customConfigField<Record>(key, &config_codec::readNested<Member, Codec>,
                                     &config_codec::writeNested<Member, Codec>);
}

}  // namespace qv
