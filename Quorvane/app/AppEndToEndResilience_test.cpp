// End to end, the built `quorvane` under a private Xvfb server with private
// folders: the window shows and SIGTERM ends the program while a document's
// scripts loop in onLoad.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QUuid>

#include <filesystem>

#include "platform/ui/testing/XvfbSession.h"

namespace qv_resilience_e2e {

using namespace qv::ui::testing;

const std::string kApp = QUORVANE_EXECUTABLE;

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
    char* name = nullptr;
    bool found = false;
    if (XFetchName(display, window, &name) && name) {
        XWindowAttributes attributes{};
        found = std::string(name) == "Quorvane" && XGetWindowAttributes(display, window, &attributes) &&
                attributes.map_state == IsViewable;
        XFree(name);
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
void showsAndEndsOnSigterm(const std::string& text, const std::string& stem) {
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
    const bool shown = waitUntil(std::chrono::seconds(20), [&] {
        return app.exited() || (windowShown(display, DefaultRootWindow(display)) && painted(grabScreen(display)));
    });
    const auto shownAfter = std::chrono::steady_clock::now() - launched;
    XCloseDisplay(display);
    ASSERT_TRUE(shown && !app.exited()) << exitDescription(app.waitFor({})) << "\n" << app.err();
    ::testing::Test::RecordProperty(
        "windowShownAfterMs",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shownAfter).count()));

    const auto signalled = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.waitFor(std::chrono::seconds(8));
    ASSERT_TRUE(status.has_value()) << "quorvane did not end after SIGTERM\n" << app.err();
    ::testing::Test::RecordProperty("endedAfterSigtermMs",
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::steady_clock::now() - signalled)
                                                         .count()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << exitDescription(status) << "\n" << app.err();
}

TEST(AppEndToEndResilience, WhileSixtyScriptsLoopInOnLoadTheWindowShowsAndSigtermEndsTheProgram) {
    const std::string looping = "{\"language\":0,\"scriptSource\":" +
                                quoted("function onLoad() { while (true) {} }\nfunction onMessage(m) {}") +
                                ",\"isInstalled\":true}";
    std::vector<Node> nodes(60, Node{});
    for (auto& n : nodes) {
        n.id = uuid();
        n.type = "Script";
        n.config = looping;
    }
    showsAndEndsOnSigterm(document(nodes, {}), "quorvane-e2e-scripts");
}

}  // namespace qv_resilience_e2e
