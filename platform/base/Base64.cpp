/*
 * Converts bytes to Base64 text and back, by packing three bytes into a 24-bit number and
 * splitting it into four 6-bit values, or the reverse. Decoding is strict and gives no partial
 * result.
 */
#include "platform/base/Base64.h"

namespace qv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character, or -1 for one outside the alphabet, '=' included; padding
// is handled by the caller.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    // A final group short of three bytes is filled with zero bits and marked with '='. The single
    // byte 0x4D gives n = 0x4D0000, whose top sextets are 19 and 16, hence "TQ==".
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const bool has1 = i + 1 < in.size();
        const bool has2 = i + 2 < in.size();
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (has1 ? std::uint32_t(in[i + 1]) << 8 : 0u) |
                                (has2 ? std::uint32_t(in[i + 2]) : 0u);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += has1 ? kAlphabet[(n >> 6) & 63] : '=';
        out += has2 ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view in) {
    // Empty text passes this check and decodes to an empty vector.
    if (in.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const bool lastQuad = i + 4 == in.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            // Padding counts only in the third or fourth place of the last group. Once one '=' is
            // seen, the next branch refuses anything else, so "TQ=A" fails.
            if (c == '=' && lastQuad && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = sextet(c)) < 0) {
                return std::nullopt;
            }
        }
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                                std::uint32_t(v[3]);
        out.push_back(std::uint8_t(n >> 16));
        // Each '=' stands for one missing byte: "TQ==" has pad 2 and yields only 0x4D.
        if (pad < 2) out.push_back(std::uint8_t(n >> 8));
        if (pad < 1) out.push_back(std::uint8_t(n));
    }
    return out;
}

}  // namespace qv
