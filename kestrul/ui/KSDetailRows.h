// The decoded fields that a detail card lists for one row, and the other
// pure texts of the monitor popover, free of Qt.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrul/core/KSMessage.h"

namespace qv::kestrul {

struct KSDetailRow {
    std::string label;
    std::string value;
    bool operator==(const KSDetailRow&) const = default;
};

// Source first; then, for channel voice rows, the channel and the fields of
// the message kind. An assembled NRPN row reads as its first controller row.
std::vector<KSDetailRow> detailRows(const KSMessage& m);
// "0x90".
std::string statusBadgeText(std::uint8_t s0);

// "1 new", "999 new", "1k new", "2m new": truncating, no grouping.
std::string missedBadgeText(std::int64_t n);
// F's new value when its button is clicked while the other section's flag is
// G: at least one of the two sections stays shown.
bool toggleSection(bool f, bool g);
// The rows of `messages` whose id is selected, in table order.
std::vector<KSMessage> selectedMessages(const std::vector<KSMessage>& messages,
                                        const std::unordered_set<UUID>& selected);

}  // namespace qv::kestrul
