/*
 * Runs two reading threads against one writer on the shared registry and checks that no reader
 * gets a descriptor whose name and port disagree.
 */
#include "Quorvane/controls/MIDILearnBindingRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(MIDILearnBindingRegistry, ReadersOnOtherThreadsSeeWholeDescriptors) {
    auto& registry = MIDILearnBindingRegistry::shared();
    const UUID node = UUID::random();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                for (const auto& d : registry.descriptors(node)) {
                    if (d.displayName != "Name " + d.portID) ++torn;
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        MIDILearnDescriptor d;
        d.nodeID = node;
        d.portID = std::to_string(round % 7);
        d.displayName = "Name " + d.portID;
        const auto token = registry.add(d);
        // Every third round takes its own entry back, but each port also comes up in rounds that
        // are not multiples of 3, so all seven ports stay registered.
        if (round % 3 == 0) registry.remove(token);
    }
    done = true;
    // Joining first makes the count in torn final before it is checked.
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(registry.descriptors(node).size(), 7u);
    // Of the 200 entries 133 remain, yet one call per port is enough, since unregister drops all
    // entries of its port.
    for (int port = 0; port < 7; ++port) registry.unregister(node, std::to_string(port));
    EXPECT_TRUE(registry.descriptors(node).empty());
}

}  // namespace
}  // namespace qv
