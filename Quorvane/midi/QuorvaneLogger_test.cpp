/*
 * Runs the logger against real files in a new temporary folder per test and checks what is left on
 * disk. The cases cover the header text and file mode, the clock values it is built from, and
 * paths already taken by a link, a folder or another user's file, where the logger must end
 * without a handle and leave the entry as it was.
 */
#include "Quorvane/midi/QuorvaneLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock/HostClock.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class QuorvaneLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/qv-logger-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "quorvane_debug.log").string();
    }
    void TearDown() override {
        // One test takes write permission away from the folder; remove_all could not empty it
        // without this.
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(QuorvaneLoggerTest, EachLaunchLeavesOnlyItsOwnHeaderLine) {
    clock::TestClock clock(1'000'000'000ULL, 1'700'000'000.0);  // 2023-11-14 22:13:20 UTC
    { QuorvaneLogger first(path_); }
    // 61 seconds after the first launch, so 22:13:20 becomes 22:14:21 and a header left by the
    // first logger would show.
    clock.setWallClock(1'700'000'061.0);
    QuorvaneLogger second(path_);
    ASSERT_TRUE(second.hasFileHandle());
    // This text must not appear in the file read next.
    second.log("[Config] Failed to load init template: nope");
    EXPECT_EQ(read(path_), "=== Quorvane MIDI Debug Log \u2014 2023-11-14 22:14:21 +0000 ===\n");
    EXPECT_FALSE(second.verbosePacketLogging());
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(QuorvaneLoggerTest, HeaderTimeIsUtcAndSurvivesAbsurdClocks) {
    EXPECT_EQ(QuorvaneLogger::headerLine(0.5), "=== Quorvane MIDI Debug Log \u2014 1970-01-01 00:00:00 +0000 ===\n");
    // 1e300 is finite but beyond the accepted range, so only the frame of the line is checked.
    const std::string absurd = QuorvaneLogger::headerLine(1e300);
    EXPECT_EQ(absurd.rfind("=== Quorvane MIDI Debug Log", 0), 0u);
    EXPECT_TRUE(absurd.ends_with(" ===\n"));
}

TEST_F(QuorvaneLoggerTest, APlantedSymlinkIsNeitherFollowedNorRemoved) {
    const fs::path target = dir_ / "victim";
    { std::ofstream(target) << "precious"; }
    fs::create_symlink(target, path_);
    QuorvaneLogger logger(path_);
    EXPECT_FALSE(logger.hasFileHandle());
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(read(target), "precious");
}

TEST_F(QuorvaneLoggerTest, ADanglingSymlinkDoesNotCreateItsTarget) {
    const fs::path target = dir_ / "created-through-link";
    // Opening with plain creation would follow the link and make the missing target.
    fs::create_symlink(target, path_);
    QuorvaneLogger logger(path_);
    EXPECT_FALSE(logger.hasFileHandle());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(QuorvaneLoggerTest, OtherEntriesAtThePathAreLeftAloneAndNoHandleIsKept) {
    fs::create_directory(path_);
    QuorvaneLogger onDirectory(path_);
    EXPECT_FALSE(onDirectory.hasFileHandle());
    EXPECT_TRUE(fs::is_directory(path_));
    fs::remove(path_);

    // Root ignores permission bits, so the unwritable-folder case works only for other users.
    if (::geteuid() == 0) {  // only root can plant a file of another user
        { std::ofstream(path_) << "theirs"; }
        ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
        QuorvaneLogger onForeign(path_);
        EXPECT_FALSE(onForeign.hasFileHandle());
        EXPECT_EQ(read(path_), "theirs");
    } else {  // an unwritable folder: start-up goes on without a log
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        QuorvaneLogger unwritable(path_);
        EXPECT_FALSE(unwritable.hasFileHandle());
        unwritable.log("[AUV3] loading name=x");
    }
}

}  // namespace
}  // namespace qv
