// ChatMessage: one entry of the assistant conversation, and the grouping of
// consecutive entries of one role into visual blocks (position in the group,
// space above, bubble corners). Qt-free: the chat panel draws from these.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/UUID.h"

namespace qv {

struct ChatMessage {
    enum class Role { user, assistant, error, loading };

    UUID id;
    Role role = Role::assistant;
    std::string text;  // shown verbatim; empty for a loading entry
    std::chrono::system_clock::time_point date;

    bool operator==(const ChatMessage&) const = default;
};

enum class GroupPosition { single, first, middle, last };

struct GroupedMessage {
    ChatMessage message;
    GroupPosition position = GroupPosition::single;
    double topPadding = 8;
    bool operator==(const GroupedMessage&) const = default;
};

// One grouped entry per entry, in order; only the roles of the neighbours count.
std::vector<GroupedMessage> groupMessages(const std::vector<ChatMessage>& messages);

// A bubble's corner radii. The side away from the speaker is always round
// (18); on the speaker's side (right for the user) the joints inside a group
// are tight (5).
struct BubbleCorners {
    double topLeft = 18;
    double topRight = 18;
    double bottomLeft = 18;
    double bottomRight = 18;
    bool operator==(const BubbleCorners&) const = default;
};
BubbleCorners bubbleCorners(ChatMessage::Role role, GroupPosition position);

// What assistive technology reads for a bubble; empty: the text itself.
std::string bubbleAccessibilityLabel(const ChatMessage& message);

}  // namespace qv
