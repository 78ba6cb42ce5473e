// End to end, with the built `quorvane` under a private Xvfb server and
// private settings and data folders: an unreadable settings file and a last
// document that does not reopen lose nothing and are said.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "platform/ui/testing/XvfbSession.h"
// After Qt's headers: X11's macros clash with their names.
#include "Quorvane/app/testing/WindowTitles.h"

namespace qv_recovery_test {
namespace {

using namespace qv::ui::testing;
namespace fs = std::filesystem;

const std::string kRecoveryProgram = QUORVANE_EXECUTABLE;
constexpr auto kWindowWait = std::chrono::seconds(30);

void windowsNamed(Display* display, Window window, const std::string& title, std::vector<Window>& found) {
    if (const auto name = qv::app::testing::windowTitle(display, window)) {
        XWindowAttributes attributes{};
        if (qv::app::testing::isTitled(*name, title) && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            found.push_back(window);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) windowsNamed(display, children[i], title, found);
    if (children) XFree(children);
}

std::vector<Window> waitForWindow(Display* display, Child& app, const std::string& title) {
    std::vector<Window> windows;
    waitUntil(kWindowWait, [&] {
        windows.clear();
        windowsNamed(display, DefaultRootWindow(display), title, windows);
        return !windows.empty() || app.exited();
    });
    return windows;
}

// One studio on its canvas with one Transpose node, +3.
std::string documentText() {
    return R"({
  "version": 1,
  "currentModularID": "6A1D0C52-90A7-4E4B-9C1E-0D3F5B7A1C01",
  "modulars": [{
    "id": "6A1D0C52-90A7-4E4B-9C1E-0D3F5B7A1C01",
    "name": "Set",
    "displayMode": "modular",
    "canvasPanX": 0, "canvasPanY": 0, "canvasZoom": 1,
    "nodes": [{
      "id": "6A1D0C52-90A7-4E4B-9C1E-0D3F5B7A1C02",
      "toolType": "Transpose", "name": "Transpose", "isEnabled": true,
      "positionX": 160, "positionY": 120, "sizeWidth": 180, "sizeHeight": 90,
      "configData": ")" +
           std::string("eyJzZW1pdG9uZXMiOjN9") + R"("
    }],
    "connections": []
  }],
  "tabs": [{"kind": "modular", "modularID": "6A1D0C52-90A7-4E4B-9C1E-0D3F5B7A1C01", "title": "Set",
            "sidebarCollapsed": true}],
  "selectedTabIndex": 0
}
)";
}

// Settings, documents and the instance port apart from the user's and from
// tests running alongside.
struct RecoveryHome : PrivateHome {
    std::string settingsPath() const { return root + "/config/quorvane/standard.json"; }
    std::string autosavePath() const { return root + "/data/Quorvane/state.quorvane"; }
    std::string document() const { return root + "/set.quorvane"; }
    void writeSettings(const std::string& text) const { std::ofstream(settingsPath(), std::ios::binary) << text; }
};

struct Session {
    explicit Session(int firstDisplay) : xvfb(findProgram("Xvfb"), firstDisplay, "Xvfb") {
        XSetErrorHandler(ignoreXErrors);  // windows may vanish while the tree is walked
    }
    ~Session() {
        if (display) XCloseDisplay(display);
    }
    bool open() {
        display = XOpenDisplay(xvfb.display().c_str());
        return display != nullptr;
    }
    Xvfb xvfb;
    Display* display = nullptr;
};

bool endsWithin(Child& app, std::chrono::seconds limit, int& status) {
    const auto s = app.waitFor(limit);
    if (s) status = *s;
    return s.has_value();
}

// A settings file that does not parse is kept aside, whole, and the launch
// goes on with defaults.
TEST(AppRecovery, AnUnreadableSettingsFileIsKeptAside) {
    if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    Session session(280);
    ASSERT_TRUE(session.xvfb.running());
    ASSERT_TRUE(session.open());
    const RecoveryHome home;
    const std::string broken = R"({"lastSavedFileURL": "/home/someone/My Set.quorvane", "QuorvaneMainWindowFr)";
    home.writeSettings(broken);
    Child app({kRecoveryProgram}, home.environment(session.xvfb.display()), outputStem("quorvane-recovery-settings"));
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(waitForWindow(session.display, app, "Quorvane").empty()) << app.err();
    app.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(endsWithin(app, std::chrono::seconds(20), status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitDescription(status) << app.err();
    EXPECT_EQ(readFile(home.settingsPath() + ".bad"), broken);
    EXPECT_NE(readFile(home.settingsPath()).find("\"lastKnownVersion\""), std::string::npos)
        << readFile(home.settingsPath());
}

// A last document that does not reopen: the launch goes on, a notice names
// it, and the file is left as it was.
TEST(AppRecovery, ALastDocumentThatDoesNotReopenIsNamedInANotice) {
    if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    Session session(340);
    ASSERT_TRUE(session.xvfb.running());
    ASSERT_TRUE(session.open());
    const RecoveryHome home;
    const std::string truncated = documentText().substr(0, 300);
    std::ofstream(home.document()) << truncated;
    home.writeSettings(R"({"lastSavedFileURL": ")" + home.document() + "\"}\n");
    Child app({kRecoveryProgram}, home.environment(session.xvfb.display()), outputStem("quorvane-recovery-reopen"));
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(waitForWindow(session.display, app, "Quorvane").empty()) << app.err();
    const auto notice = waitForWindow(session.display, app, "Quorvane Notice");
    EXPECT_TRUE(grabScreen(session.display).save(QString::fromStdString(outputStem("quorvane-recovery-reopen.png"))));
    EXPECT_FALSE(notice.empty()) << "no notice of the document that did not reopen\n" << app.err();
    app.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(endsWithin(app, std::chrono::seconds(20), status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitDescription(status) << app.err();
    EXPECT_EQ(readFile(home.document()), truncated);
}

}  // namespace
}  // namespace qv_recovery_test
