#include "QuorvaneCore/EndpointName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

std::string longName(int i) {
    return std::to_string(i) + std::string(16 * 1024, 'x');
}

TEST(EndpointName, NamesOfProgramsThatCameAndWentAreNotKept) {
    const std::size_t before = internedEndpointNameCount();
    for (int i = 0; i < 5000; ++i) {
        const EndpointName name(longName(i));
        auto message = VoiceMessage::create(1, 0x90, 60, 100, name);
        EXPECT_EQ(message->originatingEndpointName(), longName(i));
    }
    EXPECT_EQ(internedEndpointNameCount(), before);
}

TEST(EndpointName, NameLivesWhileAnyCopyDoes) {
    const std::size_t before = internedEndpointNameCount();
    EndpointName kept;
    AtomicEndpointName slot;
    {
        EndpointName first("Keys \u2192");
        kept = first;
        slot.store(first);
        EXPECT_EQ(EndpointName("Keys \u2192"), first);  // found again, not made twice
    }
    EXPECT_EQ(kept.view(), "Keys \u2192");
    EXPECT_EQ(internedEndpointNameCount(), before + 1);
    kept = EndpointName();
    EXPECT_EQ(slot.load().view(), "Keys \u2192");
    EXPECT_EQ(internedEndpointNameCount(), before + 1);
    slot.store({});
    EXPECT_EQ(internedEndpointNameCount(), before);
    // Interned afresh, the text comes back equal to a new handle of it.
    EXPECT_EQ(EndpointName("Keys \u2192").view(), "Keys \u2192");
    EXPECT_FALSE(EndpointName(std::nullopt));
}

TEST(EndpointName, ThreadsInterningAndDroppingTheSameNames) {
    // Each name's last handle is dropped on one thread while the other finds
    // it again: it must be freed once, and never while found.
    const std::size_t before = internedEndpointNameCount();
    AtomicEndpointName shared("0");
    auto work = [&](int seed) {
        for (int i = 0; i < 20000; ++i) {
            const std::string text = std::to_string((i + seed) % 7);
            EndpointName name(text);
            EndpointName copy = name;
            ASSERT_EQ(copy.view(), text);
            if (i % 3 == 0) shared.store(copy);
            const EndpointName seen = shared.load();
            ASSERT_EQ(seen.view().size(), 1u);
        }
    };
    std::thread other(work, 3);
    work(0);
    other.join();
    shared.store({});
    EXPECT_EQ(internedEndpointNameCount(), before);
}

}  // namespace
}  // namespace qv
