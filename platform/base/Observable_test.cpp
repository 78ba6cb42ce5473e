/*
 * Pins down when observers are called: which writes notify, in what order, and what happens when
 * subscriptions start or end during a notification. Each test records calls through lambdas that
 * capture locals by reference, so those locals are declared before the subscriptions that use
 * them.
 */
#include "platform/base/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

TEST(Observable, SettingAnEqualValueNotifiesNothing) {
    Observable<std::string> name("Bus 1");
    std::vector<std::string> seen;
    auto sub = name.subscribe([&](const std::string& v) { seen.push_back(v); });
    // Equal to the initial value, so even the first write is silent.
    EXPECT_FALSE(name.set("Bus 1"));
    EXPECT_TRUE(name.set("Bus 2"));
    EXPECT_FALSE(name.set("Bus 2"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Bus 2"}));
    sub.reset();
    name.set("Bus 3");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(name.get(), "Bus 3");
}

TEST(Observable, ListsAndFunctionsNotifyOnEveryWrite) {
    ObservableList<int> list;
    ObservableFunction<void()> action;
    int listWrites = 0, actionWrites = 0;
    auto a = list.subscribe([&](const std::vector<int>&) { ++listWrites; });
    auto b = action.subscribe([&](const std::function<void()>&) { ++actionWrites; });
    list.set({1, 2});
    list.set({1, 2});
    // The function is already empty, yet writing an empty one still notifies, as functions are not
    // compared.
    action.set(nullptr);
    action.set(nullptr);
    EXPECT_EQ(listWrites, 2);
    EXPECT_EQ(actionWrites, 2);

    // An in-place change notifies too, with the changed value.
    std::vector<int> seen;
    auto c = list.subscribe([&](const std::vector<int>& v) { seen = v; });
    list.modify([](std::vector<int>& v) { v.push_back(3); });
    // The first list observer is still subscribed and counts the in-place change as its third
    // write.
    EXPECT_EQ(listWrites, 3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(Observable, ASubscriptionEndsWithItsTokenEvenFromInsideANotification) {
    Observable<int> value(0);
    int calls = 0;
    Subscription second;
    // Runs before the second observer and removes it, so the second is never called although it
    // was subscribed when the notification began.
    auto first = value.subscribe([&](const int&) { second.reset(); });
    second = value.subscribe([&](const int&) { ++calls; });
    value.set(1);
    EXPECT_EQ(calls, 0);
    {
        auto scoped = value.subscribe([&](const int&) { ++calls; });
        value.set(2);
    }
    // The scoped observer saw only the 2; its subscription ended with the block, so calls stays at
    // 1.
    value.set(3);
    EXPECT_EQ(calls, 1);
}

TEST(Observable, ObserversRunInOrderAndOnesAddedDuringANotificationWaitForTheNext) {
    Observable<int> value(0);
    std::vector<std::string> calls;
    Subscription added, self;
    bool adding = true;
    auto first = value.subscribe([&](const int& v) {
        calls.push_back("first " + std::to_string(v));
        // The exchange makes this true only once, so the second notification does not add another
        // observer.
        if (std::exchange(adding, false))
            added = value.subscribe([&](const int& w) { calls.push_back("added " + std::to_string(w)); });
    });
    // Ends its own subscription while it runs: the rest of its call and the next observer still run.
    self = value.subscribe([&](const int& v) {
        // This erases the entry from the list, but notify() holds its own shared pointer to the
        // function, so the captures used on the next line stay alive.
        self.reset();
        calls.push_back("self " + std::to_string(v));
    });
    auto last = value.subscribe([&](const int& v) { calls.push_back("last " + std::to_string(v)); });
    value.set(1);
    value.set(2);
    // The first three observers have ids 1 to 3 and the notification stops before id 4, the one
    // "added" receives. It therefore misses the 1 and runs last for the 2.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "self 1", "last 1", "first 2", "last 2", "added 2"}));
}

}  // namespace
}  // namespace qv
