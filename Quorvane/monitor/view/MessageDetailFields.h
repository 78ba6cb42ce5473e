// The rules of the message detail pane, free of Qt: the label and value rows
// of one message and the accent colour of its kind. The pane draws what these
// return, so the tests read them without a display.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"

namespace qv::monitor {

struct FieldRow {
    std::string label;
    std::string value;
    bool operator==(const FieldRow&) const = default;
};

// First and second zone (the tab's detected lower and upper zone); absent where
// the host has no zone information.
using DetailZones = std::optional<std::pair<std::optional<MPEZone>, std::optional<MPEZone>>>;

// The platform's named colours the pane accents a message with.
enum class DetailAccent { green, cyan, indigo, purple, orange, primary, blue, yellow, grey, red, secondary };

namespace MessageDetailFields {

// "Source" first, then the rows of the message's kind.
std::vector<FieldRow> fieldRows(const Message& message, const DetailZones& zones);
DetailAccent accentColor(const Message& message);
// Whether 0-based channel is a member channel of either zone.
bool isMPEMemberChannel(int channel, const DetailZones& zones);

}  // namespace MessageDetailFields

}  // namespace qv::monitor
