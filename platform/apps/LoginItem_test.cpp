/*
 * Tests LoginItem on a real file system, inside a temporary config folder that the fixture makes
 * before each test and deletes afterwards. The tests either let the item write its own entry or
 * plant one by hand, then check isEnabled() and what is on disk. Escaping of the Exec argument is
 * checked separately from a table and needs no folder.
 */
#include "platform/apps/LoginItem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qv::apps {
namespace {

namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array.
        char templ[] = "/tmp/qv-login-XXXXXX";
        ASSERT_TRUE(::mkdtemp(templ));
        home = templ;
    }
    void TearDown() override { fs::remove_all(home); }
    // Creates the folder first because a planted entry may come before any registerItem(); a
    // second call truncates the earlier text.
    void write(const std::string& text) {
        fs::create_directories(home + "/autostart");
        std::ofstream(home + "/autostart/kestrul.desktop") << text;
    }
};

TEST_F(LoginItemTest, RegisterWritesAnEnabledEntryAndUnregisterRemovesIt) {
    LoginItem item(home, "kestrul", "Kestrul", "/opt/My Apps/kestrul");
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(item.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/kestrul\"\n"), std::string::npos) << text;
    ASSERT_TRUE(item.unregisterItem());
    EXPECT_FALSE(fs::exists(item.path()));
    EXPECT_TRUE(item.unregisterItem());  // already gone
}

TEST_F(LoginItemTest, HiddenEntriesAndNonRegularFilesAreNotEnabled) {
    LoginItem item(home, "kestrul", "Kestrul", "/bin/kestrul");
    write("[Desktop Entry]\nType=Application\nHidden = true\nExec=/bin/kestrul\n");
    EXPECT_FALSE(item.isEnabled());
    // Hidden=true under [Other] must not count: only the [Desktop Entry] group decides.
    write("[Desktop Entry]\nHidden=false\nExec=/bin/kestrul\n[Other]\nHidden=true\n");
    EXPECT_TRUE(item.isEnabled());
    fs::remove(item.path());
    fs::create_directory(item.path());
    EXPECT_FALSE(item.isEnabled());
    fs::remove(item.path());
    std::ofstream(home + "/elsewhere.desktop") << "[Desktop Entry]\nExec=x\n";
    // The link's target would pass as an entry by itself, so only the link makes this one not
    // enabled.
    fs::create_symlink(home + "/elsewhere.desktop", item.path());
    EXPECT_FALSE(item.isEnabled());
    // Registering replaces the link by a file of our own.
    ASSERT_TRUE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    // symlink_status does not follow links; plain status would also accept a link to a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(item.path())));
}

TEST(LoginItemExec, ArgumentsAreQuotedAndEscapedAsDesktopEntriesNeed) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/kestrul", "/usr/bin/kestrul"},
        {"/a b/k", "\"/a b/k\""},
        {"/a$b", "\"/a\\\\$b\""},  // \$ inside quotes, then the backslash doubled
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},  // four backslashes for one
        {"/100%/k", "/100%%/k"},
        {"/x`y", "\"/x\\\\`y\""},
        {"", "\"\""},
    };
    for (const auto& [in, out] : cases) {
        auto r = LoginItem::execArgument(in);
        ASSERT_TRUE(r) << in;
        EXPECT_EQ(*r, out) << in;
    }
    // A newline would let the path add a line of its own, here Hidden=true, to the entry.
    EXPECT_FALSE(LoginItem::execArgument("/a\nHidden=true"));
    LoginItem bad("/tmp/nowhere-qv", "k", "K", "/a\nb");
    EXPECT_FALSE(bad.registerItem());
}

}  // namespace
}  // namespace qv::apps
