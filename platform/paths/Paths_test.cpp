/*
 * Runs the path and file functions against a real temporary folder, one per test, and checks
 * results on disk through stat as well as the returned values. The folder tests steer the lookups
 * by setting environment variables for the whole process, so each sets the ones it depends on. The
 * file tests put fifos, symlinks and directories where a regular file is expected, to pin down
 * which entries are refused.
 */
#include "platform/paths/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::paths {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(PathsTest, FoldersFollowTheXdgVariablesAndIgnoreRelativeOnes) {
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir_.c_str(), 1), 0);
    // Not absolute, so it is ignored and configDirectory() falls back to HOME.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "relative/dir", 1), 0);
    ASSERT_EQ(::setenv("HOME", "/home/someone", 1), 0);
    EXPECT_EQ(applicationSupportDirectory(), dir_.string() + "/Quorvane");
    EXPECT_EQ(configDirectory(), "/home/someone/.config/quorvane");
}

TEST_F(PathsTest, UserLogFilesLieInTheUsersOwnStateFolder) {
    ASSERT_EQ(::setenv("XDG_STATE_HOME", dir_.c_str(), 1), 0);
    EXPECT_EQ(userLogFile("scroll.log"), dir_.string() + "/Quorvane/logs/scroll.log");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "Quorvane/logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A state folder that cannot be made gives no path, so the log stays off.
    { std::ofstream(at("blocked")) << "x"; }
    // The base is now a regular file. createDirectories() climbs from "blocked/Quorvane/logs" to
    // "blocked", finds no directory there, and the failure travels back to an empty path.
    ASSERT_EQ(::setenv("XDG_STATE_HOME", at("blocked").c_str(), 1), 0);
    EXPECT_EQ(userLogFile("scroll.log"), "");
}

TEST_F(PathsTest, CreateDirectoriesMakesMissingFoldersPrivate) {
    const std::string deep = at("a/b/c");
    ASSERT_TRUE(createDirectories(deep));
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(createDirectories(deep));  // existing is fine
    { std::ofstream(at("file")) << "x"; }
    // Existing is not enough: the entry must be a directory.
    EXPECT_FALSE(createDirectories(at("file")));
}

TEST_F(PathsTest, ReadFileTakesOnlyBoundedRegularFiles) {
    { std::ofstream(at("ten")) << "0123456789"; }
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    auto ok = readFile(at("ten"), 10);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 10u);
    // The limit is inclusive: ten bytes pass with 10 above and fail with 9 here.
    EXPECT_FALSE(readFile(at("ten"), 9));
    EXPECT_FALSE(readFile(dir_.string()));
    // The fifo has no writer, so a blocking open would hang the test instead of failing.
    EXPECT_FALSE(readFile(at("fifo")));
    EXPECT_FALSE(readFile(at("missing")));
}

TEST_F(PathsTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
    { std::ofstream(at("f")) << "old"; }
    ASSERT_TRUE(writeFileAtomically(at("f"), std::string("new content"), 0600));
    EXPECT_EQ(readFile(at("f"))->size(), 11u);
    struct stat st {};
    ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The only entry left is "f" itself, so the temporary was renamed and not copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    // The temporary belongs in the missing folder, so creating it fails on the first attempt.
    EXPECT_FALSE(writeFileAtomically(at("missing/f"), std::string("x")));
}

TEST_F(PathsTest, CreateFreshNoFollowReplacesOnlyOurOwnRegularFile) {
    { std::ofstream(at("target")) << "keep"; }
    fs::create_symlink(at("target"), at("link"));
    // A check that followed links would take this path for a free one.
    fs::create_symlink(at("nowhere"), at("dangling"));
    fs::create_directory(at("dir"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    { std::ofstream(at("ours")) << "stale"; }

    struct Case {
        const char* name;
        bool succeeds;
    };
    for (const Case c : {Case{"absent", true}, Case{"ours", true}, Case{"link", false}, Case{"dangling", false},
                         Case{"dir", false}, Case{"fifo", false}}) {
        auto fd = createFreshNoFollow(at(c.name), 0600);
        EXPECT_EQ(fd.ok(), c.succeeds) << c.name;
        if (fd.ok()) {
            struct stat st {};
            ASSERT_EQ(::fstat(fd->get(), &st), 0);
            // Empty even for "ours", which held "stale": the file is new, not reopened.
            EXPECT_EQ(st.st_size, 0) << c.name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        }
    }
    EXPECT_TRUE(fs::is_symlink(at("link")));
    // Nothing was created through the dangling link, and below, the linked file still has its four
    // bytes.
    EXPECT_FALSE(fs::exists(at("nowhere")));
    EXPECT_EQ(readFile(at("target"))->size(), 4u);
}

}  // namespace
}  // namespace qv::paths
