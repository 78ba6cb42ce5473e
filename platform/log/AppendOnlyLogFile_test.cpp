/*
 * Checks AppendOnlyLogFile against real files, links and pipes in a temporary folder made for each
 * test and removed after it. The cases cover creation and reopening, the one writer per path,
 * paths that must be refused, the move to ".1" at the cap, and several threads writing at once.
 * Because a writer opens its file on the first append, the tests append before they ask
 * isDisabled() or read the file. Small caps passed to the constructor bring the move about within
 * a few lines.
 */
#include "platform/log/AppendOnlyLogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AppendOnlyLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/qv-applog-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_F(AppendOnlyLogFileTest, CreatesAPrivateFileAndKeepsWhatWasThere) {
    const std::string path = dir + "/new.log";
    {
        // The scope ends the first writer before the second opens the same path, so "one" survives
        // only if opening keeps the old content.
        AppendOnlyLogFile log(path);
        log.append("one\n");
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AppendOnlyLogFile again(path);
    again.append("two\n");
    // An empty append must neither add bytes nor disable the log.
    again.append("");
    EXPECT_EQ(readFile(path), "one\ntwo\n");
    EXPECT_FALSE(again.isDisabled());
}

TEST_F(AppendOnlyLogFileTest, OneSharedWriterPerPath) {
    EXPECT_EQ(AppendOnlyLogFile::shared(dir + "/a.log"), AppendOnlyLogFile::shared(dir + "/a.log"));
    // Both temporaries live until the comparison ends, so two different writers cannot happen to
    // share an address.
    EXPECT_NE(AppendOnlyLogFile::shared(dir + "/a.log"), AppendOnlyLogFile::shared(dir + "/b.log"));
}

TEST_F(AppendOnlyLogFileTest, ALinkAFifoOrAFileOfAnotherUserDisablesTheLogForGood) {
    const std::string target = dir + "/victim";
    { std::ofstream(target) << "precious\n"; }
    const std::string link = dir + "/link.log";
    fs::create_symlink(target, link);
    AppendOnlyLogFile viaLink(link);
    viaLink.append("injected\n");
    EXPECT_TRUE(viaLink.isDisabled());
    // Not retried even once the link is gone.
    fs::remove(link);
    viaLink.append("later\n");
    // The failed open is remembered: a retry would have created a plain file here, now that the
    // link is gone.
    EXPECT_FALSE(fs::exists(link));
    EXPECT_EQ(readFile(target), "precious\n");

    const std::string fifo = dir + "/fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AppendOnlyLogFile viaFifo(fifo);
    viaFifo.append("never\n");  // must not hang waiting for a reader
    EXPECT_TRUE(viaFifo.isDisabled());

    // A folder belongs to this user and is no link, so only the regular-file rule can refuse it.
    AppendOnlyLogFile onFolder(dir);
    onFolder.append("x\n");
    EXPECT_TRUE(onFolder.isDisabled());

    // Under any other user this part is passed over, and a passing run there says nothing about
    // ownership.
    if (::geteuid() == 0) {  // only root can plant a file owned by someone else
        const std::string foreign = dir + "/foreign.log";
        { std::ofstream(foreign) << "theirs\n"; }
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        AppendOnlyLogFile viaForeign(foreign);
        viaForeign.append("mine\n");
        EXPECT_TRUE(viaForeign.isDisabled());
        EXPECT_EQ(readFile(foreign), "theirs\n");
    }
}

TEST_F(AppendOnlyLogFileTest, AFullFileMovesToDotOneOnceAndAFreshFileBegins) {
    const std::string path = dir + "/grow.log";
    // Each short line is 5 bytes. Two make 10, which equals the cap and stays; a third would make
    // 15, so the file moves first and the third line starts the new one.
    AppendOnlyLogFile log(path, 10);
    log.append("aaaa\n");
    log.append("bbbb\n");  // exactly 10 bytes: still fits
    EXPECT_FALSE(fs::exists(path + ".1"));
    log.append("cccc\n");
    EXPECT_EQ(readFile(path + ".1"), "aaaa\nbbbb\n");
    EXPECT_EQ(readFile(path), "cccc\n");
    log.append("dddd\n");
    log.append("eeee\n");  // the older ".1" is replaced: one generation only
    EXPECT_EQ(readFile(path + ".1"), "cccc\ndddd\n");
    EXPECT_EQ(readFile(path), "eeee\n");
    // A line longer than the cap still lands whole, in a file of its own.
    log.append("a line longer than ten\n");
    // The file held 5 bytes, so this line of 23 moved it aside first. The cap decides when to move
    // and never cuts a line.
    EXPECT_EQ(readFile(path), "a line longer than ten\n");
}

TEST_F(AppendOnlyLogFileTest, ALinkPlantedAtDotOneIsReplacedNotFollowed) {
    const std::string path = dir + "/grow.log";
    const std::string target = dir + "/victim";
    { std::ofstream(target) << "precious\n"; }
    fs::create_symlink(target, path + ".1");
    // One 5-byte line fits under 6; the second would make 10 and forces the move onto the planted
    // link.
    AppendOnlyLogFile log(path, 6);
    log.append("aaaa\n");
    log.append("bbbb\n");
    EXPECT_FALSE(fs::is_symlink(path + ".1"));
    EXPECT_EQ(readFile(path + ".1"), "aaaa\n");
    EXPECT_EQ(readFile(target), "precious\n");
}

TEST_F(AppendOnlyLogFileTest, LinesOfManyThreadsAndTwoWritersNeverInterleave) {
    const std::string path = dir + "/shared.log";
    auto shared = AppendOnlyLogFile::shared(path);
    // It has its own mutex and descriptor, so between the two writers only the single O_APPEND
    // write keeps lines whole.
    AppendOnlyLogFile second(path);  // as another process would hold it
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            AppendOnlyLogFile& writer = t % 2 ? second : *shared;
            // The length depends on the thread: 40 x's for thread 0, 43 for thread 3. A line mixed
            // from two threads then fails to match its own digit.
            const std::string line = "[" + std::to_string(t) + "] " + std::string(40 + t, 'x') + "\n";
            for (int i = 0; i < kLines; ++i) writer.append(line);
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream in(readFile(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Makes sure that line[1], the thread's digit, can be read.
        ASSERT_GE(line.size(), 4u);
        const int t = line[1] - '0';
        ASSERT_EQ(line, "[" + std::to_string(t) + "] " + std::string(40 + t, 'x'));
        ++count;
    }
    // 4 threads times 500 lines is 2000; the loop above would not notice a line that was lost
    // whole.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace qv
