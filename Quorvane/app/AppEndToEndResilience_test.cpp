// End to end, the built `quorvane` under a private Xvfb server with private
// folders: the window shows and SIGTERM ends the program while a document's
// scripts loop in onLoad, and while a document of thousands of nodes loads.
// The bounds are generous so that a loaded machine fails nothing; the times
// measured are printed.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/midi/MidiServerLauncher.h"
#include "platform/midi/PacketList.h"
#include "platform/ui/testing/XvfbSession.h"
// After Qt's headers: X11's macros clash with their names.
#include "Quorvane/app/testing/WindowTitles.h"

namespace qv_resilience_e2e {

using namespace qv::ui::testing;

const std::string kApp = QUORVANE_EXECUTABLE;
// The studio's virtual ports in the MIDI server test.
constexpr std::int32_t kStudioInID = 720011, kStudioOutID = 720012;

using Home = PrivateHome;

std::string uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string base64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Node {
    std::string id = uuid();
    std::string type;
    std::string config;  // JSON, empty for none
};

// A one-studio document.
std::string document(const std::vector<Node>& nodes, const std::vector<std::pair<std::string, std::string>>& wires) {
    const std::string studio = uuid();
    std::string text = "{\"version\":1,\"currentModularID\":\"" + studio + "\",\"modulars\":[{\"id\":\"" + studio +
                       "\",\"name\":\"Studio 1\",\"nodes\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        if (i) text += ",";
        text += "{\"id\":\"" + n.id + "\",\"toolType\":\"" + n.type + "\",\"name\":\"" + n.type + " " +
                std::to_string(i) + "\",\"isEnabled\":true,\"positionX\":" + std::to_string(40 + (i % 40) * 240) +
                ",\"positionY\":" + std::to_string(40 + (i / 40) * 130) + ",\"sizeWidth\":204,\"sizeHeight\":72";
        if (!n.config.empty()) text += ",\"configData\":\"" + base64(n.config) + "\"";
        text += "}";
    }
    text += "],\"connections\":[";
    for (std::size_t i = 0; i < wires.size(); ++i) {
        if (i) text += ",";
        text += "{\"id\":\"" + uuid() + "\",\"sourceNodeID\":\"" + wires[i].first + "\",\"targetNodeID\":\"" +
                wires[i].second + "\"}";
    }
    return text + "]}]}";
}

std::string writeDocument(const Home& home, const std::string& text) {
    const std::string path = home.root + "/home/studio.quorvane";
    std::ofstream(path) << text;
    return path;
}

// More than one colour on the screen: something was drawn.
bool painted(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != first) return true;
    return false;
}

bool windowShown(Display* display, Window window) {
    bool found = false;
    if (const auto name = qv::app::testing::windowTitle(display, window)) {
        XWindowAttributes attributes{};
        found = qv::app::testing::isTitled(*name, "Quorvane") && XGetWindowAttributes(display, window, &attributes) &&
                attributes.map_state == IsViewable;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!found && XQueryTree(display, window, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && !found; ++i) found = windowShown(display, children[i]);
    if (children) XFree(children);
    return found;
}

// Starts the program on the document; the window must show and be painted,
// then SIGTERM must end it. A main thread held by the load would show
// nothing and ignore the signal until the test's time is up.
// `after`: how long after the window shows the signal comes (a big studio's
// canvas is still being built then).
void showsAndEndsOnSigterm(const std::string& text, const std::string& stem,
                           std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
    const std::string xvfbProgram = findProgram("Xvfb");
    if (xvfbProgram.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb xvfb(xvfbProgram, 140, stem + "-xvfb");
    ASSERT_TRUE(xvfb.running());
    const Home home;
    const std::string path = writeDocument(home, text);
    const auto launched = std::chrono::steady_clock::now();
    Child app({kApp, path}, home.environment(xvfb.display()), outputStem(stem));
    ASSERT_TRUE(app.started());
    XSetErrorHandler(ignoreXErrors);
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    const bool shown = waitUntil(std::chrono::seconds(60), [&] {
        return app.exited() || (windowShown(display, DefaultRootWindow(display)) && painted(grabScreen(display)));
    });
    const auto shownAfter = std::chrono::steady_clock::now() - launched;
    XCloseDisplay(display);
    ASSERT_TRUE(shown && !app.exited()) << exitDescription(app.waitFor({})) << "\n" << app.err();
    ::testing::Test::RecordProperty(
        "windowShownAfterMs",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shownAfter).count()));

    std::this_thread::sleep_for(after);
    const auto signalled = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "quorvane did not end after SIGTERM\n" << app.err();
    const auto endedAfter = std::chrono::steady_clock::now() - signalled;
    const auto ms = [](auto d) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    ::testing::Test::RecordProperty("endedAfterSigtermMs", ms(endedAfter));
    std::printf("[ measured ] %s: window shown after %d ms, ended %d ms after SIGTERM\n", stem.c_str(), ms(shownAfter),
                ms(endedAfter));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << app.err();
}

std::vector<Node> loopingScripts(std::size_t count) {
    const std::string looping = "{\"language\":0,\"scriptSource\":" +
                                quoted("function onLoad() { while (true) {} }\nfunction onMessage(m) {}") +
                                ",\"isInstalled\":true}";
    std::vector<Node> nodes(count, Node{});
    for (auto& n : nodes) {
        n.id = uuid();
        n.type = "Script";
        n.config = looping;
    }
    return nodes;
}

TEST(AppEndToEndResilience, WhileSixtyScriptsLoopInOnLoadTheWindowShowsAndSigtermEndsTheProgram) {
    showsAndEndsOnSigterm(document(loopingScripts(60), {}), "quorvane-e2e-scripts");
}

TEST(AppEndToEndResilience, WhileTwentyScriptsLoopInOnLoadTheWindowShowsAndSigtermEndsTheProgram) {
    showsAndEndsOnSigterm(document(loopingScripts(20), {}), "quorvane-e2e-scripts-20");
}

// Each node added once made the engine rebuild every chain, so a load queued
// minutes of engine work that the exit then waited for.
TEST(AppEndToEndResilience, WhileFiveThousandMidiInNodesLoadTheWindowShowsAndSigtermEndsTheProgram) {
    std::vector<Node> nodes(5000, Node{});
    for (auto& n : nodes) {
        n.id = uuid();
        n.type = "MidiIn";
    }
    showsAndEndsOnSigterm(document(nodes, {}), "quorvane-e2e-midi-in", std::chrono::milliseconds(2000));
}

// The other program of the user in the test below: it plays into the
// studio's virtual input and listens to its virtual output, kills the daemon
// and plays again. It runs in a process of its own, started by that test: a
// session with the daemon leaves process-wide state behind. Prints what it
// measured; fails when the notes do not pass again.
TEST(AppEndToEndResilienceClient, PlaysThroughTheStudioWhileItsDaemonIsKilled) {
    if (!std::getenv("QV_STUDIO_UNDER_TEST")) GTEST_SKIP() << "run by AKilledMidiServerIsStartedAgain…";
    using namespace qv::midi;
    MidiServerLaunch launch;
    launch.programs = {std::filesystem::path(kApp).parent_path() / kMidiServerProgramName};
    launch.timeout = 10.0;
    // What the test hears; it outlives the session whose callback writes it.
    std::mutex mutex;
    std::vector<std::uint8_t> heard;
    auto connected = connectToMidiServer(launch);
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    auto& server = **connected;
    const ClientRef client = server.createClient("tester", nullptr).value();
    const auto sender = server.createOutputPort(client, "keys").value();
    const auto listener =
        server
            .createInputPort(client, "ears",
                             [&](const PacketListView& list, void*) {
                                 std::lock_guard lock(mutex);
                                 for (const auto& packet : list)
                                     heard.insert(heard.end(), packet.data.begin(), packet.data.end());
                             })
            .value();
    // The program's ports appear once it has set up.
    std::optional<FoundObject> studioIn, studioOut;
    ASSERT_TRUE(waitUntil(kProgramWait, [&] {
        if (!studioIn)
            if (auto f = server.findByUniqueID(kStudioInID); f.ok()) studioIn = *f;
        if (!studioOut)
            if (auto f = server.findByUniqueID(kStudioOutID); f.ok()) studioOut = *f;
        return studioIn && studioOut;
    })) << "the program's virtual ports did not appear";
    ASSERT_TRUE(server.connectSource(listener, studioOut->ref, nullptr).ok());

    auto playAndHear = [&](std::uint8_t note) {
        const std::vector<std::uint8_t> on{0x90, note, 100};
        const std::vector<std::uint8_t> transposed{0x90, static_cast<std::uint8_t>(note + 3), 100};
        return waitUntil(kProgramWait, [&] {
            PacketListBuilder list;
            list.add(0, on);
            (void)server.send(sender, studioIn->ref, list.view());
            std::lock_guard lock(mutex);
            return std::search(heard.begin(), heard.end(), transposed.begin(), transposed.end()) != heard.end();
        });
    };
    ASSERT_TRUE(playAndHear(60)) << "no note passed the studio";

    const auto daemon = static_cast<pid_t>(server.serverPid());
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(playAndHear(61)) << "no note passed after the daemon was killed";
    const auto resumed = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count());
    std::printf("[ measured ] notes passed the studio again %d ms after the daemon was killed\n", resumed);
    EXPECT_NE(server.serverPid(), static_cast<std::int64_t>(daemon));
    // The same unique IDs: the ports found before are the program's own again.
    EXPECT_EQ(server.integerProperty(studioIn->ref, Property::uniqueID).value(), kStudioInID);
    EXPECT_EQ(server.stringProperty(studioOut->ref, Property::name).value(), "Studio Out");
}

// The daemon killed with SIGKILL while the program passes notes from its
// virtual input through a Transpose node (+3) to its virtual output, fed and
// read by another program of the user (the test above): the program starts
// the daemon again, makes its virtual ports again with the same unique IDs,
// and the notes pass again. The program logs to syslog, which a test cannot
// read; the client library's own test reads those lines.
TEST(AppEndToEndResilience, AKilledMidiServerIsStartedAgainAndTheStudioPassesNotesAgain) {
    const Home home;
    const std::string ports =
        "[{\"name\":\"Studio In\",\"uniqueID\":" + std::to_string(kStudioInID) +
        ",\"isOutput\":false},{\"name\":\"Studio Out\",\"uniqueID\":" + std::to_string(kStudioOutID) +
        ",\"isOutput\":true}]";
    std::ofstream(home.root + "/config/quorvane/standard.json")
        << "{\"virtualPorts\":{\"$base64\":\"" << base64(ports) << "\"}}\n";
    Node in{uuid(), "MidiIn",
            "{\"endpointUniqueID\":0,\"endpointName\":\"Studio In\",\"selectedVirtualInputID\":" +
                std::to_string(kStudioInID) + "}"};
    Node transpose{uuid(), "Transpose", R"({"semitones":3,"fromChannelOnly":false,"fromChannel":0})"};
    Node out{uuid(), "MidiOut",
             R"({"endpointUniqueID":0,"endpointName":"Studio Out","noteOffVelocity":false,"passThrough":false,)"
             "\"selectedVirtualOutputID\":" +
                 std::to_string(kStudioOutID) + "}"};
    const std::string path =
        writeDocument(home, document({in, transpose, out}, {{in.id, transpose.id}, {transpose.id, out.id}}));
    const std::string runtime = "XDG_RUNTIME_DIR=" + home.root + "/runtime";
    Child app({kApp, path},
              childEnvironment({"QT_QPA_PLATFORM=offscreen", "HOME=" + home.root + "/home",
                                "XDG_CONFIG_HOME=" + home.root + "/config", "XDG_DATA_HOME=" + home.root + "/data",
                                "XDG_CACHE_HOME=" + home.root + "/cache", runtime}),
              outputStem("quorvane-e2e-midi-server"));
    ASSERT_TRUE(app.started());

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    Child client({self, "--gtest_filter=AppEndToEndResilienceClient.PlaysThroughTheStudioWhileItsDaemonIsKilled"},
                 childEnvironment({"QV_STUDIO_UNDER_TEST=1", runtime}), outputStem("quorvane-e2e-midi-client"));
    ASSERT_TRUE(client.started());
    const auto played = client.waitFor(std::chrono::seconds(28));
    ASSERT_TRUE(played.has_value()) << "the client did not finish\n" << client.out() << app.err();
    EXPECT_TRUE(WIFEXITED(*played) && WEXITSTATUS(*played) == 0) << client.out() << app.err();
    const std::string report = client.out();
    if (const auto at = report.find("[ measured ]"); at != std::string::npos)
        std::printf("%s\n", report.substr(at, report.find('\n', at) - at).c_str());
    EXPECT_TRUE(app.running()) << app.err();

    app.signal(SIGTERM);
    const auto status = app.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "quorvane did not end after SIGTERM\n" << app.err();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << app.err();
}

}  // namespace qv_resilience_e2e
