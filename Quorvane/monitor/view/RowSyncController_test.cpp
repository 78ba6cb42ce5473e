#include "Quorvane/monitor/view/RowSyncController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Quorvane/monitor/view/ScrollLog.h"
#include "Quorvane/monitor/view/testing/RecordingTableSurface.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using Calls = std::vector<std::string>;

MessageList makeMessages(int n) {
    MessageList out;
    for (int i = 0; i < n; ++i) out.push_back(VoiceMessage::create(1 + i, 0x90, i % 128, 100));
    return out;
}

// The host's three bindings and the history it feeds, as the activity tab keeps them.
class RowSyncTest : public ::testing::Test {
protected:
    RowSyncTest() {
        sync->setSurface(&surface);
        surface.rowsSource = [this] { return static_cast<int>(sync->messages().size()); };
    }

    MessageTableValue value(const MessageList& list, std::int64_t lockBufferCap = 1000) {
        MessageTableValue v;
        v.messages = makeMessageList(list);
        v.totalAdded = totalAdded;
        v.lockBufferCap = lockBufferCap;
        v.isAtBottom = {[this] { return atBottom; }, [this](bool b) { atBottom = b; }};
        v.scrollToBottomRequest = {[this] { return request; }, [this](bool b) { request = b; }};
        v.missedCount = {[this] { return missed; }, [this](std::int64_t m) { missed = m; }};
        return v;
    }
    // The history: `adds` new messages, the oldest dropped beyond `cap`.
    const MessageList& add(int adds, std::size_t cap = 1000) {
        for (const auto& m : makeMessages(adds)) history.push_back(m);
        totalAdded += adds;
        if (history.size() > cap) history.erase(history.begin(), history.end() - static_cast<long>(cap));
        return history;
    }
    // One render with the current history; the calls it made to the table.
    Calls update(std::int64_t lockBufferCap = 1000, bool* selectionStep = nullptr) {
        surface.calls.clear();
        const bool step = sync->synchronize(value(history, lockBufferCap));
        if (selectionStep) *selectionStep = step;
        return surface.calls;
    }
    // The user scrolls by hand to `y` and the deferred work runs.
    void liveScrollTo(double y) {
        surface.userScrollTo(y);
        sync->liveScrollDidChange();
        queue.runPending();
    }
    // 300 rows on screen, then frozen 340 points down.
    void freezeWith300Rows() {
        add(300);
        update();
        queue.runPending();
        liveScrollTo(340);
        add(10);
        update();
        queue.runPending();
        ASSERT_TRUE(sync->isFrozen());
    }

    ui::VirtualScheduler queue;
    testing::RecordingTableSurface surface{300};
    std::vector<std::string> logLines;
    std::shared_ptr<RowSyncController> sync =
        std::make_shared<RowSyncController>(queue, [this](const std::string& s) { logLines.push_back(s); });
    MessageList history;
    std::int64_t totalAdded = 0;
    bool atBottom = true;
    bool request = false;
    std::int64_t missed = 0;
};

TEST_F(RowSyncTest, FirstUpdateInsertsEveryRowAndScrollsToTheLast) {
    add(20);
    bool step = false;
    EXPECT_EQ(update(1000, &step), (Calls{"insert 0 20", "scroll 19"}));
    EXPECT_TRUE(step);
    EXPECT_EQ(sync->lastSyncedTotal(), 20);
    atBottom = false;
    queue.runPending();
    EXPECT_TRUE(atBottom);
}

TEST_F(RowSyncTest, FollowingAppendsAndSlidesTheWindow) {
    add(20, 20);
    update();
    add(3, 20);  // the full history drops three at the top
    EXPECT_EQ(update(), (Calls{"remove 0 3", "insert 17 3", "scroll 19"}));
    EXPECT_EQ(sync->messages(), history);
    add(2, 22);
    EXPECT_EQ(update(), (Calls{"insert 20 2", "scroll 21"}));
}

TEST_F(RowSyncTest, AnEmptiedListResetsAndDoesNotScroll) {
    add(20);
    update();
    history.clear();
    bool step = false;
    EXPECT_EQ(update(1000, &step), (Calls{"reloadAll"}));
    EXPECT_TRUE(step);
    EXPECT_EQ(surface.rowCount(), 0);
    EXPECT_EQ(logLines.back(), "sourceChange reset frozen=false oldCount=20 newCount=0 totalAdded=20");
}

TEST_F(RowSyncTest, UnchangedListsChangeNoRowsButCountTheTotal) {
    add(20);
    update();
    totalAdded += 5;  // filtered out: the list itself is the same
    bool step = false;
    EXPECT_EQ(update(1000, &step), Calls{});
    EXPECT_TRUE(step);
    EXPECT_EQ(sync->lastSyncedTotal(), 25);
}

TEST_F(RowSyncTest, AReplacedListWithSameEndsReloadsTheVisibleRows) {
    add(20);
    update();
    // A re-filter that keeps both ends but drops rows between them.
    MessageList filtered = {history.front(), history[5], history.back()};
    history = filtered;
    EXPECT_EQ(update(), (Calls{"recount 3", "reload 0 3", "scroll 2"}));
}

TEST_F(RowSyncTest, EnteringTheFreezeLogsTheClipAndAppendsBelowTheAnchor) {
    freezeWith300Rows();
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        "enter frozen oldCount=300 newCount=310 lockCap=1000 clipMaxY=640.0 docH=9000.0"),
              logLines.end());
    EXPECT_EQ(logLines.back(), "stay frozen shown=310 missed=10 totalAdded=310");
    EXPECT_EQ(sync->messages().size(), 310u);
    EXPECT_EQ(surface.offset(), 340);  // the rows on screen stay where they were
    // The button counts what came since the user scrolled up, below the rows
    // on screen as well as left out.
    queue.runPending();
    EXPECT_EQ(missed, 10);
    EXPECT_FALSE(sync->stickToBottom());
}

TEST_F(RowSyncTest, FrozenWith300RowsAppendsAtMost700) {
    freezeWith300Rows();
    add(1000, 2000);
    const Calls calls = update();
    EXPECT_EQ(calls, (Calls{"insert 310 690", "origin 340"}));
    EXPECT_EQ(sync->messages().size(), 1000u);
    EXPECT_EQ(sync->lockCap(), 1000);
    queue.runPending();
    EXPECT_EQ(missed, 1010);
    EXPECT_EQ(logLines.back().rfind("stay frozen shown=1000 missed=1010", 0), 0u) << logLines.back();

    // At the cap the further messages are left out, and counted alike.
    add(5, 2000);
    EXPECT_EQ(update(), Calls{});
    queue.runPending();
    EXPECT_EQ(missed, 1015);
}

TEST_F(RowSyncTest, FrozenWithTheAnchorGoneAppendsNothingAndMissesAll) {
    freezeWith300Rows();
    // Keep the first row so this is no source change, drop the anchor.
    MessageList next = {history.front()};
    for (const auto& m : makeMessages(4)) next.push_back(m);
    history = next;
    totalAdded += 4;
    EXPECT_EQ(update(), Calls{});
    queue.runPending();
    EXPECT_EQ(missed, 10 + 4);
    EXPECT_TRUE(sync->isFrozen());
}

TEST_F(RowSyncTest, AReaderScrolledUpKeepsTheRowsThatLeaveTheHistory) {
    freezeWith300Rows();
    const auto first = sync->messages().front();
    // The rows being read leave the history a tick at a time, and then all at
    // once in a flood: the view stays where the reader left it, the button
    // counts what came.
    for (int tick = 0; tick < 25; ++tick) {
        add(100);
        const Calls calls = update();
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                                 [](const std::string& c) { return c == "reloadAll" || c.starts_with("scroll"); }))
            << tick;
    }
    ASSERT_EQ(std::find(history.begin(), history.end(), first), history.end()) << "the rows read have all left";
    history = makeMessages(1000);
    totalAdded += 1000;
    EXPECT_EQ(update(), Calls{});
    EXPECT_TRUE(sync->isFrozen());
    EXPECT_EQ(sync->messages().front(), first);
    EXPECT_EQ(sync->messages().size(), 1000u);
    EXPECT_EQ(surface.offset(), 340);
    queue.runPending();
    EXPECT_EQ(missed, totalAdded - 300);
    EXPECT_FALSE(atBottom);

    // A list replaced without new messages (a filter change) is what the
    // reader asked for: the table shows it from its newest row.
    missed = 7;
    history.resize(310);
    bool step = false;
    EXPECT_EQ(update(1000, &step), (Calls{"reloadAll", "scroll 309"}));
    EXPECT_TRUE(step);
    EXPECT_FALSE(sync->isFrozen());
    EXPECT_TRUE(sync->stickToBottom());
    queue.runPending();
    EXPECT_EQ(missed, 0);
    EXPECT_TRUE(atBottom);
}

TEST_F(RowSyncTest, ReachingTheBottomEndsTheFreeze) {
    freezeWith300Rows();
    add(3);
    update();
    queue.runPending();
    surface.scrollToEnd();
    add(2);
    missed = 3;
    bool step = true;
    EXPECT_EQ(update(1000, &step), (Calls{"reloadAll", "scroll 314"}));
    EXPECT_FALSE(step);
    EXPECT_FALSE(sync->isFrozen());
    queue.runPending();
    EXPECT_EQ(missed, 0);
}

TEST_F(RowSyncTest, AJumpRequestWaitsForMessagesThenUnfreezesAndClearsItself) {
    request = true;
    update();
    queue.runPending();
    EXPECT_TRUE(request);  // nothing to jump to yet

    request = false;
    freezeWith300Rows();
    missed = 12;
    request = true;
    const Calls calls = update();
    EXPECT_EQ(calls.front(), "reloadAll");
    EXPECT_EQ(calls[1], "scroll 309");
    EXPECT_TRUE(request);  // cleared only after the update
    EXPECT_FALSE(sync->isFrozen());
    queue.runPending();
    EXPECT_FALSE(request);
    EXPECT_EQ(missed, 0);
    EXPECT_TRUE(atBottom);
    EXPECT_EQ(logLines.back().rfind("updateIsAtBottom atBottom=true", 0), 0u) << logLines.back();
}

TEST_F(RowSyncTest, AJumpTargetBeyondTheRowsIsClampedToTheLastRow) {
    add(10);
    update();
    queue.runPending();
    surface.userScrollTo(0);  // not live: stickToBottom stays
    add(5);
    request = true;
    const Calls calls = update();
    // The jump comes before the rows are synchronised: row 14 does not exist yet.
    EXPECT_EQ(calls.front(), "scroll 9");
}

TEST_F(RowSyncTest, OnlyALiveScrollWhileNotFrozenDetaches) {
    add(100);
    update();
    queue.runPending();
    // A programmatic scroll away from the bottom keeps following.
    surface.userScrollTo(0);
    sync->boundsDidChange();
    queue.runPending();
    EXPECT_TRUE(sync->stickToBottom());
    EXPECT_FALSE(atBottom);
    // The next update restores the anchor instead of freezing.
    add(2);
    EXPECT_EQ(update(), Calls{});
    EXPECT_EQ(logLines.back(), "restore bottom anchor oldCount=100 newCount=102 clipMaxY=300.0 docH=3000.0");
    queue.runPending();
    EXPECT_EQ(surface.calls, (Calls{"scroll 99"}));
    EXPECT_TRUE(atBottom);

    // A live scroll detaches; while frozen another one leaves the flag alone.
    liveScrollTo(0);
    EXPECT_FALSE(sync->stickToBottom());
    add(1);
    update();
    ASSERT_TRUE(sync->isFrozen());
    surface.scrollToEnd();
    sync->boundsDidChange();
    queue.runPending();
    EXPECT_TRUE(sync->stickToBottom());  // the bottom was reached
    liveScrollTo(0);
    EXPECT_TRUE(sync->stickToBottom());
}

TEST_F(RowSyncTest, DeferredWorkDoesNothingOnceTheTableIsGone) {
    add(10);
    update();
    sync->setSurface(nullptr);
    atBottom = false;
    queue.runPending();
    EXPECT_FALSE(atBottom);
    sync->liveScrollDidChange();
    sync.reset();
    queue.runPending();  // holds the controller weakly: nothing runs
}

TEST(RowSyncOverlap, FindsTheRowsThatReappearAtTheStart) {
    const MessageList m = makeMessages(6);
    const MessageList a(m.begin(), m.begin() + 4);  // 0 1 2 3
    struct Case {
        MessageList next;
        std::size_t overlap;
        bool sourceChange;
    };
    const std::vector<Case> cases = {
        {{m[1], m[2], m[3], m[4]}, 3, false},  // slid by one
        {{m[0], m[1], m[2], m[3], m[4]}, 4, false},
        {{m[4], m[5]}, 0, true},   // nothing in common
        {{m[1], m[5]}, 0, false},  // first reappears, last does not: no overlap, no source change
        {{}, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RowSyncController::overlap(a, c.next), c.overlap);
        EXPECT_EQ(RowSyncController::isSourceChange(a, c.next), c.sourceChange);
    }
    EXPECT_FALSE(RowSyncController::isSourceChange({}, a));
}

TEST(MessageRows, FollowingAStreamSharesTheStoreAndAnythingElseCopies) {
    const MessageList m = makeMessages(10);
    const auto slice = [&](int from, int to) { return MessageList(m.begin() + from, m.begin() + to); };
    struct Case {
        const char* what;
        MessageList next;
        bool shares;
    };
    const std::vector<Case> cases = {
        {"appended", slice(0, 7), true},
        {"slid", slice(2, 8), true},
        {"nothing new", slice(0, 5), true},
        {"oldest dropped only", slice(3, 5), true},
        {"a row filtered out", {m[0], m[1], m[3], m[4], m[5]}, false},
        {"cleared, then new rows", slice(6, 9), false},
        {"cleared", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MessageRows shown = makeMessageList(slice(0, 5));
        const MessageRows next = shown.following(c.next);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(next.sharesStoreWith(shown), c.shares);
        EXPECT_EQ(shown, slice(0, 5)) << "the earlier window keeps its rows";
    }
}

TEST(MessageRows, WindowsOfOneStoreStayTrueThroughForksRepeatsAndManySlides) {
    const MessageList m = makeMessages(8);
    const MessageRows a = makeMessageList({m[0], m[1], m[2]});
    const MessageRows b = a.following({m[0], m[1], m[2], m[3]});
    // a no longer ends the store: extending it again must not write over b's row.
    const MessageRows c = a.following({m[1], m[2], m[4]});
    EXPECT_EQ(b, (MessageList{m[0], m[1], m[2], m[3]}));
    EXPECT_EQ(c, (MessageList{m[1], m[2], m[4]}));
    EXPECT_EQ(a, (MessageList{m[0], m[1], m[2]}));
    // The newest row shown comes again later: the rows before it are checked, not assumed.
    const MessageList repeated = {m[2], m[5], m[0], m[1], m[2]};
    EXPECT_EQ(a.following(repeated), repeated);

    // A full history of 100 sliding by 7 for a while: always the history's rows.
    const MessageList pool = makeMessages(3000);
    MessageList history(pool.begin(), pool.begin() + 100);
    MessageRows shown = makeMessageList(history);
    for (std::size_t next = 100; next + 7 <= pool.size(); next += 7) {
        history.erase(history.begin(), history.begin() + 7);
        history.insert(history.end(), pool.begin() + static_cast<long>(next),
                       pool.begin() + static_cast<long>(next) + 7);
        shown = shown.following(history);
        ASSERT_EQ(shown, history) << next;
    }
}

class ScrollLogFile : public ::testing::Test {
protected:
    ScrollLogFile() {
        dir =
            std::filesystem::temp_directory_path() / ("qv-scroll-log-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ScrollLogFile() override { std::filesystem::remove_all(dir); }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir;
};

TEST_F(ScrollLogFile, WritesOneStampedLinePerMessageInAPrivateFile) {
    const auto path = dir / "activity_table_scroll.log";
    ScrollLog log(path.string());
    log.append("boundsDidChange rows=3");
    log.append("updateIsAtBottom atBottom=true");
    const std::string text = read(path);
    const auto second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(0, 1), "[");
    EXPECT_EQ(text.substr(text.find("] ") + 2, second - text.find("] ") - 2), "boundsDidChange rows=3\n");
    EXPECT_EQ(text.substr(text.find("] ", second) + 2), "updateIsAtBottom atBottom=true\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScrollLogFile, NeverWritesThroughALinkAtThePath) {
    const auto target = dir / "victim";
    { std::ofstream(target) << "keep"; }
    const auto path = dir / "activity_table_scroll.log";
    std::filesystem::create_symlink(target, path);
    ScrollLog(path.string()).append("enter frozen");
    EXPECT_EQ(read(target), "keep");
}

TEST(ScrollLogText, NumbersReadBackAndWholeOnesKeepAPoint) {
    EXPECT_EQ(ScrollLog::number(640), "640.0");
    EXPECT_EQ(ScrollLog::number(9000.5), "9000.5");
    EXPECT_EQ(ScrollLog::number(0.1), "0.1");
    EXPECT_EQ(ScrollLog::number(-4), "-4.0");
}

}  // namespace
}  // namespace qv
