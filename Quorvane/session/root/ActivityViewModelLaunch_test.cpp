// Reopening at launch, the usage heartbeat and the diagnostic state snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"

namespace qv {
namespace {

using Doc = ModularDocument;
using Json = nlohmann::json;
using midi::EndpointKind;

// The config is JSON text stored as bytes. An empty one leaves configData unset, which differs
// from storing zero bytes.
Doc::NodeSnapshot node(const std::string& toolType, const std::string& name, const std::string& config = {}) {
    Doc::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = toolType;
    n.name = name;
    n.positionX = 400;
    n.sizeWidth = 160;
    n.sizeHeight = 80;
    if (!config.empty()) n.configData = std::vector<std::uint8_t>(config.begin(), config.end());
    return n;
}

// Nodes wired one after the other, in a studio with a tab of its own.
Doc::ModularSnapshot chain(const std::string& name, std::vector<Doc::NodeSnapshot> nodes) {
    Doc::ModularSnapshot s;
    s.id = UUID::random();
    s.name = name;
    // Starting at 1 gives one wire fewer than there are nodes: three nodes, two wires; one node or
    // none, no wire. The IDs must be read before the nodes are moved into the snapshot below.
    for (std::size_t i = 1; i < nodes.size(); ++i)
        s.connections.push_back({UUID::random(), nodes[i - 1].id, nodes[i].id});
    s.nodes = std::move(nodes);
    return s;
}

// Three nodes in the first studio and two in the second, which the counts in the tests build on.
// IDs are random, so two calls give documents that are alike but do not share IDs. The tabs carry
// no titles and show the studio names.
Doc twoStudios() {
    Doc d;
    d.modulars = {chain("First", {node("MidiIn", "In"), node("Transpose", "T"), node("MidiOut", "Out")}),
                  chain("Second", {node("MidiIn", "In 2"), node("MidiOut", "Out 2")})};
    Doc::TabSpec a, b;
    a.kind = b.kind = Doc::TabSpec::Kind::modular;
    a.modularID = d.modulars[0].id;
    b.modularID = d.modulars[1].id;
    d.tabs = std::vector<Doc::TabSpec>{a, b};
    return d;
}

class RootLaunch : public testing::RootSessionFixture {
protected:
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& t : model->tabs()) out.push_back(t->title());
        return out;
    }
    // Goes through the same bytes a caller receives, so a snapshot that is not valid JSON fails
    // here.
    Json snapshot() const {
        const auto bytes = model->makeStateSnapshot();
        EXPECT_TRUE(bytes);
        return Json::parse(std::string(bytes->begin(), bytes->end()));
    }
    // Gives the newest event, so a test can send a second heartbeat and look at that one alone.
    // Before the first event the properties are empty.
    UsageProperties lastActivity() const {
        const auto events = eventsNamed("midi_activity");
        return events.empty() ? UsageProperties{} : events.back().properties;
    }
};

// Two launches share the same settings: the first has only the stored path, the second also has
// the argument, so the difference between them is the argument's doing.
TEST_F(RootLaunch, TheLastSavedDocumentReopensAndTheDocumentArgumentFollows) {
    const auto last = dir + "/last.quorvane";
    const auto given = dir + "/given.quorvane";
    ASSERT_TRUE(Doc::write(twoStudios(), last));
    auto other = twoStudios();
    // The tab list shrinks together with the studios; otherwise the second tab would point to a
    // studio that is no longer in the document.
    other.modulars.resize(1);
    other.tabs->resize(1);
    other.modulars[0].name = "Given";
    ASSERT_TRUE(Doc::write(other, given));
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", last));

    make(services())->setUp();
    EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(model->currentFileURL(), last);
    EXPECT_FALSE(model->isDirty());
    model->tearDown();
    // The torn-down model's studios are deactivated before another model takes its place in the
    // same process. Other tests with a second launch do the same.
    for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);

    auto s = services();
    // The argument appears twice to show that the first one counts. The last document is reopened
    // before it and then replaced.
    s.arguments = {"quorvane", "--document", given, "--document", last};
    make(s)->setUp();
    EXPECT_EQ(titles(), std::vector<std::string>{"Given"});
    EXPECT_EQ(model->currentFileURL(), given);
    // Loading through the argument also moves the stored path, so the next plain launch would open
    // this document.
    EXPECT_EQ(defaults->string("lastSavedFileURL"), given);
    EXPECT_TRUE(alerts->shown().empty());  // the reopened session was clean
}

// The launch goes on with the default tabs, a notice names the file and why,
// and the file stays exactly as it was.
TEST_F(RootLaunch, ALastDocumentThatDoesNotReopenIsNamedInANoticeAndLeftAsItIs) {
    namespace fs = std::filesystem;
    // A complete document, so that the truncated case is a real one cut in half and not made-up
    // text.
    const std::string whole = Doc::encode(twoStudios()).value();
    // Each case puts something at the path, or nothing, and names a piece of the reason that the
    // notice has to contain.
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string why;
    };
    // The returned function owns a copy of the bytes, because it runs later, when the argument of
    // this lambda is gone.
    const auto text = [](std::string bytes) {
        return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary) << bytes; };
    };
    // The cases fail at different points: finding the file, its kind, its size, its syntax and its
    // depth. The 5000 nested arrays are well-formed JSON, so only the depth limit can refuse them.
    const std::vector<Case> cases{
        {"moved away", [](const std::string&) {}, "No such file"},
        {"not JSON", text("junk"), "not valid JSON"},
        {"truncated", text(whole.substr(0, whole.size() / 2)), "not valid JSON"},
        {"too deep", text(R"({"version": 1, "modulars": )" + std::string(5000, '[') + std::string(5000, ']') + "}"),
         "nested deeper"},
        {"too large",
         [](const std::string& path) {
             { std::ofstream(path) << "{"; }
             // The inner braces close the stream first, so "{" is on disk before the file grows to
             // 100 * 1,048,576 = 104,857,600 bytes.
             fs::resize_file(path, 100u << 20);  // sparse
         },
         "too large"},
        // Stands for a file that cannot be read: the tests may run as root.
        {"unreadable", [](const std::string& path) { fs::create_directory(path); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".quorvane";
        c.make(path);
        // Size and time are compared later only for regular files. The missing file and the folder
        // get placeholder values, so that reading them does not throw.
        const bool isFile = fs::is_regular_file(path);
        const auto sizeBefore = isFile ? fs::file_size(path) : 0;
        const auto timeBefore = fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type{};
        ASSERT_TRUE(defaults->setString("lastSavedFileURL", path));

        std::vector<std::string> notices;
        // The handler is in place before set up, so the notice arrives directly and not through
        // the waiting queue.
        make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
        model->setUp();
        // These two tabs are what a launch shows when nothing was reopened.
        EXPECT_EQ(titles(), (std::vector<std::string>{"Studio 1", "Activity"}));
        EXPECT_FALSE(model->currentFileURL());
        EXPECT_FALSE(model->isDirty());
        // The stored path survives the failure, so a file that comes back is found at the next
        // launch.
        EXPECT_EQ(defaults->string("lastSavedFileURL"), path);
        ASSERT_EQ(notices.size(), 1u);
        // The comma after the path belongs to the subject of the sentence, so the match also
        // checks how the notice is put together.
        EXPECT_NE(notices[0].find(path + ", could not be reopened"), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(c.why), std::string::npos) << notices[0];
        EXPECT_EQ(notices[0].find('\n'), std::string::npos) << "one line";
        if (isFile) {
            EXPECT_EQ(fs::file_size(path), sizeBefore);
            EXPECT_EQ(fs::last_write_time(path), timeBefore);
        }
        // Each case needs a model of its own, so the old one is ended and its studios deactivated
        // before the loop goes on.
        model->tearDown();
        for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
        std::error_code ignored;
        // Removes the folder of the last case as well as plain files. The error code keeps a
        // failed clean-up from throwing.
        fs::remove_all(path, ignored);
    }
}

// Notices raised before anyone listens wait for the handler.
TEST_F(RootLaunch, NoticesRaisedBeforeTheHandlerReachItWhenItIsSet) {
    // The file is never written, which is the shortest way to have a notice raised during set up,
    // before any handler exists.
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", dir + "/gone.quorvane"));
    makeSetUp();
    std::vector<std::string> notices;
    model->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("gone.quorvane"), std::string::npos);
}

// The run before this one ended with unsaved changes (killed, crashed, logged
// out): they come back from the autosave, marked unsaved, under their
// document's name, and the autosave is read before anything rewrites it.
TEST_F(RootLaunch, AnUnsavedSessionLeftByTheLastRunIsRestoredFromTheAutosave) {
    const auto last = dir + "/last.quorvane";
    ASSERT_TRUE(Doc::write(twoStudios(), last));
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", last));
    // A fresh document and not a copy of the saved one: it has other IDs, four nodes in the first
    // studio and a changed name, so the checks can tell which file was restored.
    auto edited = twoStudios();
    edited.modulars[0].nodes.push_back(node("Transpose", "Added before the crash", R"({"semitones": 5})"));
    edited.modulars[0].name = "First, edited";
    edited.tabs->at(0).title = "First, edited";
    // No model has run yet in this test, so the autosave folder is made by hand.
    std::filesystem::create_directories(dataHome + "/Quorvane");
    ASSERT_TRUE(Doc::write(edited, stateFile()));
    // Kept to compare after the launch, which writes the autosave again.
    const std::string autosave = stateText();
    // These two settings are what an interrupted run leaves behind: the flag that work is unsaved
    // and the path of the document it belongs to.
    ASSERT_TRUE(defaults->setBoolean(ActivityViewModel::kAutosaveUnsavedKey, true));
    ASSERT_TRUE(defaults->setString(ActivityViewModel::kAutosaveDocumentKey, last));

    std::vector<std::string> notices;
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    // The stored last document is readable too, so these titles show that the autosave is
    // preferred to it.
    EXPECT_EQ(titles(), (std::vector<std::string>{"First, edited", "Second"}));
    EXPECT_EQ(DocumentBridge::canvasOf(*model->modularEngine().modulars()[0])->save().nodes.size(), 4u);
    EXPECT_TRUE(model->isDirty());
    EXPECT_EQ(model->currentFileURL(), last);
    for (const auto& tab : model->tabs()) EXPECT_TRUE(tab->isDirty());
    ASSERT_EQ(notices.size(), 1u);
    // The flag for an autosave that fell behind is not set here, so the notice claims the changes
    // without a time or a warning.
    EXPECT_NE(notices[0].find("unsaved changes to last.quorvane are restored"), std::string::npos) << notices[0];
    // Restoring and writing again has to give the same text; a field lost on the way would show up
    // here.
    EXPECT_EQ(stateText(), autosave);
    // The flag stays set after the restore: the work is still unsaved, and another interrupted run
    // must bring it back again.
    EXPECT_EQ(defaults->boolean(ActivityViewModel::kAutosaveUnsavedKey), true);

    // Saving settles them: the next launch reopens the document again.
    ASSERT_TRUE(model->saveDocument(last));
    // The save clears the flag and puts the fourth node into the document itself, so nothing
    // depends on the autosave any more.
    EXPECT_EQ(defaults->boolean(ActivityViewModel::kAutosaveUnsavedKey), false);
    EXPECT_EQ(Doc::read(last)->modulars[0].nodes.size(), 4u);
}

// Only the unsaved flag is stored, without a document path, as for a session that was never saved
// under a name.
TEST_F(RootLaunch, AnUnsavedSessionWithoutADocumentIsRestoredWithoutAName) {
    std::filesystem::create_directories(dataHome + "/Quorvane");
    ASSERT_TRUE(Doc::write(twoStudios(), stateFile()));
    ASSERT_TRUE(defaults->setBoolean(ActivityViewModel::kAutosaveUnsavedKey, true));
    std::vector<std::string> notices;
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_TRUE(model->isDirty());
    EXPECT_FALSE(model->currentFileURL());
    ASSERT_EQ(notices.size(), 1u);
    // The text matches only when nothing stands between "changes" and "are restored", so a stray "
    // to " would fail the test.
    EXPECT_NE(notices[0].find("its unsaved changes are restored"), std::string::npos) << notices[0];
}

// An autosave that does not read is the only copy of that work: it is kept
// aside, said so, and the launch reopens the last document.
TEST_F(RootLaunch, AnUnreadableAutosaveIsKeptAsideAndTheLastDocumentReopens) {
    const auto last = dir + "/last.quorvane";
    ASSERT_TRUE(Doc::write(twoStudios(), last));
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", last));
    std::filesystem::create_directories(dataHome + "/Quorvane");
    // JSON that breaks off in the middle of a value, as a half-written file would. The flag below
    // makes the launch try it.
    std::ofstream(stateFile()) << R"({"version": 1, "modulars": [{"id": )";
    ASSERT_TRUE(defaults->setBoolean(ActivityViewModel::kAutosaveUnsavedKey, true));
    std::vector<std::string> notices;
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    EXPECT_EQ(titles(), (std::vector<std::string>{"First", "Second"}));
    // The session is clean although the launch began with the unsaved flag, because what is open
    // now is the saved document.
    EXPECT_FALSE(model->isDirty());
    // The copy has to match byte for byte, as it may be the only trace of that work. The autosave
    // path itself is free again for the reopened session.
    EXPECT_EQ(testing::readFile(stateFile() + ".bad"), R"({"version": 1, "modulars": [{"id": )");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("could not be restored from " + stateFile()), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("kept as " + stateFile() + ".bad"), std::string::npos) << notices[0];

    // A second unreadable autosave keeps the first copy and gets the next number.
    model->tearDown();
    for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
    // The new autosave is replaced by text that does not read and the flag is raised again, so the
    // second launch goes through the same failure with ".bad" already taken.
    std::ofstream(stateFile()) << "second";
    ASSERT_TRUE(defaults->setBoolean(ActivityViewModel::kAutosaveUnsavedKey, true));
    notices.clear();
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    EXPECT_EQ(testing::readFile(stateFile() + ".bad"), R"({"version": 1, "modulars": [{"id": )");
    EXPECT_EQ(testing::readFile(stateFile() + ".bad.1"), "second");
    ASSERT_EQ(notices.size(), 1u);
    // The full stop that ends the sentence is part of the match, so a longer name such as
    // ".bad.10" would not pass.
    EXPECT_NE(notices[0].find("kept as " + stateFile() + ".bad.1."), std::string::npos) << notices[0];
}

// An autosave that cannot be written is said once, and once more when it
// works again; a launch after a run that ended meanwhile claims only what the
// file holds.
TEST_F(RootLaunch, AnAutosaveThatCannotBeWrittenIsSaidAndTheNextLaunchClaimsOnlyWhatItHolds) {
    namespace fs = std::filesystem;
    const auto last = dir + "/last.quorvane";
    ASSERT_TRUE(Doc::write(twoStudios(), last));
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", last));
    std::vector<std::string> notices;
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    // Reopening a clean document says nothing, so the counts below begin at zero.
    ASSERT_TRUE(notices.empty());
    // A working autosave, put back later as the file that the interrupted run left.
    const std::string kept = stateText();

    // A folder where the file belongs: the atomic replacement fails.
    fs::remove(stateFile());
    // The folder has something in it, so it cannot simply be replaced or removed as an empty one
    // could.
    fs::create_directories(stateFile() + "/blocked");
    // Two failed writes in a row must give a single notice; otherwise each edit would repeat it.
    model->markDirty();
    model->markDirty();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("The session could not be autosaved to " + stateFile() + ": "), std::string::npos)
        << notices[0];
    // The setting is written at the failure itself, since a run that ends abruptly has no later
    // chance to record it.
    EXPECT_EQ(defaults->boolean(ActivityViewModel::kAutosaveBehindKey), true);

    // With the folder gone the next write succeeds, which gives the second notice. The key is then
    // removed, not set to false, so the check asks whether it exists.
    fs::remove_all(stateFile());
    model->markDirty();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], "The session is autosaved again to " + stateFile() + ".");
    EXPECT_FALSE(defaults->contains(ActivityViewModel::kAutosaveBehindKey));

    // Failing again when the run ends without a clean end.
    std::ofstream(stateFile()) << kept;
    const auto keptTime = fs::last_write_time(stateFile());
    // The good file steps aside while a folder takes its place, so the next write fails without
    // touching the file's content.
    fs::rename(stateFile(), stateFile() + ".held");
    fs::create_directories(stateFile() + "/blocked");
    model->markDirty();
    // The third notice shows that a recovery resets the rule: a new failure is announced again.
    ASSERT_EQ(notices.size(), 3u);
    model->tearDown();
    for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
    fs::remove_all(stateFile());
    // The held file returns with its earlier time, because the next launch takes the time in its
    // notice from there.
    fs::rename(stateFile() + ".held", stateFile());
    fs::last_write_time(stateFile(), keptTime);

    notices.clear();
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    ASSERT_EQ(notices.size(), 1u);
    // The match stops before the time itself, which is local and changes with each run.
    EXPECT_NE(notices[0].find("its unsaved changes to last.quorvane are restored as they were autosaved at "),
              std::string::npos)
        << notices[0];
    EXPECT_NE(notices[0].find("; later changes could not be autosaved and are lost."), std::string::npos) << notices[0];
}

// Settings that cannot be written are said once, and once more when they can.
TEST_F(RootLaunch, SettingsThatCannotBeWrittenAreSaidOnce) {
    namespace fs = std::filesystem;
    std::vector<std::string> notices;
    make(services())->setNoticeHandler([&notices](const std::string& t) { notices.push_back(t); });
    model->setUp();
    // Drains the main run loop until nothing is due, so that work left from set up cannot add
    // notices after the list is cleared.
    while (runtime::RunLoop::main()->performDue()) {
    }
    notices.clear();
    const std::string file = defaults->filePath();
    const std::string folder = fs::path(file).parent_path().string();
    // A file where the settings folder belongs.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    // Each failed write reports its own error to the caller; only the notice is limited to one.
    EXPECT_FALSE(defaults->setInteger("maxMessages", 100).ok());
    EXPECT_FALSE(defaults->setInteger("maxMessages", 200).ok());
    // The notice comes through the main run loop and not from the call that failed, so the loop
    // has to run before counting.
    while (runtime::RunLoop::main()->performDue()) {
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("The settings could not be saved to " + file + ": "), std::string::npos) << notices[0];
    // Once the blocking file is gone, a single successful write is enough to announce the
    // recovery.
    fs::remove(folder);
    EXPECT_TRUE(defaults->setInteger("maxMessages", 300).ok());
    while (runtime::RunLoop::main()->performDue()) {
    }
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], "The settings are saved again.");
}

// An edit on a canvas marks the session and its tab changed, and the autosave
// follows shortly (one write for a burst); a clean end clears the flag that
// would bring it back.
TEST_F(RootLaunch, CanvasEditsMarkTheSessionChangedAndReachTheAutosaveSoon) {
    const auto last = dir + "/last.quorvane";
    ASSERT_TRUE(Doc::write(twoStudios(), last));
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", last));
    makeSetUp();
    ASSERT_FALSE(model->isDirty());
    // Accepts an absent flag as well as false; the launch code treats the two alike.
    EXPECT_FALSE(defaults->boolean(ActivityViewModel::kAutosaveUnsavedKey).value_or(false));
    EXPECT_EQ(defaults->string(ActivityViewModel::kAutosaveDocumentKey), last);
    const auto studio = model->modularEngine().modulars()[0];
    const auto canvas = DocumentBridge::canvasOf(*studio);
    ASSERT_TRUE(canvas);
    // The text before the edits, to prove below that the file is not written at the moment of the
    // edit.
    const std::string before = stateText();

    (void)canvas->addNode(ToolType::transpose, {40, 40});
    (void)canvas->addNode(ToolType::velocityModifier, {40, 140});
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(model->tabs()[0]->isDirty());
    // Only the tab of the edited studio is marked, unlike after a restore, where each tab is.
    EXPECT_FALSE(model->tabs()[1]->isDirty());
    // The flag is set at once although the file follows later, so a run that ends within the delay
    // still counts as unsaved.
    EXPECT_EQ(defaults->boolean(ActivityViewModel::kAutosaveUnsavedKey), true);
    EXPECT_TRUE(model->hasPendingAutosave());
    EXPECT_EQ(stateText(), before);
    // Moves the test clock by exactly the delay. The two edits are then written together: three
    // nodes and two added give five.
    time.advance(ActivityViewModel::kAutosaveDelay);
    EXPECT_FALSE(model->hasPendingAutosave());
    EXPECT_EQ(Doc::read(stateFile())->modulars[0].nodes.size(), 5u);

    // A quit that asks nothing writes what is pending at once.
    (void)canvas->addNode(ToolType::velocityModifier, {40, 240});
    // No time passes here, so the sixth node can only have reached the file through the flush.
    model->flushAutosave();
    EXPECT_EQ(Doc::read(stateFile())->modulars[0].nodes.size(), 6u);
    // A clean end clears the flag even though the edits were never saved to the document, so the
    // next launch will not restore them.
    model->noteSessionEndedCleanly();
    EXPECT_EQ(defaults->boolean(ActivityViewModel::kAutosaveUnsavedKey), false);
}

TEST_F(RootLaunch, ReopeningOnlyActivityTabsKeepsATablessStudioThatSaves) {
    Doc d;
    // The document has one activity tab and no studios, so the tab list alone cannot lead to a
    // current studio.
    Doc::TabSpec activity;
    activity.kind = Doc::TabSpec::Kind::activity;
    activity.title = "Watching";
    d.tabs = std::vector<Doc::TabSpec>{activity};
    const auto path = dir + "/activity.quorvane";
    ASSERT_TRUE(Doc::write(d, path));
    ASSERT_TRUE(defaults->setString("lastSavedFileURL", path));
    makeSetUp();
    EXPECT_EQ(titles(), std::vector<std::string>{"Watching"});
    // The model supplies a studio of its own and makes it current, although no tab shows it.
    ASSERT_EQ(model->modularEngine().modulars().size(), 1u);
    EXPECT_EQ(model->currentModular(), model->modularEngine().modulars()[0]);
    EXPECT_EQ(model->currentModular()->name(), "Studio 1");
    // The file is removed so that the read below can only find what markDirty wrote.
    std::filesystem::remove(stateFile());
    model->markDirty();
    const auto saved = Doc::read(stateFile());
    ASSERT_TRUE(saved);
    // The studio is saved although it has no tab. The two counts are equal but come from different
    // lists: one studio, and one activity tab.
    EXPECT_EQ(saved->modulars.size(), 1u);
    EXPECT_EQ(saved->tabs->size(), 1u);
}

TEST_F(RootLaunch, TheHeartbeatGoesOutFifteenMinutesAfterSetUpThenEveryTwelveHours) {
    makeSetUp();
    stopEveryTick();
    // The first beat comes at 899 + 1 = 900 seconds. The second comes after 42,300 more, at 43,200
    // from set up, and the third at 86,400. The twelve hours therefore run from set up and not
    // from the first beat.
    const std::pair<double, std::size_t> steps[] = {{899.0, 0}, {1.0, 1}, {43'200.0 - 900.0, 2}, {43'200.0, 3}};
    for (const auto& [advance, expected] : steps) {
        time.advance(advance);
        EXPECT_EQ(eventsNamed("app_alive").size(), expected);
        EXPECT_EQ(eventsNamed("midi_activity").size(), expected);
    }
    // Tear-down stops the repeating timer only.
    make(services())->setUp();
    stopEveryTick();
    model->tearDown();
    time.advance(900.0);
    // Three beats so far and one more: the single beat after 900 seconds still goes out although
    // the model was torn down before it was due.
    EXPECT_EQ(eventsNamed("app_alive").size(), 4u);
    time.advance(43'200.0);
    // Twelve more hours add nothing, because the repeating timer ended with the tear-down.
    EXPECT_EQ(eventsNamed("app_alive").size(), 4u);
}

TEST_F(RootLaunch, TheHeartbeatSummarisesTheStudiosAndTheMonitoredEndpoints) {
    // One external source and one external destination, which together give the 2 connected
    // endpoints expected at the end.
    plug(EndpointKind::source, "Keys", 5001);
    plug(EndpointKind::destination, "Synth A", 5002);
    makeSetUp();
    model->restoreDocument(twoStudios());
    const auto first = ActivityViewModel::studioSummary(*model->modularEngine().modulars()[0]);
    EXPECT_EQ(first.name, "First");
    EXPECT_EQ(first.nodeTypes, (std::vector<std::string>{"MidiIn", "Transpose", "MidiOut"}));
    // The wires come in the canvas's own order.
    std::set<std::pair<std::string, std::string>> wires;
    // Collected in a set so that the comparison does not depend on their order.
    for (const auto& c : first.connections) wires.insert({c.from, c.to});
    EXPECT_EQ(wires,
              (std::set<std::pair<std::string, std::string>>{{"MidiIn", "Transpose"}, {"Transpose", "MidiOut"}}));

    model->sendUsageHeartbeat();  // a studio tab is selected
    auto props = lastActivity();
    // One output node in each of the two studios. This counts nodes and not the devices plugged
    // in.
    EXPECT_EQ(props.at("connected_outputs"), UsageValue(2));
    EXPECT_EQ(props.at("modular_count"), UsageValue(2));
    // Two endpoints are plugged in, but no activity tab is selected, so nothing counts as
    // monitored.
    EXPECT_EQ(props.at("connected_sources"), UsageValue(0));
    EXPECT_EQ(props.at("message_count"), UsageValue(0));
    EXPECT_EQ(props.at("has_midi_data"), UsageValue(false));
    // The summary arrives as text inside the property and has to be parsed before it can be
    // checked.
    const auto studios = Json::parse(*props.at("studio").text());
    ASSERT_EQ(studios.size(), 2u);
    EXPECT_EQ(studios[0]["nodes"], Json::parse(R"([{"type":"MidiIn"},{"type":"Transpose"},{"type":"MidiOut"}])"));
    EXPECT_EQ(studios[1]["connections"], Json::parse(R"([{"from":"MidiIn","to":"MidiOut"}])"));

    // An activity tab watching every endpoint counts them, and its tracker counts messages.
    const auto tab = model->createActivityTab(true);
    const std::vector<MessagePtr> played{note("Keys")};
    // The message goes straight into the tracker of the selected tab, so the count does not depend
    // on MIDI delivery or timing.
    model->selectedActivityRuntime()->channelActivity().ingest(played);
    model->sendUsageHeartbeat();
    props = lastActivity();
    // The source and the destination both count, although the property is named after sources
    // only.
    EXPECT_EQ(props.at("connected_sources"), UsageValue(2));
    EXPECT_EQ(props.at("message_count"), UsageValue(1));
    EXPECT_EQ(props.at("has_midi_data"), UsageValue(true));
    (void)tab;
}

TEST_F(RootLaunch, TheStateSnapshotDescribesWhereMidiGoesWithSortedKeys) {
    makeSetUp();
    ports->createInput("Quorvane In");
    plug(EndpointKind::source, "Keys", 5001);
    auto d = twoStudios();
    // The keys are in another order than the snapshot gives them; the comparison below is by
    // value.
    const std::string keys = R"({"endpointUniqueID": 5001, "endpointName": "Keys"})";
    d.modulars[0].nodes[0].configData = std::vector<std::uint8_t>(keys.begin(), keys.end());
    model->restoreDocument(d);
    const auto studio = model->modularEngine().modulars()[0];
    // Switched off on the live processor after the restore, so an "isEnabled" of false below must
    // come from the running node and not from the restored document.
    DocumentBridge::canvasOf(*studio)->node(d.modulars[0].nodes[0].id)->processor()->setEnabled(false);

    const auto bytes = model->makeStateSnapshot();
    ASSERT_TRUE(bytes);
    const std::string text(bytes->begin(), bytes->end());
    const auto j = Json::parse(text);
    std::vector<std::string> topKeys;
    // This reader sorts keys by itself, so the list proves which keys exist but not their order in
    // the text. The text search below covers the order for one pair.
    for (const auto& [key, value] : j.items()) topKeys.push_back(key);
    EXPECT_EQ(topKeys, (std::vector<std::string>{"midiDestinations", "midiInState", "midiOutState", "midiSources",
                                                 "modular", "virtualInputs", "virtualOutputs"}));
    // Sorted in the text itself, not only by this reader.
    EXPECT_LT(text.find("\"midiDestinations\""), text.find("\"virtualOutputs\""));
    // One input node in each studio, so both studios were visited and not only the current one.
    ASSERT_EQ(j["midiInState"].size(), 2u);
    // The whole object is compared, so an added or missing key fails too. The unselected virtual
    // input has to appear as null.
    EXPECT_EQ(j["midiInState"][0], Json::parse(R"({"endpointName": "Keys", "endpointUniqueID": 5001,
        "isEnabled": false, "name": "In", "selectedVirtualInputID": null})"));
    ASSERT_EQ(j["midiOutState"].size(), 2u);
    EXPECT_EQ(j["midiOutState"][0]["name"], "Out");  // the first studio's first
    EXPECT_TRUE(j["midiOutState"][0]["selectedVirtualOutputID"].is_null());
    // Only the plugged-in device is listed: the app's virtual input is not a source.
    EXPECT_EQ(j["midiSources"], Json::parse(R"([{"name": "Keys", "uniqueID": 5001}])"));
    ASSERT_EQ(j["virtualInputs"].size(), 1u);
    EXPECT_EQ(j["virtualInputs"][0]["name"], "Quorvane In");
    EXPECT_TRUE(j["virtualInputs"][0]["isActive"].get<bool>());
    EXPECT_EQ(j["modular"]["version"], 1);
    EXPECT_EQ(j["modular"]["modulars"].size(), 2u);
    // The snapshot takes only the studios from the session, although this session does have tabs.
    EXPECT_FALSE(j["modular"].contains("tabs"));
    EXPECT_FALSE(j["modular"].contains("activityState"));

    // No studios: an empty document and empty node arrays.
    model->restoreDocument(Doc{});
    // With every studio gone the lists must still be arrays. A null would mean that one was never
    // started as an array.
    const auto empty = snapshot();
    EXPECT_EQ(empty["modular"]["modulars"], Json::array());
    // Without a current studio the key is absent, unlike the unselected port IDs, which are
    // written as null.
    EXPECT_FALSE(empty["modular"].contains("currentModularID"));
    EXPECT_EQ(empty["midiInState"], Json::array());
    EXPECT_EQ(empty["midiOutState"], Json::array());
}

}  // namespace
}  // namespace qv
