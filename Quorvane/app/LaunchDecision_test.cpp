/*
 * Checks version parsing, the choice of the start-up window, its delayed showing and the device
 * identity. The pure functions are tested with tables; the rest uses a Defaults in a temporary
 * directory and a virtual scheduler, so the half second passes without waiting.
 */
#include "Quorvane/app/LaunchDecision.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "platform/defaults/Defaults.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv::app {
namespace {

TEST(DottedVersion, ParsesTrimsDropsTrailingZerosAndRefusesMalformedText) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(parseDottedVersion("1.0"), V{1});
    EXPECT_EQ(parseDottedVersion(" 0.9.5\n"), (V{0, 9, 5}));
    EXPECT_EQ(parseDottedVersion("2.0.0"), V{2});
    EXPECT_EQ(parseDottedVersion("0"), V{0});
    // Covers empty text, empty pieces at the start, middle and end, foreign characters, and a
    // number too large for 64 bits.
    for (const char* bad : {"", "  ", "1..2", "1.2b3", ".1", "1.", "-1", "1.99999999999999999999"})
        EXPECT_EQ(parseDottedVersion(bad), std::nullopt) << bad;
    EXPECT_EQ(compareVersions({1, 4}, {1, 4, 0}), 0);
    EXPECT_LT(compareVersions({0, 9, 5}, {1}), 0);
    // 10 is greater than 9 as a number, though it would sort first as text.
    EXPECT_GT(compareVersions({1, 10}, {1, 9, 9}), 0);
}

TEST(LaunchDecision, ChoosesTheWindowFromThePreviousVersionAndTheFlags) {
    struct Case {
        const char* name;
        LaunchDecisionInputs in;
        LaunchWindow expected;
    };
    // The braces fill LaunchDecisionInputs by position: running version, last known version,
    // What's New seen, What's New argument, welcome argument, welcome seen. Reordering the flags
    // in the struct would still compile but change what the rows mean.
    const Case cases[] = {
        {"first launch", {"1.4", "", false, false, false, false}, LaunchWindow::welcome},
        {"upgrade 1.3 to 1.4", {"1.4", "1.3", false, false, false, true}, LaunchWindow::whatsNew},
        {"upgrade already seen", {"1.4", "1.3", true, false, false, true}, LaunchWindow::none},
        {"same version, flag absent", {"1.4", "1.4", false, false, false, true}, LaunchWindow::none},
        {"0.9.5 with both flags", {"1.4", "0.9.5", false, true, true, false}, LaunchWindow::none},
        {"running 1.0 from 0.5", {"1.0", "0.5", false, false, false, true}, LaunchWindow::none},
        {"running 1.0 from 1.2", {"1.0", "1.2", false, false, false, true}, LaunchWindow::none},
        {"running 1.0, --show-whats-new", {"1.0", "1.2", true, true, false, true}, LaunchWindow::whatsNew},
        {"--show-welcome", {"1.4", "1.4", false, false, true, true}, LaunchWindow::welcome},
        {"welcome not yet seen", {"1.4", "1.4", false, false, false, false}, LaunchWindow::welcome},
        {"welcome before What's New", {"1.4", "1.3", false, true, true, true}, LaunchWindow::welcome},
        {"unparsable previous version", {"1.4", "1.2b3", false, false, false, true}, LaunchWindow::whatsNew},
    };
    for (const auto& c : cases) EXPECT_EQ(decideLaunchWindow(c.in), c.expected) << c.name;
}

class LaunchDefaultsTest : public ::testing::Test {
protected:
    LaunchDefaultsTest() {
        // mkdtemp writes the final name into this text, so it must be a writable array; each test
        // gets a fresh directory.
        char templ[] = "/tmp/qv-launch-XXXXXX";
        dir = ::mkdtemp(templ);
        defaults = std::make_shared<Defaults>(dir, "standard.json");
    }
    ~LaunchDefaultsTest() override { std::filesystem::remove_all(dir); }
    std::string dir;
    std::shared_ptr<Defaults> defaults;
    ui::VirtualScheduler scheduler;
};

// The three rounds share one Defaults, so each starts from the flags the previous one left.
TEST_F(LaunchDefaultsTest, TheDueWindowShowsHalfASecondLaterAndSetsItsFlag) {
    int welcomes = 0;
    int whatsNews = 0;
    const LaunchWindowPresenter presenter{[&] { ++welcomes; }, [&] { ++whatsNews; }};

    auto in = readLaunchDecisionInputs(*defaults, "1.4", {"quorvane"});
    EXPECT_EQ(scheduleLaunchWindow(in, scheduler, defaults, presenter), LaunchWindow::welcome);
    scheduler.advance(0.49);
    EXPECT_EQ(welcomes, 0);
    // Brings the clock to the full 0.5 seconds, when the window becomes due.
    scheduler.advance(0.01);
    EXPECT_EQ(welcomes, 1);
    EXPECT_EQ(defaults->boolean(kWelcomeSeenKey), true);
    EXPECT_EQ(whatsNews, 0);

    (void)defaults->setString(kLastKnownVersionKey, "1.3");
    in = readLaunchDecisionInputs(*defaults, "1.4", {"quorvane", "--show-whats-new-not-quite"});
    EXPECT_FALSE(in.showWhatsNewArgument);  // a flag matches a whole argument
    // The first round set the welcome flag, so the step from 1.3 to 1.4 now decides.
    EXPECT_EQ(scheduleLaunchWindow(in, scheduler, defaults, presenter), LaunchWindow::whatsNew);
    scheduler.advance(0.5);
    EXPECT_EQ(whatsNews, 1);
    EXPECT_EQ(defaults->boolean(whatsNewSeenKey("1.4")), true);

    // A window that does not exist yet is not marked as seen.
    (void)defaults->remove(kWelcomeSeenKey);
    in = readLaunchDecisionInputs(*defaults, "1.4", {"quorvane"});
    EXPECT_EQ(scheduleLaunchWindow(in, scheduler, defaults, {}), LaunchWindow::welcome);
    // Well past the delay, so the callback has run and returned before writing; the flag is
    // absent, not false.
    scheduler.advance(1);
    EXPECT_EQ(defaults->boolean(kWelcomeSeenKey), std::nullopt);
}

TEST_F(LaunchDefaultsTest, TheDeviceIDIs32LowerCaseHexDigitsKeptAcrossLaunches) {
    const std::string id = globalDeviceID(*defaults);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(globalDeviceID(*defaults), id);
    // A second Defaults on the same file knows only what was written to disk, so this shows that
    // the identity was stored and not merely held in memory.
    Defaults nextLaunch(dir, "standard.json");
    EXPECT_EQ(globalDeviceID(nextLaunch), id);
}

}  // namespace
}  // namespace qv::app
