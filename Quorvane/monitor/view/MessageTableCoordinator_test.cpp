/*
 * Checks the table coordinator without Qt: a recording surface stands in for the table, beside a
 * virtual scheduler, a memory pasteboard and a temporary defaults folder. The fixture also plays
 * the host: its members hold the rows, the selection and the naming mode, value() packs them for
 * an update, and the selection binding writes back into them. A test changes a member, calls
 * update(value()) and compares the surface's recorded calls, or acts as the user and reads what
 * came back.
 */
#include "Quorvane/monitor/view/MessageTableCoordinator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/view/MessageTableColumns.h"
#include "Quorvane/monitor/view/testing/RecordingTableSurface.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

class MessageTableCoordinatorTest : public ::testing::Test {
protected:
    MessageTableCoordinatorTest() {
        // The process id keeps test processes that run side by side out of each other's folder;
        // within one process the tests take turns, and each removes the folder as it ends.
        dir = std::filesystem::temp_directory_path() / ("qv-table-coordinator-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        defaults = std::make_shared<Defaults>(dir.string(), "standard.json");
        MessageTableServices services;
        services.mainQueue = &queue;
        services.pasteboard = &pasteboard;
        services.defaults = defaults;
        services.scrollLog = [](const std::string&) {};
        services.selectedTabState = [this] { return tab; };
        // The rows member is still empty here, so the coordinator starts without rows and the
        // twenty arrive through the update below, as from a host.
        coordinator = std::make_shared<MessageTableCoordinator>(value(), services);
        coordinator->setSurface(&surface);
        surface.rowsSource = [this] { return static_cast<int>(coordinator->messages().size()); };
        surface.onSelect = [this] { coordinator->selectionDidChange(); };
        for (int i = 0; i < 20; ++i) rows.push_back(VoiceMessage::create(1 + i, 0x90, 60, 100));
        rows[0] = VoiceMessage::create(1, 0x90, 0x3C, 0x64);
        rows[1] = VoiceMessage::create(2, 0xC0, 0x05, 0);
        coordinator->update(value());
        // Queued work runs only when asked for; finishing it here keeps it out of the calls a test
        // records later.
        queue.runPending();
    }
    ~MessageTableCoordinatorTest() override { std::filesystem::remove_all(dir); }

    // The rows are copied and the naming mode is read at the call, so a changed member reaches the
    // coordinator only with a new value(). The selection binding reads its member live.
    MessageTableValue value() {
        MessageTableValue v;
        v.messages = makeMessageList(rows);
        v.totalAdded = static_cast<std::int64_t>(rows.size());
        v.selectedMessageIDs = {[this] { return selected; },
                                [this](MessageIDSet s) {
                                    selected = std::move(s);
                                    ++reports;
                                }};
        v.onClear = [this] { ++clears; };
        v.ccNameDisplayMode = ccMode;
        return v;
    }
    // The user selects rows in the table.
    void userSelects(std::vector<int> r) {
        surface.setSelection(std::move(r));
        coordinator->selectionDidChange();
    }

    std::filesystem::path dir;
    std::shared_ptr<Defaults> defaults;
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    testing::RecordingTableSurface surface{300};
    testing::ScopedRecordingAnalytics analytics;
    std::shared_ptr<ActivityTabState> tab = ActivityTabState::create(1000);
    std::shared_ptr<MessageTableCoordinator> coordinator;
    MessageList rows;
    MessageIDSet selected;
    int reports = 0;
    int clears = 0;
    std::int64_t ccMode = 0;
};

TEST_F(MessageTableCoordinatorTest, TheMenuOffersCopiesOnlyForASelection) {
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*coordinator->buildContextMenu()), Lines{"Clear"});
    userSelects({0});
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*coordinator->buildContextMenu()),
              (Lines{"Copy All", "Copy HEX", "---", "Clear"}));
}

TEST_F(MessageTableCoordinatorTest, CopiesTakeOnlyTheSelectedRowsInRowOrder) {
    userSelects({0, 1});
    auto menu = coordinator->buildContextMenu();
    ASSERT_TRUE(menu->perform("Copy HEX"));
    // C0 is a program change, which has one data byte, so the zero given as its second is not
    // printed.
    EXPECT_EQ(pasteboard.string(), "90 3C 64\nC0 05");
    ASSERT_TRUE(menu->perform("Copy All"));
    EXPECT_EQ(pasteboard.string(), messagesTableText({rows[0], rows[1]}));
    // The whole list is compared, so selecting rows and building the menu must record no event of
    // their own.
    EXPECT_EQ(analytics.events(), (std::vector<testing::RecordedUsageEvent>{
                                      {"context_menu_copy_hex", {{"count", "2"}}},
                                      {"context_menu_copy_all", {{"count", "2"}}},
                                  }));
}

TEST_F(MessageTableCoordinatorTest, ClearRunsTheHostsActionAndReportsIt) {
    ASSERT_TRUE(coordinator->buildContextMenu()->perform("Clear"));
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(analytics.events().back().name, "messages_cleared");
    // The menu holds the coordinator weakly.
    auto menu = coordinator->buildContextMenu();
    // The surface's callbacks dereference this pointer, so nothing may trigger them from here on.
    coordinator.reset();
    EXPECT_TRUE(menu->perform("Clear"));
    EXPECT_EQ(clears, 1);
}

TEST_F(MessageTableCoordinatorTest, AUserSelectionReachesTheTabInRowOrder) {
    userSelects({5, 2, 40});  // row 40 does not exist
    EXPECT_EQ(selected, (MessageIDSet{rows[2]->id(), rows[5]->id()}));
    // The id set is ordered by address and cannot show row order; this list can: picked as 5, 2,
    // it holds 2, 5.
    ASSERT_EQ(tab->cachedSelectedMessages().size(), 2u);
    EXPECT_EQ(tab->cachedSelectedMessages()[0], rows[2]);
    EXPECT_EQ(tab->cachedSelectedMessages()[1], rows[5]);
}

TEST_F(MessageTableCoordinatorTest, TheTabsSelectionIsPushedIntoTheTableOnlyWhenItDiffers) {
    // Assigned directly, past the binding's setter, so reports stays 0 unless the coordinator
    // itself writes.
    selected = {rows[3]->id(), rows[4]->id()};
    surface.calls.clear();
    coordinator->update(value());
    EXPECT_EQ(surface.calls, Lines{"select 3 4"});
    EXPECT_EQ(reports, 0);  // pushed under syncingSelection: no report

    // The user's own selection, then the tab echoes it: nothing to do.
    userSelects({7});
    EXPECT_EQ(reports, 1);
    surface.calls.clear();
    coordinator->update(value());
    EXPECT_EQ(surface.calls, Lines{});
    EXPECT_EQ(reports, 1);
}

TEST_F(MessageTableCoordinatorTest, ACCNamingChangeReloadsOnlyTheVisibleRows) {
    ccMode = 2;
    surface.calls.clear();
    coordinator->update(value());
    EXPECT_EQ(surface.calls, Lines{"reload 10 10"});  // 20 rows, 10 in view at the bottom
    EXPECT_EQ(coordinator->lastCCNameMode(), 2);

    rows.clear();
    coordinator->update(value());  // the tab was cleared
    ccMode = 1;
    // Emptied after the update that removed the rows, so only the mode change from 2 to 1 could
    // record a call, and with no row in view it records none.
    surface.calls.clear();
    coordinator->update(value());
    EXPECT_EQ(surface.calls, Lines{});
}

TEST_F(MessageTableCoordinatorTest, ColumnWidthsAreStoredWholeAndReadBackWithinTheirMinimums) {
    coordinator->saveColumnWidths({120, 110, 130, 20, 300, 150});
    // The 20 is raised to the minimum of 30, not replaced by the column's default of 34.
    EXPECT_EQ(coordinator->storedColumnWidths(), (std::vector<double>{120, 110, 130, 30, 300, 150}));  // Ch's minimum
    EXPECT_EQ(json::parse(*defaults->jsonText(kMessageTableColumnWidthsKey))->size(), 6u);

    (void)defaults->setJsonText(kMessageTableColumnWidthsKey,
                                R"({"time": "wide", "source": 10, "data": 500, "raw": null, "other": 3})");
    // Each column is judged alone: text, null or a missing entry gives the default (112, 150, 122
    // and 34), 10 rises to the minimum of 70, 500 is kept, and the unknown key is ignored.
    EXPECT_EQ(coordinator->storedColumnWidths(), (std::vector<double>{112, 70, 122, 34, 500, 150}));
    (void)defaults->setJsonText(kMessageTableColumnWidthsKey, "[1, 2]");
    EXPECT_EQ(restoredColumnWidths(std::string("{not json")), (std::vector<double>{112, 130, 122, 34, 270, 150}));
    // The stored array is valid JSON but names no columns, so it gives the same defaults as
    // unparsable text.
    EXPECT_EQ(coordinator->storedColumnWidths(), (std::vector<double>{112, 130, 122, 34, 270, 150}));
}

}  // namespace
}  // namespace qv
