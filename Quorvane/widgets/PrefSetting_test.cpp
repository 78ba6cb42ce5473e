/*
 * Tests PrefSetting on the fixture's stores, then the table of sections. The setting tests collect
 * what a subscriber hears in a vector, so both missing and surplus notices show up as a
 * difference. The threaded test turns the main run loop by hand to let a notice through.
 */
#include "Quorvane/widgets/PrefSetting.h"

#include <gtest/gtest.h>

#include <thread>

#include "Quorvane/widgets/PrefSection.h"
#include "Quorvane/widgets/testing/PrefsTestSupport.h"
#include "platform/base/testing/Eventually.h"
#include "platform/runtime/RunLoop.h"

namespace qv::widgets {
namespace {

struct PrefSettingTest : testing::PrefsFixture {};

TEST_F(PrefSettingTest, ReadsTheAbsentValueForAMissingOrMistypedKeyAndHearsRealChangesOnly) {
    // Text under a key that is read as an integer, so the setting falls back to 1000.
    ASSERT_TRUE(standard->setString("maxMessages", "many"));
    PrefSetting<std::int64_t> max(standard, "maxMessages", 1000);
    std::vector<std::int64_t> heard;
    const auto subscription = max.subscribe([&](std::int64_t v) { heard.push_back(v); });
    EXPECT_EQ(max.value(), 1000);
    ASSERT_TRUE(standard->setInteger("maxMessages", 1000));  // reads as before: silent
    max.set(200);
    max.set(200);
    ASSERT_TRUE(standard->setInteger("other", 5));
    ASSERT_TRUE(standard->remove("maxMessages"));
    // The readings after each step are 1000, 200, 200, 200 and 1000, starting from 1000; two of
    // them differ from the one before. Removing the key is heard as a return to the absent value.
    EXPECT_EQ(heard, (std::vector<std::int64_t>{200, 1000}));
    EXPECT_FALSE(standard->contains("maxMessages"));
}

TEST_F(PrefSettingTest, AWriteOnAnotherThreadIsHeardOnTheMainThread) {
    PrefSetting<bool> flag(shared, "KSGlobalPillsMode", true);
    std::vector<bool> heard;
    bool onMain = true;
    const auto subscription = flag.subscribe([&](bool v) {
        heard.push_back(v);
        // Once false it stays false, so a single notice on the wrong thread fails the test.
        onMain = onMain && runtime::RunLoop::isMainThread();
    });
    std::thread writer([this] { (void)shared->setBoolean("KSGlobalPillsMode", false); });
    // The write is over after the join, but the main loop has not been turned yet.
    writer.join();
    EXPECT_TRUE(heard.empty());  // not on the writer's thread
    ASSERT_TRUE(test_support::eventually([&] {
        // The refresh waits in the main loop's queue, so the polling itself has to run what is
        // due.
        runtime::RunLoop::main()->performDue();
        return !heard.empty();
    }));
    EXPECT_EQ(heard, std::vector<bool>{false});
    EXPECT_TRUE(onMain);
}

TEST(PrefSectionTest, TheSidebarOrderWithTitlesSymbolsAndTints) {
    std::vector<std::string_view> titles, symbols;
    for (const auto s : allPrefSections()) {
        titles.push_back(title(s));
        symbols.push_back(symbolName(s));
    }
    EXPECT_EQ(titles, (std::vector<std::string_view>{"General", "Layout", "Display", "Menu Bar"}));
    EXPECT_EQ(symbols, (std::vector<std::string_view>{"gearshape.fill", "rectangle.3.group.fill", "paintpalette.fill",
                                                      "menubar.rectangle"}));
    EXPECT_EQ(tint(PrefSection::display), ui::Color::rgb(0.9, 0.25, 0.5));
}

}  // namespace
}  // namespace qv::widgets
