/*
 * Decodes a message by its status byte into label and value pairs, and holds the small text and
 * selection rules used around them. The functions keep no state, so their results depend only on
 * their arguments.
 */
#include "kestrul/ui/KSDetailRows.h"

#include <cstdio>

namespace qv::kestrul {

std::vector<KSDetailRow> detailRows(const KSMessage& m) {
    std::vector<KSDetailRow> rows{{"Source", m.src}};
    const std::uint8_t s = m.s0;
    // Only 0x80 to 0xEF carry a channel in the low four bits; anything else gets just its source.
    if (s < 0x80 || s > 0xEF) return rows;
    // Status 0x99 reads as channel 10.
    rows.push_back({"Channel", std::to_string((s & 0x0F) + 1)});
    const std::string note = noteName(m.d1) + "  (" + std::to_string(m.d1) + ")";
    switch (s & 0xF0) {
        case 0x80:
        case 0x90:
            rows.push_back({"Note", note});
            rows.push_back({"Velocity", std::to_string(m.d2)});
            break;
        case 0xA0:
            rows.push_back({"Note", note});
            rows.push_back({"Pressure", std::to_string(m.d2)});
            break;
        case 0xB0:
            rows.push_back({"Controller", ccName(m.d1, true)});
            rows.push_back({"Value", std::to_string(m.d2)});
            break;
        case 0xC0:
            rows.push_back({"Program", std::to_string(m.d1)});
            break;
        case 0xD0:
            rows.push_back({"Pressure", std::to_string(m.d1)});
            break;
        default:
            // Joins two 7-bit halves and subtracts the centre: 0 and 64 give 0, 127 and 127 give
            // 8191.
            rows.push_back({"Bend", std::to_string(m.d1 + 128 * m.d2 - 8192)});
            rows.push_back({"LSB / MSB", std::to_string(m.d1) + " / " + std::to_string(m.d2)});
            break;
    }
    return rows;
}

std::string statusBadgeText(std::uint8_t s0) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", s0);
    return buffer;
}

std::string missedBadgeText(std::int64_t n) {
    // Integer division drops the remainder, so 999,999 reads "999k new".
    if (n >= 1'000'000) return std::to_string(n / 1'000'000) + "m new";
    if (n >= 1'000) return std::to_string(n / 1'000) + "k new";
    return std::to_string(n) + " new";
}

bool toggleSection(bool f, bool g) {
    if (f) return !g;  // the only section shown stays
    return true;
}

std::vector<KSMessage> selectedMessages(const std::vector<KSMessage>& messages,
                                        const std::unordered_set<UUID>& selected) {
    std::vector<KSMessage> out;
    if (selected.empty()) return out;
    // Walking the messages, not the set, keeps table order and skips selected ids that are no
    // longer present.
    for (const auto& m : messages) {
        if (selected.count(m.id)) out.push_back(m);
    }
    return out;
}

}  // namespace qv::kestrul
