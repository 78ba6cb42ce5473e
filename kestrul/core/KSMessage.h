// KSMessage: the helper's message row, as its parser makes it, its NRPN
// assembler folds four of them into one, and its tables and indicators show
// it; with the texts a row is written as (type label, data column, hex bytes,
// clipboard line) and the names of notes and controllers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvaneCore/AppPalette.h"
#include "platform/base/UUID.h"

namespace qv {
class Defaults;
}

namespace qv::kestrul {

struct KSMessage;

// The assembled data of an NRPN row.
struct KSNRPNData {
    int paramNumber = 0;                 // 14 bits
    int value = 0;                       // 14 bits, or the 7 high bits alone when controller 38 never came
    std::vector<KSMessage> rawMessages;  // the controller rows that made it, in arrival order
    bool operator==(const KSNRPNData&) const = default;
};

struct KSMessage {
    using KSNRPNData = kestrul::KSNRPNData;

    UUID id;
    // Wall-clock seconds since the Unix epoch at which the row was made.
    double ts = 0;
    std::string src;
    std::uint8_t s0 = 0;
    std::uint8_t d1 = 0;             // 0 when the message has no first data byte
    std::uint8_t d2 = 0;             // 0 when the message has no second data byte
    std::optional<KSNRPNData> nrpn;  // only on a row made by the NRPN assembler

    // A new row made now (new id, current wall-clock time, no NRPN data).
    static KSMessage make(std::string src, std::uint8_t s0, std::uint8_t d1 = 0, std::uint8_t d2 = 0);

    // The rows of one packet's bytes; see the .cpp for the splitting rules.
    static std::vector<KSMessage> parse(std::span<const std::uint8_t> bytes, const std::string& src);
    // Appends them to `out` instead.
    static void parseInto(std::span<const std::uint8_t> bytes, const std::string& src, std::vector<KSMessage>& out);

    bool operator==(const KSMessage&) const = default;
};

// The label colour of the platform, which the views map to their theme's.
// A marker value: never drawn as it stands.
inline constexpr RGBColor kLabelColorMarker{-1, -1, -1, 1};

std::string typeName(const KSMessage& m);
std::string dataText(const KSMessage& m);
std::string hexText(const KSMessage& m);
// Tab-separated: time, source, type, channel ("-" for system rows), data, hex.
std::string copyText(const KSMessage& m);
// "HH:mm:ss.SSS" in the local time zone.
std::string formatTimestamp(double unixSeconds);

// "C4" for 60, "C-1" for 0, "G9" for 127.
std::string noteName(int note);

// Controller-name display modes stored under ccNameDisplayMode.
int ccNameDisplayMode(Defaults& defaults);
// With the mode read afresh from the shared suite at each call.
std::string ccName(int cc, bool withNumber);
std::string ccName(int cc, bool withNumber, int mode);

// The accent colour of the row's kind; kLabelColorMarker below 0x80.
RGBColor messageTypeColor(const KSMessage& m);

}  // namespace qv::kestrul
