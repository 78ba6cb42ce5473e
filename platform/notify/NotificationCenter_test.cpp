/*
 * Checks matching by name and sender, and removal of observers from inside a running callback, by
 * recording the calls in a vector and comparing the whole sequence, so a wrong order, a missing
 * call or an extra one fails.
 */
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(NotificationCenter, DeliversSynchronouslyByNameAndSender) {
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    auto any = center.addObserver("", nullptr, [&](const Notification& n) { seen.push_back("any:" + n.name); });
    center.addObserver("Quorvane.midiLearnStateDidChange", &sender, [&](const Notification& n) {
        seen.push_back("learn:" + std::any_cast<std::string>(n.userInfo.at("port")));
    });
    center.post("Quorvane.midiLearnStateDidChange", &sender, {{"port", std::string("cutoff")}});
    // The other address fails the sender comparison, so only the catch-all observer runs and the
    // absent "port" entry is not looked up.
    center.post("Quorvane.midiLearnStateDidChange", &other);
    center.removeObserver(any);
    center.post("CCBinding.storeDidChange");
    EXPECT_EQ(seen, (std::vector<std::string>{"any:Quorvane.midiLearnStateDidChange", "learn:cutoff",
                                              "any:Quorvane.midiLearnStateDidChange"}));
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
    NotificationCenter center;
    std::vector<int> calls;
    // Declared ahead of the callbacks, which capture them by reference and so see the ids assigned
    // after registration.
    NotificationCenter::ObserverId first = 0, second = 0;
    first = center.addObserver("n", nullptr, [&](const Notification&) {
        calls.push_back(1);
        center.removeObserver(first);
        center.removeObserver(second);
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back(2); });
    {
        ScopedObserver third(center,
                             center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back(3); }));
        center.post("n");
    }
    // Nobody is left: the first callback removed two observers, and ScopedObserver removed the
    // third at the end of its block.
    center.post("n");
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace qv
