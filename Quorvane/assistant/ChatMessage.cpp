/*
 * Derives what a chat panel needs to draw from a flat list of entries. The role of an entry's
 * direct neighbours decides its place in a group, and that place together with the role decides
 * which corners of its bubble are tight.
 */
#include "Quorvane/assistant/ChatMessage.h"

namespace qv {

std::vector<GroupedMessage> groupMessages(const std::vector<ChatMessage>& messages) {
    std::vector<GroupedMessage> grouped;
    grouped.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto role = messages[i].role;
        // The index tests come first so that neither end of the list reads past it.
        const bool samePrevious = i > 0 && messages[i - 1].role == role;
        const bool sameNext = i + 1 < messages.size() && messages[i + 1].role == role;
        // Stays single when neither neighbour shares the role; the three tests below exclude one
        // another.
        GroupPosition position = GroupPosition::single;
        if (!samePrevious && sameNext) position = GroupPosition::first;
        if (samePrevious && sameNext) position = GroupPosition::middle;
        if (samePrevious && !sameNext) position = GroupPosition::last;
        // Inside a group the gap shrinks to 2; an entry that opens one keeps 8.
        grouped.push_back({messages[i], position, samePrevious ? 2.0 : 8.0});
    }
    return grouped;
}

BubbleCorners bubbleCorners(ChatMessage::Role role, GroupPosition position) {
    constexpr double round = 18;
    constexpr double tight = 5;
    const bool tightTop = position == GroupPosition::middle || position == GroupPosition::last;
    const bool tightBottom = position == GroupPosition::first || position == GroupPosition::middle;
    BubbleCorners corners;
    // References into corners, so the two assignments below change just the speaker's side and the
    // other side keeps its default of 18.
    double& top = role == ChatMessage::Role::user ? corners.topRight : corners.topLeft;
    double& bottom = role == ChatMessage::Role::user ? corners.bottomRight : corners.bottomLeft;
    top = tightTop ? tight : round;
    bottom = tightBottom ? tight : round;
    return corners;
}

std::string bubbleAccessibilityLabel(const ChatMessage& message) {
    switch (message.role) {
        case ChatMessage::Role::error:
            return "Error: " + message.text;
        case ChatMessage::Role::loading:
            return "Loading response";
        // An empty label leaves the reader with the message text.
        default:
            return {};
    }
}

}  // namespace qv
