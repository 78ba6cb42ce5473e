/*
 * Checks that writes through a binding reach the observable and its subscribers, and are dropped
 * when the binding is constant or the observable is gone.
 */
#include "platform/ui/core/Binding.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

TEST(Binding, ConstantIgnoresWritesAndObservableBindingNotifies) {
    auto constant = Binding<bool>::constant(true);
    constant.set(false);
    EXPECT_TRUE(constant.get());

    Observable<int> value(1);
    int seen = 0;
    auto sub = value.subscribe([&](const int& v) { seen = v; });
    auto b = Binding<int>::over(value);
    b.set(5);
    EXPECT_EQ(value.get(), 5);
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(b.get(), 5);
}

TEST(Binding, OverASharedObservableOutlivedByTheBinding) {
    auto value = std::make_shared<Observable<std::string>>("a");
    auto b = Binding<std::string>::over(value);
    b.set("b");
    EXPECT_EQ(value->get(), "b");
    // The binding holds a weak pointer, so this destroys the observable.
    value.reset();
    b.set("c");  // dropped, no crash
    EXPECT_EQ(b.get(), "");
}

}  // namespace
}  // namespace qv::ui
