/*
 * Checks the history's capacity setting, its trimming, the order in which observers hear of
 * changes, and the endpoint and type filter. The fixture points XDG_CONFIG_HOME at a new temporary
 * directory before each test, and the capacity test counts on finding no stored value there at
 * first.
 */
#include "Quorvane/midi/MIDIMessageHistory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "QuorvaneCore/Messages.h"
#include "platform/defaults/Defaults.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Makes count separate note-on messages, one tick apart, with note numbers wrapping after 127 to
// stay valid data bytes. The tests compare the pointers, so they check which message was kept, not
// just equal content.
std::vector<MessagePtr> notes(int count, EndpointName source = "Keys") {
    std::vector<MessagePtr> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(VoiceMessage::create(1000 + static_cast<clock::HostTime>(i), 0x90,
                                           static_cast<std::uint8_t>(i % 128), 100, source));
    }
    return out;
}

class MIDIMessageHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qv-history-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The 1 makes setenv replace a value that is already there, such as the one an earlier
        // test set.
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", root_.c_str(), 1), 0);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(MIDIMessageHistoryTest, CapacityComesFromMaxMessagesWhenItIsAUsableInteger) {
    EXPECT_EQ(MIDIMessageHistory().maxCount(), 1000);  // unset
    Defaults defaults((root_ / "quorvane").string(), "probe.json");
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    // The texts are raw JSON: a quoted 500 is a string, 2.5 a fraction and true a boolean, so none
    // of them is an integer. -5 is one but is negative. 0 is usable and must not fall back to
    // 1000.
    const Case cases[] = {{"250", 250}, {"0", 0}, {"\"500\"", 1000}, {"2.5", 1000}, {"-5", 1000}, {"true", 1000}};
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults.setJsonText("maxMessages", c.json));
        EXPECT_EQ(MIDIMessageHistory::maxMessagesSetting(&defaults), c.expected) << c.json;
    }
    EXPECT_EQ(MIDIMessageHistory::maxMessagesSetting(nullptr), 1000);

    // The default constructor reads the standard defaults and not the probe object above, so the
    // value is stored there.
    ASSERT_TRUE(Defaults::standard()->setInteger("maxMessages", 42));
    EXPECT_EQ(MIDIMessageHistory().maxCount(), 42);
}

TEST_F(MIDIMessageHistoryTest, AppendKeepsTheNewestMaxCountAndCountsEverything) {
    struct Case {
        const char* name;
        std::int64_t maxCount;
        int held, batch;
        std::size_t expectedSize;
    };
    const Case cases[] = {
        {"999 + 5 at 1000 drops the 4 oldest", 1000, 999, 5, 1000},
        {"a batch beyond the cap keeps its own newest", 10, 0, 25, 10},
        {"capacity 0 keeps nothing", 0, 0, 7, 0},
    };
    for (const auto& c : cases) {
        MIDIMessageHistory history(c.maxCount);
        const auto first = notes(c.held);
        if (c.held > 0) history.append(first);
        const auto batch = notes(c.batch);
        history.append(batch);
        ASSERT_EQ(history.messages().size(), c.expectedSize) << c.name;
        EXPECT_EQ(history.totalAdded(), c.held + c.batch) << c.name;
        // Calling back() on an empty list is undefined, so the capacity 0 case stops at the size
        // and the total.
        if (c.expectedSize > 0) {
            EXPECT_EQ(history.messages().back(), batch.back()) << c.name;
        }
    }
    MIDIMessageHistory history(1000);
    const auto first = notes(999);
    history.append(first);
    history.append(notes(5));
    // 999 + 5 is 4 over the cap, so first[0] to first[3] are gone.
    EXPECT_EQ(history.messages().front(), first[4]);
}

TEST_F(MIDIMessageHistoryTest, ObserversSeeGrowCountThenTrimAndEmptyBatchesStillNotify) {
    MIDIMessageHistory history(2);
    std::vector<std::string> events;
    auto a = history.observeMessages([&](const auto& m) { events.push_back("messages " + std::to_string(m.size())); });
    auto b = history.observeTotalAdded([&](const auto& n) { events.push_back("total " + std::to_string(n)); });
    history.append(notes(3));
    history.append({});
    // Three notes against a cap of 2 give three events: grown to 3, counted, trimmed to 2. The
    // empty batch fits, so it reports the unchanged size and total with no trim.
    EXPECT_EQ(events, (std::vector<std::string>{"messages 3", "total 3", "messages 2", "messages 2", "total 3"}));

    events.clear();
    history.clear();
    history.clear();  // total already 0: only messages changes, empty to empty
    EXPECT_EQ(events, (std::vector<std::string>{"messages 0", "total 0", "messages 0"}));

    events.clear();
    history.setTotalAdded(0);
    EXPECT_TRUE(events.empty());
}

TEST_F(MIDIMessageHistoryTest, LoweringTheCapacityTakesEffectAtTheNextAppend) {
    MIDIMessageHistory history(1000);
    history.append(notes(500));
    history.setMaxCount(10);
    EXPECT_EQ(history.messages().size(), 500u);
    const auto next = notes(1);
    history.append(next);
    ASSERT_EQ(history.messages().size(), 10u);
    EXPECT_EQ(history.messages().back(), next.back());
    // 500 + 1: what the trim drops still counts.
    EXPECT_EQ(history.totalAdded(), 501);

    history.setMaxCount(-3);
    EXPECT_EQ(history.maxCount(), 0);
}

TEST_F(MIDIMessageHistoryTest, RetainMatchingKeepsNamedEndpointsTheFilterAccepts) {
    MIDIMessageHistory history(100);
    const MessagePtr keysNote = VoiceMessage::create(1, 0x90, 60, 100, "Keys");
    const MessagePtr keysClock = SystemRealTimeMessage::create(2, SystemRealTimeType::clock, "Keys");
    const MessagePtr padsNote = VoiceMessage::create(3, 0x91, 60, 100, "Pads");
    const MessagePtr unnamed = VoiceMessage::create(4, 0x90, 61, 100);
    const MessagePtr listened = VoiceMessage::create(5, 0x92, 62, 100, "Synth →");
    history.append({keysNote, keysClock, padsNote, unnamed, listened});

    MIDIMessageFilter filter;
    filter.setFilterMask(MessageTypeMask::allVoice);
    history.retainMatching({"Keys", "Synth →", ""}, filter, std::nullopt, std::nullopt);
    // The type mask removes keysClock, the name list removes padsNote, and unnamed has no endpoint
    // to match. The survivors keep their order.
    EXPECT_EQ(history.messages(), (std::vector<MessagePtr>{keysNote, listened}));
    EXPECT_EQ(history.totalAdded(), 5);

    // An empty name set matches no message, so nothing is left even though the filter is
    // unchanged.
    history.retainMatching({}, filter, std::nullopt, std::nullopt);
    EXPECT_TRUE(history.messages().empty());
}

}  // namespace
}  // namespace qv
