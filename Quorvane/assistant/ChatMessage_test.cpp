/*
 * Checks the grouping of chat entries, the bubble corners and the spoken labels without any user
 * interface. The two helpers build entries from roles alone and reduce the grouped result to
 * position and padding, so the tables below state just what grouping decides.
 */
#include "Quorvane/assistant/ChatMessage.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Role = ChatMessage::Role;

// Ids are random and the text is the same throughout, so a group in the result can come from
// nothing but the roles.
std::vector<ChatMessage> entries(std::initializer_list<Role> roles) {
    std::vector<ChatMessage> out;
    for (Role r : roles) out.push_back({UUID::random(), r, "t", {}});
    return out;
}

// Leaves the messages out, since their random ids could not be written into an expected value.
std::vector<std::pair<GroupPosition, double>> shape(const std::vector<GroupedMessage>& grouped) {
    std::vector<std::pair<GroupPosition, double>> out;
    for (const auto& g : grouped) out.push_back({g.position, g.topPadding});
    return out;
}

TEST(GroupMessages, OnlyNeighbouringRolesMakeGroups) {
    using P = GroupPosition;
    EXPECT_EQ(shape(groupMessages(entries({Role::user}))), (std::vector<std::pair<P, double>>{{P::single, 8}}));
    EXPECT_EQ(
        shape(groupMessages(entries({Role::user, Role::assistant, Role::assistant, Role::assistant, Role::user}))),
        (std::vector<std::pair<P, double>>{
            {P::single, 8}, {P::first, 8}, {P::middle, 2}, {P::last, 2}, {P::single, 8}}));
    // A loading entry has a role of its own and does not join its neighbour.
    EXPECT_EQ(shape(groupMessages(entries({Role::user, Role::loading}))),
              (std::vector<std::pair<P, double>>{{P::single, 8}, {P::single, 8}}));
    // Errors group with each other like any other role: the second sits 2 below the first.
    EXPECT_EQ(shape(groupMessages(entries({Role::error, Role::error}))),
              (std::vector<std::pair<P, double>>{{P::first, 8}, {P::last, 2}}));
    EXPECT_TRUE(groupMessages({}).empty());
}

TEST(BubbleCorners, TheSpeakersSideTightensInsideAGroup) {
    // Corners are listed top left, top right, bottom left, bottom right. Errors tighten on the
    // left like the assistant, the user on the right.
    const std::vector<std::tuple<Role, GroupPosition, BubbleCorners>> cases = {
        {Role::assistant, GroupPosition::single, {18, 18, 18, 18}},
        {Role::assistant, GroupPosition::first, {18, 18, 5, 18}},
        {Role::assistant, GroupPosition::middle, {5, 18, 5, 18}},
        {Role::error, GroupPosition::last, {5, 18, 18, 18}},
        {Role::user, GroupPosition::first, {18, 18, 18, 5}},
        {Role::user, GroupPosition::middle, {18, 5, 18, 5}},
        {Role::user, GroupPosition::last, {18, 5, 18, 18}},
    };
    // The casts let a failing row print its role and position, as scoped enums do not convert to
    // integers by themselves.
    for (const auto& [role, position, corners] : cases)
        EXPECT_EQ(bubbleCorners(role, position), corners) << static_cast<int>(role) << static_cast<int>(position);
}

TEST(BubbleCorners, ErrorsAndLoadingHaveTheirOwnLabels) {
    EXPECT_EQ(bubbleAccessibilityLabel({UUID::random(), Role::error, "Timed out", {}}), "Error: Timed out");
    EXPECT_EQ(bubbleAccessibilityLabel({UUID::random(), Role::loading, "", {}}), "Loading response");
    // A user entry gives no label of its own, so its text is read instead.
    EXPECT_EQ(bubbleAccessibilityLabel({UUID::random(), Role::user, "hi", {}}), "");
}

}  // namespace
}  // namespace qv
