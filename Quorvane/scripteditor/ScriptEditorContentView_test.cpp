/*
 * Drives the editor window, its content view and a real ScriptProcessor together, with a recording
 * sink in place of the engine and a virtual clock in place of real time. A test builds a processor
 * from a small JSON configuration, binds it through the controller's show(), then types, clicks or
 * advances the clock, and compares the widgets, the recorded commands and the processor's own
 * state. The view's periodic refresh runs only when a test advances the scheduler, so a check made
 * before advance() sees what the binding or the action itself did.
 */
#include "Quorvane/scripteditor/ScriptEditorContentView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/scripteditor/ScriptCodeTextView.h"
#include "Quorvane/scripteditor/ScriptEditorWindowController.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "platform/defaults/Defaults.h"
#include "platform/keys/KeyPoster.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

// The engine as the editor sees it: commands are recorded and, when asked,
// applied to the processor at once, as the engine thread would.
class RecordingSink final : public EngineCommandSink {
public:
    void push(EngineCommand command) override {
        // The pointer comes from command, so it is used before command is moved into the list.
        // With applyTo empty the command is only recorded.
        if (auto* apply = command.as<EngineCommand::ApplyToolConfigData>(); apply && applyTo)
            applyTo->importConfig(apply->configData);
        commands.push_back(std::move(command));
    }
    void wake() override { ++wakes; }

    std::vector<EngineCommand> commands;
    int wakes = 0;
    // Set by tests that need an edit to reach the processor. The sink then shares ownership, so
    // such a processor lives at least as long as the sink's reference.
    std::shared_ptr<ScriptProcessor> applyTo;
};

// Escapes only quotes, backslashes and newlines; a source with another control character, such as
// a tab, would give invalid JSON. A source of a"b becomes a\"b inside the string.
std::string configJson(std::int64_t language, const std::string& source) {
    std::string escaped;
    for (char c : source) {
        if (c == '"' || c == '\\') escaped += '\\';
        // JSON allows no raw line break within a string, so a newline is written as a backslash
        // and an n.
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return "{\"language\":" + std::to_string(language) + ",\"scriptSource\":\"" + escaped + "\",\"isInstalled\":false}";
}

class ScriptEditorTest : public ::testing::Test {
protected:
    // The processor shares the key poster but gets only the address of timers, so it must not
    // outlive the fixture.
    std::shared_ptr<ScriptProcessor> makeProcessor(std::int64_t language, const std::string& source) {
        auto p = std::make_shared<ScriptProcessor>(keys, &timers);
        load(*p, language, source);
        return p;
    }
    // Changes the processor behind the editor's back: nothing passes through the sink, so a bound
    // view learns of it only at a refresh.
    static void load(ScriptProcessor& p, std::int64_t language, const std::string& source) {
        const auto json = configJson(language, source);
        p.importConfig(ConfigData(json.begin(), json.end()));
    }
    // Scroll bars show or hide on the next turn of the event loop.
    void grab(const char* name) const {
        QCoreApplication::processEvents();
        ui::testing::grabPng(controller->window(), name, QUORVANE_TEST_ARTIFACTS);
    }
    QString editorText() const { return controller->editorView().editorTextView()->toPlainText(); }
    ScriptEditorContentView& view() const { return controller->editorView(); }
    // Each call without an id binds a fresh random node. The callback captures the fixture, which
    // is why the controller is a member and not something longer-lived.
    void show(const std::shared_ptr<ScriptProcessor>& p, std::optional<UUID> id = UUID::random()) {
        controller->show(p, id, sink, [this] { ++edits; });
    }
    // Picks out one kind of command in the order pushed. They are copied, so the result stays
    // valid when later pushes make the sink's vector grow.
    std::vector<EngineCommand::ApplyToolConfigData> applied() const {
        std::vector<EngineCommand::ApplyToolConfigData> out;
        for (const auto& c : sink->commands)
            if (auto* a = c.as<EngineCommand::ApplyToolConfigData>()) out.push_back(*a);
        return out;
    }

    // Declared before defaults, which reads its path, and removed with the fixture, so saved
    // window frames stay out of the user's own settings.
    QTemporaryDir dir;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir.path().toStdString(), "standard.json");
    // The controller holds on to this clock by reference, so it has to be declared earlier and
    // destroyed later.
    ui::VirtualScheduler scheduler;
    // Stands above sink so that a processor held through applyTo is released while the timers
    // still exist.
    ToolTimers timers{"test.scripteditor"};
    std::shared_ptr<keys::RecordingKeyPoster> keys = std::make_shared<keys::RecordingKeyPoster>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Comes after everything it uses. Its destructor closes a window that a failed assertion left
    // open, while the defaults and the scheduler are still alive.
    std::unique_ptr<ScriptEditorWindowController> controller =
        std::make_unique<ScriptEditorWindowController>(scheduler, defaults);
    int edits = 0;
};

TEST_F(ScriptEditorTest, ShowingAnotherNodeRetargetsTheOpenWindowAtOnce) {
    auto a = makeProcessor(0, "// node A");
    auto b = makeProcessor(1, "-- node B");
    show(a);
    // Kept to compare after the second show(), which must reuse this widget and not build another.
    QWidget* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Script Editor"));
    EXPECT_EQ(window->size(), QSize(760, 560));
    EXPECT_EQ(editorText(), QStringLiteral("// node A"));
    show(b);
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(editorText(), QStringLiteral("-- node B"));  // no timer tick needed
    EXPECT_EQ(view().languagePopup()->currentText(), QStringLiteral("Lua"));
    EXPECT_EQ(view().editorTextView()->language, ScriptEditorLanguage::lua);
    // Binding is not an edit. If filling in the text and the language reported a change, merely
    // opening a node would mark the document changed.
    EXPECT_EQ(edits, 0);
    EXPECT_TRUE(sink->commands.empty());

    for (const char* id : {"script-language", "script-editor-build", "script-editor-clear-log", "script-editor-scroll",
                           "script-editor", "script-editor-log-scroll", "script-editor-log"})
        EXPECT_NE(ui::testing::find(window, id), nullptr) << id;
    EXPECT_EQ(ui::testing::find(window, "script-editor-build")->accessibleName(), QStringLiteral("Build Script"));
    EXPECT_EQ(ui::testing::find(window, "script-editor-log")->accessibleName(), QStringLiteral("Script Editor Log"));
    window->close();
}

TEST_F(ScriptEditorTest, TypingWithFocusSurvivesTheRefreshAndOutsideChangesShowAfterwards) {
    auto p = makeProcessor(0, "");
    show(p);
    QWidget* window = controller->window();
    ScriptCodeTextView* code = view().editorTextView();
    // Without real focus the checks below would prove nothing, so both activation and focus are
    // asserted first.
    ASSERT_TRUE(ui::testing::activate(window, code));
    ASSERT_TRUE(code->hasFocus());
    ui::testing::typeText(code, "let a");
    p->modifyConfiguration([](ScriptProcessorConfig& c) { c.scriptSource = "changed elsewhere"; });
    // This is four times the 0.25 that suffices below, so the typed text stays because of the
    // focus and not because no refresh came.
    scheduler.advance(1.0);
    EXPECT_EQ(code->toPlainText(), QStringLiteral("let a"));

    // Once focus has moved to the popup, the next refresh drops "let a" in favour of the
    // processor's source.
    view().languagePopup()->setFocus();
    ASSERT_FALSE(code->hasFocus());
    scheduler.advance(0.25);
    EXPECT_EQ(code->toPlainText(), QStringLiteral("changed elsewhere"));
    window->close();
}

TEST_F(ScriptEditorTest, EachEditSendsTheWholeConfigurationAndInstallsAgain) {
    auto p = makeProcessor(0, "function onLoad() { log(\"loaded\"); }");
    // Each pushed configuration is now imported within the key press, so the checks below need no
    // clock.
    sink->applyTo = p;
    const UUID node = UUID::random();
    show(p, node);
    ScriptCodeTextView* code = view().editorTextView();
    // textCursor() returns a copy; moving it has no effect on the view until setTextCursor() hands
    // it back.
    QTextCursor end = code->textCursor();
    end.movePosition(QTextCursor::End);
    code->setTextCursor(end);
    // Counted after loading, since that first install has already run onLoad.
    const auto loadsBefore = p->uiState().logLines.size();
    QTest::keyClick(code, Qt::Key_Return);
    // A newline and stray semicolons keep the script valid at each step, so each of the three
    // installs can run onLoad and log one line.
    QTest::keyClicks(code, ";;");
    const auto sent = applied();
    ASSERT_EQ(sent.size(), 3u);  // one per keystroke
    EXPECT_EQ(sink->wakes, 3);
    EXPECT_EQ(edits, 3);
    for (const auto& a : sent) {
        // The command must name the node given to show(), and a change of text alone asks for no
        // rebuild.
        EXPECT_EQ(a.nodeID, node);
        EXPECT_FALSE(a.needsRebuild);
    }
    const std::string last(sent.back().configData.begin(), sent.back().configData.end());
    // The search runs on the raw JSON, so it checks the escaped quotes and newline as well, and
    // that the whole source is sent and not just the typed characters.
    EXPECT_NE(last.find("\"scriptSource\":\"function onLoad() { log(\\\"loaded\\\"); }\\n;;\""), std::string::npos)
        << last;
    EXPECT_EQ(p->configuration().scriptSource, code->toPlainText().toStdString());
    EXPECT_EQ(p->uiState().logLines.size(), loadsBefore + 3);  // onLoad after every keystroke
    controller->window()->close();
}

TEST_F(ScriptEditorTest, BuildInstallsDirectlyWithoutANodeAndDoesNothingWithoutTheProcessor) {
    auto p = makeProcessor(0, "function onLoad() { log(\"built\"); }");
    // Without a node id there is nothing to address a command to, so Build has to work on the
    // processor itself.
    controller->show(p, std::nullopt, sink, [this] { ++edits; });
    const auto before = p->uiState().logLines.size();
    ui::testing::click(ui::testing::find(controller->window(), "script-editor-build"));
    EXPECT_EQ(p->uiState().logLines.size(), before + 1);  // rebuild() ran here
    EXPECT_TRUE(sink->commands.empty());

    // With a node but without its engine, Build only stores the text.
    auto q = makeProcessor(0, "function onLoad() { log(\"q\"); }");
    // This is the only owner, as the controller takes a weak pointer. The reset() below therefore
    // destroys the engine while q lives on.
    auto engine = std::make_shared<RecordingSink>();
    controller->show(q, UUID::random(), engine, [this] { ++edits; });
    engine.reset();
    view().editorTextView()->setFocus();
    QTest::keyClicks(view().editorTextView(), " ");  // an edit with the engine gone
    const auto qBefore = q->uiState().logLines.size();
    view().buildScript();
    // The typed space makes the view differ from the text q was loaded with, so the two can match
    // only if the new text was stored.
    EXPECT_EQ(q->configuration().scriptSource, view().editorTextView()->toPlainText().toStdString());
    EXPECT_EQ(q->uiState().logLines.size(), qBefore);
    // One for the whole test so far: two Builds and one typed space report a single change between
    // them.
    EXPECT_EQ(edits, 1);

    // With the processor gone every action does nothing.
    const QString shown = view().editorTextView()->toPlainText();
    // The view holds no ownership, so this destroys the processor. The refresh in advance() must
    // cope with that as well as the direct calls.
    q.reset();
    view().buildScript();
    view().clearLog();
    view().languageChanged();
    scheduler.advance(1.0);
    EXPECT_EQ(view().editorTextView()->toPlainText(), shown);
    controller->window()->close();
}

TEST_F(ScriptEditorTest, StatusErrorAndLog) {
    // 81 lines: the newest 80 show; an install error shows after "ERR: ".
    auto p = makeProcessor(0,
                           "function onLoad() {\n  for (let i = 1; i <= 81; i++) log(\"line \" + i);\n"
                           "  throw new Error(\"boom\");\n}\n");
    // onLoad ran when the configuration was imported, so the log and the error already exist and
    // show at once, without a refresh.
    show(p);
    ScriptEditorContentView& v = view();
    const QStringList log = v.logTextView()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(log.size(), 80);
    EXPECT_EQ(log.front(), QStringLiteral("line 2"));
    EXPECT_EQ(log.back(), QStringLiteral("line 81"));
    const QString error = QString::fromStdString("ERR: " + p->uiState().installError);
    // The prefix alone is 5 characters long, so anything longer proves that installError is not
    // empty.
    EXPECT_GT(error.size(), 5);
    EXPECT_EQ(v.errorLabel()->text(), error);
    EXPECT_EQ(v.errorLabel()->height(), 44);
    // The error line starts at 50 and is 44 high; with a gap of 8 the code view begins at 102.
    EXPECT_EQ(v.editorScrollView()->y(), 102);
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Not installed"));
    EXPECT_EQ(v.statusLabel()->palette().color(QPalette::WindowText), ui::toQColor(ui::Theme::secondaryLabel()));
    grab("script_editor_javascript_error");

    // Clear Log empties the log and keeps the error.
    ui::testing::click(ui::testing::find(controller->window(), "script-editor-clear-log"));
    // The clock has not moved since the click, so clearing updates the view itself.
    EXPECT_EQ(v.logTextView()->toPlainText(), QStringLiteral("No log output"));
    EXPECT_EQ(v.errorLabel()->text(), error);

    // A good script: running, no error line, the code view back at y 52.
    load(*p, 0, "function onMessage(m) {\n  if (m.type === 0x90) send([m.status, m.data1 + 12, m.data2]);\n}\n");
    scheduler.advance(0.25);
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Running"));
    EXPECT_EQ(v.statusLabel()->palette().color(QPalette::WindowText), ui::toQColor(ui::Theme::systemGreen()));
    EXPECT_TRUE(v.errorLabel()->text().isEmpty());
    EXPECT_EQ(v.errorLabel()->height(), 0);
    EXPECT_EQ(v.editorScrollView()->y(), 52);
    controller->window()->close();
}

TEST_F(ScriptEditorTest, ChoosingAppleScriptReportsItCannotRunHere) {
    auto p = makeProcessor(0, "display dialog \"hi\" -- greet");
    sink->applyTo = p;
    show(p);
    // The index and the stored number agree: row 2 becomes language 2. The count of one below
    // covers both calls, so the change is sent once, not twice.
    view().languagePopup()->setCurrentIndex(2);
    view().languageChanged();
    EXPECT_EQ(p->configuration().language, 2);
    EXPECT_EQ(applied().size(), 1u);
    EXPECT_EQ(edits, 1);
    scheduler.advance(0.25);
    EXPECT_EQ(view().errorLabel()->text(), QStringLiteral("ERR: AppleScript is not supported on this platform"));
    EXPECT_EQ(view().editorTextView()->language, ScriptEditorLanguage::applescript);
    grab("script_editor_applescript");
    controller->window()->close();
}

TEST_F(ScriptEditorTest, ClosingDetachesAndTheFrameComesBackByName) {
    auto p = makeProcessor(1, "-- x");
    show(p);
    // A QPointer turns null when its widget is destroyed, which a raw pointer could not show.
    QPointer<QWidget> window = controller->window();
    // Differs from the default 760 by 560, so a restored size can be told from a fresh one.
    window->resize(700, 480);
    window->close();
    // The window is deleted by a deferred event. No event loop runs here, so the event is
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The view outlives the window because the controller owns it.
    EXPECT_FALSE(view().isBound());
    EXPECT_TRUE(defaults->contains("WindowFrame ScriptEditorWindow"));
    // Detached: changes in the processor no longer reach the view.
    load(*p, 1, "-- changed");
    scheduler.advance(1.0);
    EXPECT_EQ(editorText(), QStringLiteral("-- x"));
    show(p);  // the same content view, in a new window
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(view().isBound());
    EXPECT_EQ(view().window(), controller->window());
    EXPECT_EQ(editorText(), QStringLiteral("-- changed"));
    controller->window()->close();

    // A second controller over the same defaults has no memory of the first, so its size can only
    // come from the saved frame.
    ScriptEditorWindowController again(scheduler, defaults);
    again.show(p, UUID::random(), sink);
    ASSERT_NE(again.window(), nullptr);
    EXPECT_EQ(again.window()->size(), QSize(700, 480));
    EXPECT_EQ(again.editorView().editorTextView()->toPlainText(), QStringLiteral("-- changed"));
    again.window()->close();
}

TEST_F(ScriptEditorTest, GrabsOfJavaScriptAndLua) {
    auto js = makeProcessor(0,
                            "// Transpose notes up an octave; log the rest.\n"
                            "function onLoad() {\n  log(\"ready \" + 0x1F + \" \" + 1.5e3);\n}\n\n"
                            "/* Every message\n   passes through here. */\n"
                            "function onMessage(m) {\n  if (m.type === 0x90 || m.type === 0x80) {\n"
                            "    send([m.status, Math.min(127, m.data1 + 12), m.data2]);\n    block();\n"
                            "  } else {\n    log('other ' + m.status);\n  }\n}\n");
    show(js);
    grab("script_editor_javascript");
    auto lua =
        makeProcessor(1,
                      "--[[ Channel filter:\n     only channel 1 passes ]]\n"
                      "local count = 0\n\nfunction onLoad()\n  log(\"lua ready\")\n  log(\"limit \" .. 0x7F)\nend\n\n"
                      "function onMessage(m)\n  count = count + 1\n"
                      "  if m.channel ~= 0 then block() end\n  if count % 100 == 0 then log(\"seen \" .. count) end\n"
                      "end\n");
    show(lua);
    grab("script_editor_lua");
    // The single end closes the if and leaves the function open, so the install fails.
    load(*lua, 1, "-- a missing end\nfunction onMessage(m)\n  if m.type == 0x90 then\n    send(m.bytes)\nend\n");
    view().languagePopup()->setFocus();  // the code view follows the node once it lacks focus
    scheduler.advance(0.25);
    // Only the prefix is compared, which keeps the test independent of the wording of the syntax
    // error.
    EXPECT_TRUE(view().errorLabel()->text().startsWith(QStringLiteral("ERR: ")));
    EXPECT_TRUE(editorText().startsWith(QStringLiteral("-- a missing end")));
    grab("script_editor_lua_error");
    controller->window()->close();
}

}  // namespace
}  // namespace qv
