/*
 * Exercises Defaults against real files in a temporary folder made anew for each test. Most checks
 * write through one instance and read through a second one or from the raw file, which separates
 * what is in memory from what reached the disk. Outside changes are played by a second instance on
 * the same path, with a virtual-time loop driving the polls. Broken files are put in place before
 * the constructor runs, because that is when the file is read, moved aside and logged.
 */
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/log/SystemLog.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// dir_ is a subfolder that SetUp names but does not create, so a test that needs files there
// beforehand makes it first. Its name is the one the shared instances append to XDG_CONFIG_HOME,
// which lets the last test compare paths with it.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char tmpl[] = "/tmp/qv-defaults-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dir_ = (root_ / "quorvane").string();
    }
    void TearDown() override { fs::remove_all(root_); }
    // A missing file reads as an empty string, not as a failure.
    std::string fileText(const std::string& name = "standard.json") const {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
    std::string dir_;
};

TEST_F(DefaultsTest, TypedGettersAnswerOnlyForTheStoredType) {
    Defaults d(dir_, "standard.json");
    ASSERT_TRUE(d.setInteger("maxMessages", 2000));
    ASSERT_TRUE(d.setString("name", "Studio"));
    ASSERT_TRUE(d.setDouble("ratio", 0.25));
    ASSERT_TRUE(d.setBoolean("flag", true));
    ASSERT_TRUE(d.setStringList("KSWatchedSources", {"A", "B"}));
    ASSERT_TRUE(d.setData("blob", {0, 1, 2, 0xFF, 0x10}));
    ASSERT_TRUE(d.setJsonText("mixed", R"(["a", 1])"));

    EXPECT_EQ(d.integer("maxMessages"), 2000);
    // Reads under the wrong type must come back empty and not converted: neither the fraction 0.25
    // nor the boolean true may pass as an integer.
    EXPECT_EQ(d.integer("name"), std::nullopt);
    EXPECT_EQ(d.integer("ratio"), std::nullopt);
    EXPECT_EQ(d.integer("flag"), std::nullopt);
    EXPECT_EQ(d.string("maxMessages"), std::nullopt);
    EXPECT_EQ(d.string("name"), "Studio");
    EXPECT_EQ(d.doubleValue("maxMessages"), 2000.0);
    EXPECT_EQ(d.doubleValue("name"), std::nullopt);
    EXPECT_EQ(d.boolean("maxMessages"), std::nullopt);
    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_EQ(d.stringList("KSWatchedSources"), (std::vector<std::string>{"A", "B"}));
    // The list holds "a" and the number 1, so it is refused as a whole.
    EXPECT_EQ(d.stringList("mixed"), std::nullopt);
    EXPECT_EQ(d.stringList("name"), std::nullopt);
    EXPECT_EQ(d.data("blob"), (std::vector<std::uint8_t>{0, 1, 2, 0xFF, 0x10}));
    EXPECT_EQ(d.data("name"), std::nullopt);
    EXPECT_EQ(d.jsonText("mixed"), R"(["a",1])");
    // The text breaks off inside the array. Parsing fails before anything is stored, so the
    // earlier value must survive.
    EXPECT_FALSE(d.setJsonText("mixed", "[1,"));
    EXPECT_EQ(d.jsonText("mixed"), R"(["a",1])");

    // What another instance reads back from the file is the same.
    Defaults again(dir_, "standard.json");
    EXPECT_EQ(again.data("blob"), d.data("blob"));
    EXPECT_EQ(again.integer("maxMessages"), 2000);
    // Only `again` is asked after this. The first instance keeps its own copy in memory and would
    // still answer 2000 until it rereads the file.
    ASSERT_TRUE(again.remove("maxMessages"));
    EXPECT_EQ(again.integer("maxMessages"), std::nullopt);
}

TEST_F(DefaultsTest, RegisteredDefaultsAnswerOnlyWhileNothingIsStored) {
    Defaults d(dir_, "standard.json");
    ASSERT_TRUE(d.registerDefaults(R"({"maxMessages": 1000})"));
    // Valid JSON, but an array has no keys to register.
    EXPECT_FALSE(d.registerDefaults("[1]"));
    EXPECT_EQ(d.integer("maxMessages"), 1000);
    EXPECT_FALSE(fs::exists(d.filePath()));
    ASSERT_TRUE(d.setInteger("maxMessages", 50));
    EXPECT_EQ(d.integer("maxMessages"), 50);
    ASSERT_TRUE(d.remove("maxMessages"));
    // The stored 50 is gone, so the registered 1000 shows through again.
    EXPECT_EQ(d.integer("maxMessages"), 1000);
}

TEST_F(DefaultsTest, WritesAreAtomicAndNotifyObserversAfterward) {
    Defaults d(dir_, "standard.json");
    std::vector<std::string> keys;
    auto id = d.addObserver([&](const std::string& key) {
        keys.push_back(key);
        // Reads the file from inside the callback, which proves that the write came before the
        // notification.
        EXPECT_NE(fileText().find("\"virtualPorts\""), std::string::npos);  // already on disk
    });
    ASSERT_TRUE(d.setJsonText("virtualPorts", "[]"));
    d.removeObserver(id);
    // Written after the observer was removed, so "x" must not appear among the keys.
    ASSERT_TRUE(d.setInteger("x", 1));
    EXPECT_EQ(keys, (std::vector<std::string>{"virtualPorts"}));
    // One entry in the folder means that neither write left its temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DefaultsTest, ARewriteByAnotherWriterIsNoticedOnTheWatchingLoop) {
    runtime::VirtualTimeLoop vt;
    Defaults mine(dir_, "group.com.velmorra.quorvane.json");
    ASSERT_TRUE(mine.setInteger("ccNameDisplayMode", 0));
    std::vector<std::string> changes;
    mine.addObserver([&](const std::string& key) { changes.push_back(key); });
    mine.watchExternalChanges(runtime::RunLoop::current(), 1.0);

    // Two seconds at a one-second interval gives the poll time to run on our own write.
    vt.advance(2.0);
    EXPECT_TRUE(changes.empty());  // our own write is not an outside change

    Defaults theirs(dir_, "group.com.velmorra.quorvane.json");  // stands in for the menu-bar helper
    ASSERT_TRUE(theirs.setInteger("ccNameDisplayMode", 2));
    vt.advance(1.0);
    // Exactly one entry: the poll reports the file once, with the empty key, however many settings
    // differ.
    EXPECT_EQ(changes, (std::vector<std::string>{""}));
    EXPECT_EQ(mine.integer("ccNameDisplayMode"), 2);

    // A write of ours after theirs keeps their keys.
    ASSERT_TRUE(theirs.setString("other", "kept"));
    // No poll has run since the other instance wrote "other". storeLocked() notices the new
    // identity and rereads before adding its key; writing from the old copy would lose theirs.
    ASSERT_TRUE(mine.setBoolean("mine", true));
    Defaults reader(dir_, "group.com.velmorra.quorvane.json");
    EXPECT_EQ(reader.string("other"), "kept");
    EXPECT_EQ(reader.boolean("mine"), true);
}

// A file the suite cannot use is never overwritten: it goes aside, whole,
// the suite starts empty and the log names the file and why.
TEST_F(DefaultsTest, AnUnusableFileIsKeptAsideAndTheSuiteStartsEmpty) {
    // `make` puts the broken file at the given path, and `why` is a piece of text the log must
    // contain for it.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;
    };
    const auto text = [](std::string bytes) {
        // Captures the bytes by value, because the returned function runs long after text() has
        // ended.
        return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary) << bytes; };
    };
    std::string random(4096, '\0');
    // A fixed formula, so every run sees the same bytes. The first two are 13, a carriage return
    // that JSON skips, and 7932 % 251 = 151, which cannot begin a JSON value.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
    const std::vector<Case> cases{
        {"truncated", text(R"({"maxMessages": 5, "lastSavedFileURL": "/home/a/set.quor)"), "corrupt"},
        {"random bytes", text(random), "corrupt"},
        {"wrong type at the top", text(R"(["maxMessages", 5])"), "expected a JSON object"},
        {"100 MB",
         [](const std::string& path) {
             { std::ofstream(path) << R"({"maxMessages": 5, "pad": ")"; }
             // The inner block above has closed the stream, so its text is written before the file
             // grows. 100 << 20 is 104,857,600 bytes, well over the 16 MiB limit.
             fs::resize_file(path, 100u << 20);  // sparse: cheap to make
         },
         "cannot be read"},
        // Stands for a file its owner cannot read: root reads any mode.
        {"unreadable", [](const std::string& path) { fs::create_directories(path + "/x"); }, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string path = dir_ + "/standard.json";
        c.make(path);
        // The "unreadable" case puts a directory at the path, so text and size are compared only
        // for regular files.
        const bool isFile = fs::is_regular_file(path);
        const std::string before = isFile ? fileText() : std::string();
        const auto sizeBefore = isFile ? fs::file_size(path) : 0;

        // Must exist before the instance, whose constructor does the logging.
        LogCapture capture;
        Defaults d(dir_, "standard.json");
        EXPECT_EQ(d.integer("maxMessages"), std::nullopt);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(fs::exists(path + ".bad"));
        if (isFile) {
            EXPECT_EQ(fs::file_size(path + ".bad"), sizeBefore);
            // The 100 MB file is compared by size alone.
            if (sizeBefore < 1'000'000) {
                EXPECT_EQ(fileText("standard.json.bad"), before);
            }
        }
        EXPECT_TRUE(capture.contains(path)) << "the log names the file";
        EXPECT_TRUE(capture.contains(c.why));
        EXPECT_TRUE(capture.contains("kept aside as " + path + ".bad"));

        // Writing starts a new file; the kept one stays as it was.
        EXPECT_FALSE(d.checkForExternalChanges());
        ASSERT_TRUE(d.setInteger("maxMessages", 7));
        // A new instance answers from the file, so this shows that 7 was really written.
        EXPECT_EQ(Defaults(dir_, "standard.json").integer("maxMessages"), 7);
        if (isFile) {
            EXPECT_EQ(fs::file_size(path + ".bad"), sizeBefore);
        }
    }
}

TEST_F(DefaultsTest, ASecondUnusableFileIsKeptBesideTheFirst) {
    // Each stream below sits in its own block and is closed before the next instance reads the
    // file.
    fs::create_directories(dir_);
    const std::string path = dir_ + "/standard.json";
    { std::ofstream(path) << "first {"; }
    { Defaults d(dir_, "standard.json"); }
    { std::ofstream(path) << "second {"; }
    { Defaults d(dir_, "standard.json"); }
    // The second file must take the next free name; renaming it to ".bad" again would replace the
    // first.
    EXPECT_EQ(fileText("standard.json.bad"), "first {");
    EXPECT_EQ(fileText("standard.json.bad.1"), "second {");
}

// A writer killed half-way leaves its temporary: the next start removes it,
// but not a younger one that may still be filling, nor another file.
TEST_F(DefaultsTest, TemporariesOfKilledWritesAreRemovedAtTheNextStart) {
    fs::create_directories(dir_);
    // Three files that differ in one respect each: the first is old and has a ten-character
    // suffix, the second has the same shape but is new, and the third is old but has another
    // suffix. Only the first meets both conditions for removal.
    const std::string stale = dir_ + "/.standard.json.tmp-abcde12345";
    const std::string young = dir_ + "/.standard.json.tmp-fghij67890";
    const std::string other = dir_ + "/.standard.json.tmp-keep";
    for (const auto& path : {stale, young, other}) std::ofstream(path) << "{";
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // Set after the files are closed, since writing to them would renew the time.
    fs::last_write_time(stale, old);
    fs::last_write_time(other, old);
    Defaults d(dir_, "standard.json");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(other));
}

// Writes that fail are told once, and once more when one works again.
TEST_F(DefaultsTest, TheWriteStateHandlerHearsOfEachChangeOnce) {
    fs::create_directories(dir_);
    Defaults d(dir_, "standard.json");
    std::vector<std::optional<std::string>> heard;
    d.setWriteStateHandler([&heard](const std::optional<std::string>& failure) { heard.push_back(failure); });
    ASSERT_TRUE(d.setInteger("a", 1));
    // A file where the folder belongs.
    fs::remove_all(dir_);
    // With a plain file at the folder's path the directory cannot be created, so both writes below
    // fail before they reach the settings file.
    std::ofstream(dir_) << "not a folder";
    EXPECT_FALSE(d.setInteger("a", 2).ok());
    EXPECT_FALSE(d.setInteger("a", 3).ok());
    // Two failures in a row give one call, and the successful write before them gave none, because
    // an instance starts out as not failing.
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_TRUE(heard[0]);
    EXPECT_NE(heard[0]->find(dir_), std::string::npos) << *heard[0];
    // With the obstacle gone the next write creates the folder again. Storing 4 reports the
    // recovery with an empty value; storing 5 changes nothing and stays silent.
    fs::remove(dir_);
    EXPECT_TRUE(d.setInteger("a", 4).ok());
    EXPECT_TRUE(d.setInteger("a", 5).ok());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(heard[1]);
}

TEST_F(DefaultsTest, AValueNestedTooDeepIsLeftOutAndTheRestOfTheSuiteKept) {
    // 100,000 nested arrays against a limit of 256 levels. The member stands between two ordinary
    // ones, so keeping both shows that reading goes on after the refused value.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    fs::create_directories(dir_);
    { std::ofstream(dir_ + "/standard.json") << R"({"maxMessages": 5, "deep": )" << deep << R"(, "name": "kept"})"; }
    LogCapture capture;
    Defaults d(dir_, "standard.json");
    EXPECT_EQ(d.integer("maxMessages"), 5);
    EXPECT_EQ(d.string("name"), "kept");
    EXPECT_FALSE(d.contains("deep"));
    EXPECT_TRUE(capture.contains("\"deep\" is nested deeper than 256 levels"));
    // Writing dumps the suite: it must hold nothing too deep to dump.
    ASSERT_TRUE(d.setBoolean("written", true));
    // Reads back what the write dumped, to show that the surviving settings went into the new file
    // together with the added one.
    Defaults reread(dir_, "standard.json");
    EXPECT_EQ(reread.integer("maxMessages"), 5);
    EXPECT_EQ(reread.boolean("written"), true);

    // Loading a file drops just the deep member, but a value handed in through the API is refused
    // as a whole and reported to the caller.
    const auto refused = d.setJsonText("deep", deep);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("nested deeper"), std::string::npos);
    EXPECT_FALSE(d.registerDefaults(R"({"deep": )" + deep + "}").ok());
    EXPECT_FALSE(d.contains("deep"));
    EXPECT_EQ(Defaults(dir_, "standard.json").string("name"), "kept");
}

TEST_F(DefaultsTest, SharedInstancesLiveInTheConfigFolderAndRefuseUnsafeSuiteNames) {
    // Set before the first use of the shared instances: each is kept for the rest of the process
    // with the folder found at that moment.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", root_.c_str(), 1), 0);
    auto standard = Defaults::standard();
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->filePath(), dir_ + "/standard.json");
    // Compares pointers: a second request must return the same object, not another one over the
    // same file.
    EXPECT_EQ(Defaults::standard(), standard);
    auto group = Defaults::suite("group.com.velmorra.quorvane");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->filePath(), dir_ + "/group.com.velmorra.quorvane.json");
    EXPECT_EQ(Defaults::suite("group.com.velmorra.quorvane"), group);
    // The empty name fails the length test, "a/b" fails on its slash, and the other three are
    // refused for their leading dot.
    for (const char* bad : {"", "../evil", "a/b", ".hidden", ".."}) EXPECT_EQ(Defaults::suite(bad), nullptr) << bad;
}

}  // namespace
}  // namespace qv
