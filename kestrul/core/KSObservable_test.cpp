/*
 * Checks when observe() delivers and when it stops, with a hand-driven loop: assignments merely
 * queue deliveries, and draining the loop runs them. The owner records what it receives, so order
 * and repeats are visible.
 */
#include "kestrul/core/KSObservable.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::kestrul {
namespace {

struct Owner {
    std::vector<int> seen;
};

TEST(KSObservable, DeliversOnceAtSetUpThenEveryAssignmentLaterOnTheMainLoop) {
    runtime::VirtualTimeLoop time;
    KSObservable<int> value{1};
    auto owner = std::make_shared<Owner>();
    // The template arguments are spelled out because they cannot be deduced from a lambda where a
    // std::function is expected.
    auto sub = observe<int, Owner>(value, owner, [](Owner& o, const int& v) { o.seen.push_back(v); });
    EXPECT_TRUE(owner->seen.empty());  // never inside the call
    value.set(2);
    value.set(2);  // an equal value is an assignment too
    value.modify([](int& v) { v = 3; });
    EXPECT_TRUE(owner->seen.empty());
    time.drain();
    // The leading 1 shows that a delivery carries the value captured when it was queued, not the
    // one current when it runs.
    EXPECT_EQ(owner->seen, (std::vector<int>{1, 2, 2, 3}));
}

TEST(KSObservable, NothingAfterTheSubscriptionOrTheOwnerIsGone) {
    runtime::VirtualTimeLoop time;
    KSObservable<int> value{1};
    auto owner = std::make_shared<Owner>();
    auto sub = observe<int, Owner>(value, owner, [](Owner& o, const int& v) { o.seen.push_back(v); });
    value.set(2);
    sub.reset();  // also what was already queued
    value.set(3);
    time.drain();
    EXPECT_TRUE(owner->seen.empty());

    std::weak_ptr<Owner> weak = owner;
    auto again = observe<int, Owner>(value, owner, [](Owner& o, const int& v) { o.seen.push_back(v); });
    owner.reset();
    value.set(4);
    time.drain();
    // Neither the subscription nor the queued deliveries may keep the owner alive.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace qv::kestrul
