// The keystroke node's key row: key names per layout, recording through the
// application's key events, the clicks on its boxes, and that each edit
// carries only the key fields onto the configuration as last set.
#include "Quorvane/controls/messages/KeystrokeShortcutControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <vector>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Events.h"

namespace qv {
namespace {

// Drives a KeystrokeShortcutControl from outside: clicks land in the middle of a box, key presses
// go to a widget as Qt events, and results are read from the row's layers, the engine's command
// queue and the processor's configuration. Rows made in one test share the fixture's engine,
// processor and node id. An edit shows in the row at once but reaches the processor only through
// applyPosted, so the tests call that before reading the processor's configuration.
class KeystrokeRowTest : public ::testing::Test {
protected:
    ~KeystrokeRowTest() override {
        // Pending edits are kept per node id outside the fixture, so they would outlive it if not
        // dropped here.
        forgetPendingConfigEdits(node);
        // The monitors a recording left behind go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // `set` changes the processor directly, before the row is built, so it posts no command and
    // applyPosted counts only later edits. Laying the row out gives the boxes the frames that
    // middle() aims at.
    std::shared_ptr<KeystrokeShortcutControl> makeRow(std::function<void(KeystrokeProcessorConfig&)> set = {}) {
        if (set) processor->modifyConfiguration(set);
        auto row = KeystrokeShortcutControl::make(processor, node, engine);
        row->layout(0, 260);
        return row;
    }

    // The records posted since the last look, applied as the engine would.
    int applyPosted() {
        // Draining empties the queue, so each call counts only what was posted since the previous
        // one.
        const auto commands = engine->drainCommandQueueForTesting();
        for (const auto& command : commands) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            // A command of another kind fails the test but is still counted in the result;
            // skipping it avoids reading through a null pointer.
            if (!apply) continue;
            EXPECT_EQ(apply->nodeID, node);
            EXPECT_FALSE(apply->needsRebuild);
            // Until this import the processor still holds its old configuration, however many
            // edits are queued.
            processor->importConfig(apply->configData);
        }
        return static_cast<int>(commands.size());
    }

    // A key press as the application would deliver it; answers whether it
    // reached the widget.
    bool typeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        // sendEvent returns only after delivery, and event filters on the application run before
        // the widget. A press swallowed there leaves `reached` false, and its effects can be
        // checked as soon as this returns.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        // The receiver serves every press of a test, so an earlier hit must be cleared first.
        receiver.reached = false;
        QCoreApplication::sendEvent(&receiver, &press);
        return receiver.reached;
    }

    // Box frames are relative to the row's own layer, the same space mouseDown is given its point
    // in.
    static ui::Point middle(const ui::Layer& layer) { return {layer.frame().midX(), layer.frame().midY()}; }

    // Being a QWidget, this member needs a QApplication to exist before the fixture is
    // constructed.
    struct Receiver final : QWidget {
        bool reached = false;
        void keyPressEvent(QKeyEvent*) override { reached = true; }
    } receiver;
    // The row keeps only weak pointers to the engine and the processor, so the fixture has to own
    // both for edits to get through.
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<KeystrokeProcessor> processor = std::make_shared<KeystrokeProcessor>();
    UUID node = UUID::random();
};

// Key code 12 shows the dependence on layout: "Q" on layout 0 and "A" on layout 1. Code 122 is
// "F1" even on AZERTY, because the fixed names are tried before either table.
TEST(KeystrokeKeyNames, FixedNamesThenTheLayoutsTable) {
    EXPECT_EQ(keystrokeKeyName(36, 0), "\u21A9");
    EXPECT_EQ(keystrokeKeyName(122, 1), "F1");
    EXPECT_EQ(keystrokeKeyName(12, 0), "Q");
    EXPECT_EQ(keystrokeKeyName(12, 1), "A");
    EXPECT_EQ(keystrokeKeyName(12, 7), "Q");  // any layout but 1 is QWERTY
    EXPECT_EQ(keystrokeKeyName(19, 1), "\u00E9");
    EXPECT_EQ(keystrokeKeyName(50, 0), "`");
    // A code may be named in one layout only: 50 is a backquote on QWERTY and has no name on
    // AZERTY.
    EXPECT_EQ(keystrokeKeyName(50, 1), "");
    EXPECT_EQ(keystrokeKeyName(200, 0), "");
    // Named as on a Linux keyboard, in the order control, option, shift, command.
    EXPECT_EQ(keystrokeModifierSymbols(0x100000 | 0x40000 | 0x20000 | 0x80000), "Ctrl+Alt+Shift+Super+");
    EXPECT_EQ(keystrokeModifierSymbols(0x40000), "Ctrl+");
    EXPECT_EQ(keystrokeModifierSymbols(0x100000), "Super+");
    EXPECT_EQ(keystrokeModifierSymbols(0), "");
    // The kit gives Ctrl the command bit and Super the control bit; the node
    // presses Ctrl for the control bit and Super for the command bit.
    EXPECT_EQ(keystrokeModifiersOfKeys(ui::modifier::command), ui::modifier::control);
    EXPECT_EQ(keystrokeModifiersOfKeys(ui::modifier::control), ui::modifier::command);
    EXPECT_EQ(keystrokeModifiersOfKeys(ui::modifier::option | ui::modifier::shift),
              ui::modifier::option | ui::modifier::shift);
    // Bits other than the four modifiers are dropped, so they never reach the stored flags.
    EXPECT_EQ(keystrokeModifiersOfKeys(ui::modifier::function), 0u);
}

// Follows a held key all the way: Ctrl arrives from the kit as the command bit, is stored as the
// control bit and reads "Ctrl+C". Without the swap it would read "Super+C".
TEST_F(KeystrokeRowTest, CtrlAndSuperAreRecordedAsTheKeysTheNodePresses) {
    struct Case {
        Qt::KeyboardModifiers held;
        std::uint64_t stored;
        const char* shown;
    };
    for (const Case& c :
         {Case{Qt::ControlModifier, ui::modifier::control, "Ctrl+C"},
          Case{Qt::MetaModifier, ui::modifier::command, "Super+C"},
          Case{Qt::AltModifier | Qt::ControlModifier, ui::modifier::control | ui::modifier::option, "Ctrl+Alt+C"}}) {
        SCOPED_TRACE(c.shown);
        // An edit is built on the configuration last set, so the previous round's edit must not
        // remain as the base.
        forgetPendingConfigEdits(node);
        // Recording adds to the flags already stored. Without this reset the second case would
        // read "Ctrl+Super+C".
        auto row = makeRow([](auto& config) { config.modifierFlags = 0; });
        row->startRecording();
        EXPECT_FALSE(typeKey(Qt::Key_C, c.held, "c"));
        EXPECT_EQ(applyPosted(), 1);
        EXPECT_EQ(processor->configuration().modifierFlags, c.stored);
        EXPECT_EQ(row->shortcutValueLayer()->string(), c.shown);
    }
    // The boxes read as the keys do.
    auto row = makeRow();
    std::vector<std::string> names;
    for (const auto& box : row->modifierLayers()) names.push_back(box.text->string());
    EXPECT_EQ(names, (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Super"}));
}

// Starts with Super stored, so the result shows that Shift is added to it, and that the text
// follows the fixed order, Shift before Super, whichever was set first.
TEST_F(KeystrokeRowTest, RecordingShift2StoresTheKeyAndAddsShift) {
    auto row = makeRow([](auto& c) { c.modifierFlags = ui::modifier::command; });
    EXPECT_EQ(row->shortcutText(), "Super+A");  // key code 0 on QWERTY
    EXPECT_TRUE(row->mouseDown(middle(*row->recordBgLayer()), {}));
    EXPECT_TRUE(row->isRecording());
    EXPECT_EQ(row->recordValueLayer()->string(), "Rec\u2026");
    // As a keyboard types it: Shift goes down first (X11 reports it without
    // its own flag), then 2 with Shift held. Shift alone records nothing.
    EXPECT_TRUE(typeKey(Qt::Key_Shift, Qt::NoModifier, ""));
    EXPECT_TRUE(row->isRecording());
    EXPECT_EQ(applyPosted(), 0);
    EXPECT_TRUE(typeKey(Qt::Key_AltGr, Qt::NoModifier, ""));  // nor any other modifier key
    EXPECT_TRUE(row->isRecording());
    // The event carries "@", yet the row stores code 19 and the name "2": the name comes from the
    // key code and the layout, and the typed characters count only when that finds nothing.
    EXPECT_FALSE(typeKey(Qt::Key_At, Qt::ShiftModifier, "@"));  // swallowed
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(row->recordValueLayer()->string(), "Rec");
    EXPECT_EQ(applyPosted(), 1);
    const auto& c = processor->configuration();
    EXPECT_EQ(c.keyCode, 19);
    EXPECT_EQ(c.keyDisplayName, "2");
    EXPECT_EQ(c.modifierFlags, ui::modifier::command | ui::modifier::shift);  // recording only adds
    EXPECT_EQ(row->shortcutValueLayer()->string(), "Shift+Super+2");
    // Only one key is recorded.
    EXPECT_TRUE(typeKey(Qt::Key_Q, Qt::NoModifier, "q"));
    EXPECT_EQ(applyPosted(), 0);
}

// Calls recordKeyDown directly, which allows a key code that neither table names. The fallback is
// the typed text in upper case, then "?" when there is no text.
TEST_F(KeystrokeRowTest, AKeyWithoutANameFallsBackToItsCharacters) {
    auto row = makeRow();
    row->startRecording();
    ui::KeyEvent key;
    key.keyCode = 93;  // no name in either table
    key.characters = "x";
    EXPECT_TRUE(row->recordKeyDown(key));
    EXPECT_EQ(row->uiConfig().keyDisplayName, "X");
    // The first key ended the recording, so a second one has to be started.
    row->startRecording();
    key.characters.clear();
    EXPECT_TRUE(row->recordKeyDown(key));
    EXPECT_EQ(row->uiConfig().keyDisplayName, "?");
    EXPECT_EQ(row->shortcutText(), "?");
}

TEST_F(KeystrokeRowTest, LayoutAndModifierClicks) {
    auto row = makeRow([](auto& c) { c.keyCode = 12; });
    EXPECT_EQ(row->shortcutText(), "Q");
    EXPECT_EQ(row->layoutValueLayer()->string(), "QWERTY");
    EXPECT_TRUE(row->mouseDown(middle(*row->layoutBgLayer()), {}));
    // Only the reading of the key changes: code 12 stays stored and is now looked up in the AZERTY
    // table.
    EXPECT_EQ(row->shortcutText(), "A");
    EXPECT_EQ(row->layoutValueLayer()->string(), "AZERTY");
    const auto& option = row->modifierLayers()[1];
    EXPECT_EQ(option.symbol, "Alt");
    EXPECT_TRUE(row->mouseDown(middle(*option.background), {}));
    EXPECT_EQ(option.background->backgroundColor(), ui::Theme::accent());
    EXPECT_EQ(row->shortcutText(), "Alt+A");
    EXPECT_TRUE(row->mouseDown(middle(*option.background), {}));
    EXPECT_EQ(row->shortcutText(), "A");
    // One command for each of the three clicks. Applied in order, the last one clears the Alt bit
    // that the second had set.
    EXPECT_EQ(applyPosted(), 3);
    EXPECT_EQ(processor->configuration().keyboardLayout, 1);
    EXPECT_EQ(processor->configuration().keyCode, 12);
    EXPECT_EQ(processor->configuration().modifierFlags, 0u);

    // A recorded key's box takes the click, key code 0's does not.
    EXPECT_TRUE(row->mouseDown(middle(*row->shortcutBgLayer()), {}));
    auto empty = makeRow([](auto& c) {
        c.keyCode = 0;
        c.keyboardLayout = 1;
    });
    // Code 0 has a name on both layouts, yet its box refuses the click: the test is on the code,
    // not on the text shown.
    EXPECT_FALSE(empty->mouseDown(middle(*empty->shortcutBgLayer()), {}));
    EXPECT_FALSE(empty->mouseDown({2, 44}, {}));
    EXPECT_EQ(applyPosted(), 0);
}

// Dashes need both sources to be empty: no table names code 93, and the stored display name is
// cleared.
TEST_F(KeystrokeRowTest, AnEmptyKeyShowsDashesInTheSecondaryColour) {
    auto row = makeRow([](auto& c) {
        c.keyCode = 93;
        c.keyDisplayName.clear();
    });
    EXPECT_EQ(row->shortcutValueLayer()->string(), "---");
    EXPECT_EQ(row->shortcutValueLayer()->foregroundColor(), NodeControlPalette::shared().secondaryText);
    // The processor still holds code 93 from the row above, so the stored name is what fills the
    // box.
    auto named = makeRow([](auto& c) { c.keyDisplayName = "Hyper"; });
    EXPECT_EQ(named->shortcutValueLayer()->string(), "Hyper");
}

TEST_F(KeystrokeRowTest, ASecondRecPressStopsAndChangesNothing) {
    auto row = makeRow();
    // Plain `auto` makes a copy here, so later changes to the processor cannot alter what is
    // compared.
    const auto before = processor->configuration();
    row->mouseDown(middle(*row->recordBgLayer()), {});
    row->mouseDown(middle(*row->recordBgLayer()), {});
    EXPECT_FALSE(row->isRecording());
    EXPECT_TRUE(typeKey(Qt::Key_Q, Qt::NoModifier, "q"));
    EXPECT_EQ(applyPosted(), 0);
    EXPECT_EQ(processor->configuration(), before);
    // Teardown stops a recording as well.
    row->startRecording();
    row->teardown();
    EXPECT_TRUE(typeKey(Qt::Key_Q, Qt::NoModifier, "q"));
}

TEST_F(KeystrokeRowTest, WithTheProcessorGoneAKeyStopsTheRecordingAndPassesOn) {
    auto row = makeRow();
    row->startRecording();
    // The row's pointer is weak, so dropping the fixture's pointer is what makes the processor
    // disappear for it.
    processor.reset();
    EXPECT_TRUE(typeKey(Qt::Key_Q, Qt::NoModifier, "q"));
    EXPECT_FALSE(row->isRecording());
    EXPECT_TRUE(typeKey(Qt::Key_W, Qt::NoModifier, "w"));
    // applyPosted is no use here: it would call importConfig on the null processor for any command
    // it found.
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
    // A row that is gone leaves no monitor behind.
    processor = std::make_shared<KeystrokeProcessor>();
    auto gone = makeRow();
    gone->startRecording();
    // Drops the last owner in the middle of a recording. A monitor holding the row strongly would
    // keep it alive and swallow the next key.
    gone.reset();
    EXPECT_TRUE(typeKey(Qt::Key_Q, Qt::NoModifier, "q"));
}

// Both edits are queued before either is applied, so the processor still has trigger type 0 when
// the modifier is clicked. Had the second command been built from the processor or from the row's
// own copy, it would put 0 back over the 2.
TEST_F(KeystrokeRowTest, KeyEditsKeepTriggerFieldsEditedSinceTheRowWasMade) {
    auto row = makeRow([](auto& c) { c.triggerType = 0; });
    // The trigger is changed from its own row after the key row was made.
    EXPECT_TRUE(postConfigEdit(
        processor, engine, node, [](KeystrokeProcessorConfig& c) { c.triggerType = 2; }, false));
    row->mouseDown(middle(*row->modifierLayers()[3].background), {});
    EXPECT_EQ(applyPosted(), 2);
    EXPECT_EQ(processor->configuration().triggerType, 2);
    EXPECT_EQ(processor->configuration().modifierFlags, ui::modifier::command);
    // Without an engine only the row changes.
    auto offline = KeystrokeShortcutControl::make(processor, node, nullptr);
    offline->layout(0, 260);
    offline->mouseDown(middle(*offline->layoutBgLayer()), {});
    EXPECT_EQ(offline->layoutValueLayer()->string(), "AZERTY");
    // With no engine to post to, the click changes the row's text but the processor keeps layout
    // 0.
    EXPECT_EQ(processor->configuration().keyboardLayout, 0);
}

TEST_F(KeystrokeRowTest, Layout) {
    auto row = makeRow([](auto& c) { c.keyCode = 12; });
    // The y of 4 moves only the row's own frame; the boxes inside keep y 16. Each modifier box is
    // 32 wide with a gap of 4, so they start at 154, 190, 226 and 262, and Rec ends at 352, 8
    // short of the right edge.
    row->layout(4, 360);
    EXPECT_EQ(
        ui::dumpLayerTree(*row->layer()),
        "Layer \"KeystrokeShortcutControl\" frame=(0 4 360 46)\n"
        "  Layer \"layoutBox\" frame=(8 16 58 22) bg=#ffffff14 radius=5\n"
        "  Layer \"shortcutBox\" frame=(72 16 76 22) bg=#ffffff14 radius=5\n"
        "  Layer \"recordBox\" frame=(310 16 42 22) bg=#0a84ff2e radius=5\n"
        "  TextLayer \"title\" frame=(8 2 30 12) text=\"KEY\" font=system 10 medium color=#ffffffb3 truncation=tail\n"
        "  TextLayer \"layout\" frame=(12 21 50 12) text=\"QWERTY\" font=system 10 medium color=#ffffffd9 align=center "
        "truncation=tail\n"
        "  TextLayer \"shortcut\" frame=(76 21 68 12) text=\"Q\" font=system 10 medium color=#ffffffd9 "
        "align=center truncation=tail\n"
        "  TextLayer \"record\" frame=(314 21 34 12) text=\"Rec\" font=system 10 semibold color=#0a84ffff align=center "
        "truncation=tail\n"
        "  Layer \"modifierBox\" frame=(154 16 32 22) bg=#ffffff14 radius=5\n"
        "  TextLayer \"modifier\" frame=(156 21 28 12) text=\"Ctrl\" font=system 9 medium color=#ffffffb3 "
        "align=center truncation=tail\n"
        "  Layer \"modifierBox\" frame=(190 16 32 22) bg=#ffffff14 radius=5\n"
        "  TextLayer \"modifier\" frame=(192 21 28 12) text=\"Alt\" font=system 9 medium color=#ffffffb3 "
        "align=center truncation=tail\n"
        "  Layer \"modifierBox\" frame=(226 16 32 22) bg=#ffffff14 radius=5\n"
        "  TextLayer \"modifier\" frame=(228 21 28 12) text=\"Shift\" font=system 9 medium color=#ffffffb3 "
        "align=center truncation=tail\n"
        "  Layer \"modifierBox\" frame=(262 16 32 22) bg=#ffffff14 radius=5\n"
        "  TextLayer \"modifier\" frame=(264 21 28 12) text=\"Super\" font=system 9 medium color=#ffffffb3 "
        "align=center truncation=tail\n");
}

TEST_F(KeystrokeRowTest, AtTheNodesOwnWidthNoBoxCoversAnotherAndRecIsReached) {
    auto row = makeRow();
    const double nodeWidth = defaultNodeSize(ToolType::keystroke).width;
    // One row is laid out again at each width, so every round must leave it not recording and with
    // no modifier set.
    for (const double width : {nodeWidth, 240.0, 327.0, 328.0, 360.0}) {
        SCOPED_TRACE(width);
        row->layout(0, width);
        std::vector<ui::Rect> boxes{row->layoutBgLayer()->frame(), row->shortcutBgLayer()->frame(),
                                    row->recordBgLayer()->frame()};
        for (const auto& modifier : row->modifierLayers()) boxes.push_back(modifier.background->frame());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_GE(boxes[i].minX(), 0);
            EXPECT_LE(boxes[i].maxX(), width);
            // Boxes may shrink to fit a narrow row, but not below a width that can still be
            // clicked.
            EXPECT_GE(boxes[i].size.width, 20);
            // Compares each pair once. Two boxes pass if they are apart along either axis, so they
            // may sit on separate lines, and touching edges are allowed.
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_TRUE(boxes[i].maxX() <= boxes[j].minX() || boxes[j].maxX() <= boxes[i].minX() ||
                            boxes[i].maxY() <= boxes[j].minY() || boxes[j].maxY() <= boxes[i].minY())
                    << i << " and " << j;
        }
        // The last entry is the Super box, since the modifiers are added after the other three.
        EXPECT_LE(boxes.back().maxY(), KeystrokeShortcutControl::kHeight);
        // A click on Rec records, and a click on ⌥ toggles ⌥ alone.
        EXPECT_TRUE(row->mouseDown(middle(*row->recordBgLayer()), {}));
        EXPECT_TRUE(row->isRecording());
        EXPECT_TRUE(row->mouseDown(middle(*row->recordBgLayer()), {}));
        EXPECT_FALSE(row->isRecording());
        // Had a modifier box lain over Rec, one of those clicks would have set a flag.
        EXPECT_EQ(row->uiConfig().modifierFlags, 0u);
        row->mouseDown(middle(*row->modifierLayers()[1].background), {});
        EXPECT_EQ(row->uiConfig().modifierFlags, ui::modifier::option);
        row->mouseDown(middle(*row->modifierLayers()[1].background), {});
    }
    // Takes the toggles left in the queue through applyPosted's own checks; their number is not
    // tested.
    applyPosted();
}

}  // namespace
}  // namespace qv
