// The looper panel: its layout, enable and identifier rules as tables, then
// the control in a node body: the configuration it shows and the records it
// posts, the metronome row and its click consumer, the transport and action
// presses per state, the file actions through scripted panels, MIDI learn,
// accessibility and teardown.
#include <gtest/gtest.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/audio/ClickAudioEngine.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/sequencers/LooperControl.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "Quorvane/midi/MIDILearnCoordinator.h"
#include "platform/audio/NullAudioOutput.h"
#include "platform/paths/Paths.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedAlerts.h"
#include "platform/ui/core/testing/ScriptedFilePanels.h"

namespace qv {
namespace {

using T = LooperTransport;
using Bytes = std::vector<std::uint8_t>;
using testing::NodeControlTestHost;

// The panel width shared by the layout table and the test host. The expected numbers below follow
// from it: 300 less 8 points at either side leaves 284, which five buttons and four gaps of 4 fill
// as 5 * 53.6 + 16.
constexpr double kWidth = 300;

// --- the rules -------------------------------------------------------------------------

TEST(LooperRules, LayoutAtWidth300) {
    // The compact layout, with the metronome off. The button pitch of 57.6 is the width 53.6 plus
    // a gap of 4. Width and x are compared with a tolerance because 53.6 has no exact binary form,
    // while the whole and half-point values further down can be compared exactly.
    const LooperLayout off = looperLayout(kWidth, false);
    EXPECT_EQ(off.height, 327);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(off.transport[i].size.width, 53.6, 1e-9);
        EXPECT_NEAR(off.transport[i].minX(), 8 + i * 57.6, 1e-9);
        EXPECT_EQ(off.transport[i].minY(), 64);
        EXPECT_EQ(off.transport[i].size.height, 28);
    }
    // Two buttons hang on the left edge and two on the right: 8 + 52 + 6 gives 66, and from the
    // right 300 - 60 = 240 ends at 292, which is 8 short of the width. A wider node therefore
    // widens the gap between the pairs, not the buttons.
    const double actionX[4] = {8, 66, kWidth - 118, kWidth - 60};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(off.actions[i], (ui::Rect{{actionX[i], 100}, {52, 24}}));
    // Knobs, pickers and the file buttons are all placed from this one y, so a change to the rows
    // above moves them together. The knobs form a two by two grid with a pitch of 68 both ways,
    // and the six picker rows step by 24.
    const double t = 144.5;
    EXPECT_EQ(off.knobOrigins[0], (ui::Point{8, t}));
    EXPECT_EQ(off.knobOrigins[1], (ui::Point{76, t}));
    EXPECT_EQ(off.knobOrigins[2], (ui::Point{8, t + 68}));
    EXPECT_EQ(off.knobOrigins[3], (ui::Point{76, t + 68}));
    EXPECT_EQ(off.pickerX, 148);
    EXPECT_EQ(off.pickerWidth, 144);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(off.pickerY[i], t + 24 * i);
    // At width 300 the first file button starts at 300 - 178 = 122. At 400 it starts at 222 and
    // the check box gets 206, which is 16 less. The same sum at 300 would give 106, yet 120 is
    // expected, so the box does not shrink with the room there.
    EXPECT_EQ(off.toggleWidth, 120);
    EXPECT_EQ(off.actions[4], (ui::Rect{{kWidth - 178, t + 148.5}, {82, 24}}));
    EXPECT_EQ(off.actions[5], (ui::Rect{{kWidth - 90, t + 148.5}, {82, 24}}));
    EXPECT_EQ(off.actions[5].maxY(), 317);  // the last row, 10 above the height
    EXPECT_FALSE(off.divider3Shown);
    EXPECT_EQ(off.divider3, ui::Rect{});

    // Turning the metronome on adds 68 points, 327 to 395, below everything else. The third
    // divider lands at 144.5 + 148.5 + 34 = 327, exactly where the compact panel ends, so nothing
    // above it moves when the section opens.
    const LooperLayout on = looperLayout(kWidth, true);
    EXPECT_EQ(on.height, 395);
    EXPECT_TRUE(on.divider3Shown);
    EXPECT_EQ(on.divider3, (ui::Rect{{8, t + 148.5 + 34}, {kWidth - 16, 0.5}}));
    EXPECT_EQ(on.outputPickerY + 22, 382.5);
    EXPECT_EQ(on.volumeTrack, (ui::Rect{{60, 339.5}, {126, 8}}));
    EXPECT_EQ(on.volumePill, (ui::Rect{{194, 332.5}, {92, 18}}));
    // A wide node gives the check box the room left of the file buttons.
    EXPECT_EQ(looperLayout(400, false).toggleWidth, 206);
    // The text sits 4 points in from either side, so 53.6 becomes 45.6, and its 14 points of
    // height are centred in the 28 of the button: 64 + (28 - 14) / 2 = 71.
    EXPECT_EQ(looperButtonTextFrame({{8, 64}, {53.6, 28}}), (ui::Rect{{12, 71}, {45.6, 14}}));
}

TEST(LooperRules, EnableAndLitTableOverTheSixStates) {
    struct Row {
        T state;
        const char* transport;  // per button: e enabled, d disabled, L lit and disabled
    };
    // REC OVR PLAY STOP CLR
    const Row rows[] = {{T::empty, "edddd"},       {T::recording, "Ldeee"}, {T::playing, "deLee"},
                        {T::overdubbing, "dLeee"}, {T::stopped, "eeeLe"},   {T::counting, "dddde"}};
    // Each letter is turned into the pair disabled, lit. L sets both flags, so the button of the
    // running state is lit but cannot be pressed again. In the row "Ldeee", REC gives {true,
    // true}, OVR {true, false} and PLAY {false, false}.
    for (const auto& row : rows) {
        for (int i = 0; i < 5; ++i) {
            const char c = row.transport[i];
            SCOPED_TRACE(std::to_string(static_cast<int>(row.state)) + " button " + std::to_string(i));
            EXPECT_EQ(looperTransportButtonState(row.state, i), (LooperButtonState{c != 'e', c == 'L'}));
        }
        // Doubling, halving and export need a finished loop, which the empty and recording states
        // do not have. Counting is not in this group. Both history flags are passed as true to
        // show that they do not enable these three buttons.
        const bool noLoop = row.state == T::empty || row.state == T::recording;
        for (int i = 2; i <= 4; ++i) EXPECT_EQ(looperActionDisabled(i, row.state, true, true), noLoop);
        EXPECT_FALSE(looperActionDisabled(5, row.state, false, false));
        // Undo and redo are checked with one flag set and the other clear, in both directions, so
        // an implementation that swapped the two arguments would fail. The transport state has no
        // say in either of them.
        EXPECT_TRUE(looperActionDisabled(0, row.state, false, true));
        EXPECT_FALSE(looperActionDisabled(0, row.state, true, false));
        EXPECT_TRUE(looperActionDisabled(1, row.state, true, false));
        EXPECT_FALSE(looperActionDisabled(1, row.state, false, true));
    }
    // The index is one past the last transport button. An unknown button counts as disabled even
    // in the stopped state, where four of the five real ones are enabled.
    EXPECT_TRUE(looperTransportButtonState(T::stopped, 5).disabled);
    const std::pair<T, ui::Color> dots[] = {
        {T::recording, ui::Theme::systemRed()},      {T::playing, ui::Theme::systemGreen()},
        {T::overdubbing, ui::Theme::systemOrange()}, {T::stopped, ui::Theme::systemBlue()},
        {T::counting, ui::Theme::systemYellow()},    {T::empty, ui::Theme::systemGray()}};
    for (const auto& [state, colour] : dots) EXPECT_EQ(looperStatusColor(state), colour);
}

TEST(LooperRules, IdentifiersAndValueMappings) {
    const std::pair<const char*, const char*> parts[] = {{"Undo", "undo"},
                                                         {"Redo", "redo"},
                                                         {"\u00D72", "double2"},
                                                         {"\u00F72", "halve2"},
                                                         {"Export .mid", "export-mid"},
                                                         {"Import .mid", "import-mid"}};
    // The identifier part is not just the title in lower case: the multiplication and division
    // signs become words, and the dot and space of "Export .mid" collapse to one hyphen. UI tests
    // and the accessibility calls look buttons up by these strings, so a changed title can break
    // them.
    for (const auto& [title, part] : parts) EXPECT_EQ(looperActionIdentifierPart(title), part);
    const UUID u = UUID::random();
    EXPECT_EQ(looperTransportIdentifier(0, u), "looper-transport-rec-" + u.string());
    EXPECT_EQ(looperTransportIdentifier(4, u), "looper-transport-clr-" + u.string());
    EXPECT_EQ(looperActionIdentifier(2, u), "looper-action-double2-" + u.string());
    EXPECT_EQ(looperActionIdentifier(3, u), "looper-action-halve2-" + u.string());
    EXPECT_EQ(looperActionIdentifier(4, u), "looper-action-export-mid-" + u.string());

    // The stored values are not in numeric order, so the lookup has to go by position: 12 is found
    // at index 2. In the other direction an index outside the list is clamped, 9 to the last value
    // 6 and -1 to the first value 0.
    const std::vector<std::int64_t> grid{0, 24, 12, 6};
    EXPECT_EQ(looperPickerIndex(grid, 12), 2);
    EXPECT_EQ(looperPickerIndex(grid, 3), 0);  // not in the list: the first option
    EXPECT_EQ(looperPickerValue(grid, 3), 6);
    EXPECT_EQ(looperPickerValue(grid, 9), 6);
    EXPECT_EQ(looperPickerValue(grid, -1), 0);

    // Row 0 of the output menu stands for the default device, so device rows are shifted by one:
    // "b" is at 1 in the list and at 2 in the menu. Going back, row 1 gives "a", while row 0 and
    // the row past the end, 3, give no UID.
    const std::vector<std::string> uids{"a", "b"};
    EXPECT_EQ(looperOutputIndex(uids, std::nullopt), 0);
    EXPECT_EQ(looperOutputIndex(uids, "b"), 2);
    EXPECT_EQ(looperOutputIndex(uids, "gone"), 0);
    EXPECT_EQ(looperOutputUID(uids, 0), std::nullopt);
    EXPECT_EQ(looperOutputUID(uids, 1), "a");
    EXPECT_EQ(looperOutputUID(uids, 3), std::nullopt);

    // The track runs from x 60 to 186, so 123 is (123 - 60) / 126 = 0.5. Points outside clamp to 0
    // or 1. A track of no width has no answer, which spares the caller a division by zero.
    const ui::Rect track{{60, 10}, {126, 8}};
    EXPECT_EQ(looperVolumeAt(123, track), 0.5);
    EXPECT_EQ(looperVolumeAt(0, track), 0.0);
    EXPECT_EQ(looperVolumeAt(1000, track), 1.0);
    EXPECT_EQ(looperVolumeAt(60, {{60, 10}, {0, 8}}), std::nullopt);
    // The percentage is clamped and then rounded with halves going up: 0.125 is 12.5 and shows
    // 13%, and 0.005 is 0.5 and shows 1%. A value that is not a number shows 0%. 0.8f is slightly
    // more than 0.8 once widened to double and must still read 80%.
    const std::pair<double, const char*> texts[] = {{0.5, "50%"}, {0.125, "13%"},       {0.8f, "80%"}, {-1, "0%"},
                                                    {7, "100%"},  {std::nan(""), "0%"}, {0.005, "1%"}};
    for (const auto& [v, text] : texts) EXPECT_EQ(looperVolumeText(v), text) << v;
}

TEST(LooperRules, AButtonIsColouredByTheFirstRuleThatHolds) {
    const ui::Color accent = ui::Theme::systemRed();
    LooperControl::ButtonChrome chrome{"REC", accent, ui::Layer::make(), ui::TextLayer::make()};
    struct Case {
        bool pressed, active, disabled;
        ui::Color background, border, text;
    };
    // The rows are in order of precedence: disabled beats pressed, pressed beats lit, and lit
    // beats the plain look. The first two rows set the weaker flags as well, so a rule tested in
    // the wrong order would show up as a wrong colour.
    const Case cases[] = {
        {true, true, true, ui::Color::white(0.08), ui::Color::white(0.18), ui::Color::white(0.44)},
        {true, true, false, accent.withAlpha(0.42), accent.withAlpha(0.78), ui::Color::white()},
        {false, true, false, accent, accent, ui::Color::white()},
        {false, false, false, accent.withAlpha(0.22), accent.withAlpha(0.38), accent},
    };
    for (const auto& c : cases) {
        // The pressed flag is kept in the chrome itself, while lit and disabled are passed in. It
        // therefore has to be set before applyAppearance, which reads it.
        chrome.isPressed = c.pressed;
        chrome.applyAppearance(c.active, c.disabled);
        EXPECT_EQ(chrome.backgroundLayer->backgroundColor(), c.background);
        EXPECT_EQ(chrome.backgroundLayer->borderColor(), c.border);
        EXPECT_EQ(chrome.textLayer->foregroundColor(), c.text);
        EXPECT_EQ(chrome.textLayer->string(), "REC");
    }
}

TEST(LooperRules, TheCounterFontHasDigitsOfOneWidth) {
    const ui::Font font = ui::Font::monospacedDigit(28, ui::FontWeight::bold);
    const double zero = ui::Fonts::textWidth("0", font);
    for (const char* digit : {"1", "2", "3", "4", "5", "6", "7", "8", "9"})
        EXPECT_DOUBLE_EQ(ui::Fonts::textWidth(digit, font), zero) << digit;
    // Equal digit widths mean the counter keeps its width while it counts, so the text does not
    // jitter. The two strings share colons, slashes and spaces and differ in digits alone.
    EXPECT_DOUBLE_EQ(ui::Fonts::textWidth("11:1 / 1", font), ui::Fonts::textWidth("88:8 / 8", font));
}

// --- the control ----------------------------------------------------------------------

class SilentMetronome final : public LooperMetronome {
public:
    // The overrides are empty, so a looper built with this metronome makes no clicks and takes no
    // part in the shared click engine through it. The consumer counts checked below then come from
    // the control.
    void applyMetronomeSettings(float, std::optional<std::string>) override {}
    void setMetronomeEnabled(bool) override {}
    void releaseMetronome() override {}
    void playClick(bool, float, std::optional<std::string>) override {}
};

class LooperControlTest : public ::testing::Test {
public:
    // The scheduler, the click engine and the looper services are global, so they must be in place
    // before a test builds a control. The click engine gets this fixture's own output, which lets
    // a test set the devices and ask which one is current.
    void SetUp() override {
        setNodeControlScheduler(&scheduler);
        ClickAudioEngine::installShared(output);
        // The process ID and a random UUID keep test processes that run at the same time out of
        // each other's files, which matters because TearDown removes the whole folder.
        folder = std::filesystem::temp_directory_path() /
                 ("looper-control-" + std::to_string(::getpid()) + "-" + UUID::random().string());
        std::filesystem::create_directories(folder);
        LooperControlServices services;
        services.filePanels = &panels;
        services.alerts = &alerts;
        // The lambda reads the member when it is called, not now, so a test can add --uitesting
        // later and the next import press sees it.
        services.launchArguments = [this] { return arguments; };
        services.testImportPath = (folder / "fixed.mid").string();
        setLooperControlServices(services);
    }
    // The order matters. The view goes first, so its controls are torn down while the services and
    // the scheduler they use are still set. The services hold plain pointers to panels and alerts
    // and a lambda over this fixture, so they must be cleared before its members are destroyed.
    void TearDown() override {
        view.reset();
        setLooperControlServices(std::nullopt);
        setNodeControlScheduler(nullptr);
        MIDILearnCoordinator::shared().cancelLearning();
        // Edits that were posted but not applied are remembered by node ID outside the control, so
        // destroying the view does not clear them.
        forgetPendingConfigEdits(node);
        std::filesystem::remove_all(folder);
    }

    // Puts a new control in a new host, using whatever looper the fixture holds at that moment. A
    // null engine gives a panel that can be pressed but has nowhere to post. The fixture keeps its
    // own reference, so the returned control stays valid after the host has removed it, until the
    // next build.
    LooperControl& build(std::shared_ptr<EngineThread> withEngine) {
        view = std::make_unique<NodeControlTestHost>(kWidth);
        control = LooperControl::make(looper, node, withEngine);
        view->setControls({control});
        return *control;
    }
    LooperControl& build() { return build(engine); }
    // Changes the processor directly and lays the panel out again, so no command is posted. It
    // needs a built view; settings meant to be there from the start are made on the looper before
    // build.
    void configure(const std::function<void(LooperProcessorConfig&)>& change) {
        looper->modifyConfiguration(change);
        view->relayout();
    }
    // Drives the processor directly, past the command queue. The panel shows the new state after
    // its next refresh.
    void request(LooperAction action) { looper->requestTransition(static_cast<std::int64_t>(action)); }
    // Builds a loop of 96 ticks by writing it as MIDI file bytes and importing them, which leaves
    // the transport stopped. A failed ASSERT here returns from this helper, not from the test that
    // called it.
    void loadLoop(std::vector<ProcessorNoteEvent> notes, std::vector<ProcessorRawEvent> raw = {}) {
        ASSERT_TRUE(looper->importMIDIFile(ProcessorLooperMIDIFile::write(notes, raw, 96)));
    }
    // A full click: press and release at one point. Controls that post on both halves, such as the
    // volume bar, give two records for it.
    void press(ui::Point p) {
        view->press(*control, p);
        view->release(*control, p);
    }
    ui::Point middle(ui::Rect r) const { return {r.midX(), r.midY()}; }
    // The choice has to be queued before the press, because the menu opens during it and takes its
    // answer from the presenter then. The picker's frame is already in the panel's coordinates.
    void pick(std::size_t picker, const std::string& title) {
        const ui::Rect frame = control->picker(picker)->layer()->frame();
        view->presenter().chooseInNextPopUp(title);
        press({frame.minX() + 100, frame.minY() + 10});
    }
    // Draining empties the queue, so each call returns what was posted since the one before. Some
    // tests call it just to discard commands they do not check.
    std::vector<EngineCommand> commands() { return engine->drainCommandQueueForTesting(); }
    // The posted configuration records, applied as the engine does.
    std::vector<std::pair<LooperProcessorConfig, bool>> applied() {
        // Each record is imported before the configuration is copied, so entry i shows the looper
        // after the first i + 1 edits. Until a test calls this, the looper keeps its old
        // configuration, which is how the tests tell a posted edit from an applied one. The second
        // half of the pair is the record's rebuild flag.
        std::vector<std::pair<LooperProcessorConfig, bool>> records;
        for (const auto& command : commands()) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            if (!apply) {
                ADD_FAILURE() << "not a configuration record";
                continue;
            }
            EXPECT_EQ(apply->nodeID, node);
            looper->importConfig(apply->configData);
            records.emplace_back(looper->configuration(), apply->needsRebuild);
        }
        return records;
    }
    std::string shown(const PickerControl& picker) const { return picker.accessibilityTextItems()[0].value; }

    ui::VirtualScheduler scheduler;
    std::shared_ptr<audio::NullAudioOutput> output = std::make_shared<audio::NullAudioOutput>(0);
    // The tests stand in for the engine's consuming side: they take posted commands out with
    // commands() and carry out configuration records with applied().
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<LooperProcessor> looper =
        std::make_shared<LooperProcessor>(nullptr, std::make_shared<SilentMetronome>());
    UUID node = UUID::random();
    ui::testing::ScriptedFilePanels panels;
    ui::testing::ScriptedAlerts alerts;
    std::vector<std::string> arguments{"quorvane"};
    std::filesystem::path folder;
    // The view and the control are declared last and so destroyed first, before the looper, the
    // engine and the scripted panels they work with.
    std::unique_ptr<NodeControlTestHost> view;
    std::shared_ptr<LooperControl> control;
};

TEST_F(LooperControlTest, TheBuilderMakesOneControlForALooperOnly) {
    const auto rows = makeLooperControls(looper, node, engine);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(dynamic_cast<LooperControl*>(rows[0].get()));
    // This control was never given to a host, so the test has to tear it down itself.
    rows[0]->teardown();
    EXPECT_TRUE(makeLooperControls(nullptr, node, engine).empty());

    // The dispatcher's entry: a looper node of the canvas gets the panel.
    const auto canvasNode = CanvasNode::make(UUID::random(), ToolType::looper, "Looper", {0, 0}, {160, 100}, true, true,
                                             false, {}, DefaultProcessorFactory().makeProcessor(ToolType::looper));
    const auto panel = makeNodeControls(canvasNode, engine);
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_TRUE(dynamic_cast<LooperControl*>(panel[0].get()));
    // The panel's compact height of 327 plus the 28 and 4 points the node adds around its
    // controls. A change to the panel's height has to show up here too.
    EXPECT_EQ(nodeHeightFittingControls(panel), 28 + 327 + 4);
    panel[0]->teardown();
    EXPECT_TRUE(commands().empty());  // building posts nothing
}

TEST_F(LooperControlTest, PickersAndKnobsShowTheConfigurationAndPostOneFieldEach) {
    // Set before the control is built, so the first values shown must come from the configuration
    // itself and not from a later refresh.
    looper->modifyConfiguration([](auto& c) {
        c.quantizeGrid = 12;
        c.postRecordAction = 1;
        c.inputMonitor = 3;
        c.recordLengthBars = 4;
        c.swing = 62;
    });
    auto& c = build();
    EXPECT_EQ(shown(*c.picker(2)), "1/8");
    EXPECT_EQ(shown(*c.picker(3)), "Overdub");
    EXPECT_EQ(shown(*c.picker(5)), "Rec/OVR/Stop");
    EXPECT_EQ(shown(*c.picker(0)), "4");
    EXPECT_EQ(c.swingKnob()->currentValue(), 62);
    EXPECT_EQ(c.transposeKnob()->range(), (MIDILearnRange{-24, 24}));
    EXPECT_EQ(c.transposeKnob()->origin(), 0);
    EXPECT_EQ(c.swingKnob()->origin(), 50);
    EXPECT_EQ(c.swingKnob()->label(), "Swing");
    EXPECT_TRUE(c.swingKnob()->showsValueOnHover());

    // A stored grid that is not offered, 3, is shown as the first option but must not be written
    // back. The empty queue after it proves that displaying a fallback is not an edit.
    configure([](auto& config) { config.quantizeGrid = 3; });
    EXPECT_EQ(shown(*c.picker(2)), "Off");  // not in the list: the first option
    EXPECT_TRUE(commands().empty());

    // Four picks are made before anything is applied. The two on the same picker must stay
    // separate records in order, 0 for "Free" and then 8, and must not be merged into the last
    // one.
    pick(2, "1/16");
    pick(0, "Free");
    pick(0, "8");
    pick(4, "2 Bars");
    const auto records = applied();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].first.quantizeGrid, 6);
    EXPECT_EQ(records[1].first.recordLengthBars, 0);
    EXPECT_EQ(records[2].first.recordLengthBars, 8);
    EXPECT_EQ(records[3].first.preCountBars, 2);
    for (const auto& [config, rebuild] : records) EXPECT_FALSE(rebuild);

    // A knob drag posts the value without its fraction, once per step.
    const ui::Rect knob = c.transposeKnob()->layer()->frame();
    // The drag goes up by 12 points twice, and smaller y means a larger value. Press and release
    // post nothing of their own here, so two moves give two records, unlike the volume bar further
    // down.
    const ui::Point centre = middle(knob);
    view->press(c, centre);
    view->drag(c, {centre.x, centre.y - 12});
    view->drag(c, {centre.x, centre.y - 24});
    view->release(c, {centre.x, centre.y - 24});
    const auto drags = applied();
    ASSERT_EQ(drags.size(), 2u);
    // The knob may hold a fraction while the configuration stores whole steps, so the cast here
    // cuts it off in the same way as the posted value.
    EXPECT_EQ(drags[1].first.transpose, static_cast<std::int64_t>(c.transposeKnob()->currentValue()));
    EXPECT_GT(drags[1].first.transpose, drags[0].first.transpose);
}

TEST_F(LooperControlTest, LiveValuesShowOnTheKnobsAndLeaveTheConfiguration) {
    auto& c = build();
    // A live value lies over the configured one. The knob shows 30 while its configured value and
    // the looper's configuration both stay at 50. Clearing the live value brings 50 back, and
    // nothing is posted at any point, so a live change can never be saved by accident.
    looper->setValue(30, "swing");
    looper->setValue(-7, "transpose");
    // The panel does not hear of live values by itself in this test; the refresh reads them from
    // the processor.
    c.refreshRuntime();
    EXPECT_EQ(c.swingKnob()->currentValue(), 30);
    EXPECT_EQ(c.transposeKnob()->currentValue(), -7);
    EXPECT_EQ(c.swingKnob()->configValue(), 50);
    EXPECT_EQ(looper->configuration().swing, 50);
    looper->setValue(std::nullopt, "swing");
    c.refreshRuntime();
    EXPECT_EQ(c.swingKnob()->currentValue(), 50);
    EXPECT_TRUE(commands().empty());
}

TEST_F(LooperControlTest, TheMetronomeSectionFollowsTheAppliedConfigurationAndHoldsOneConsumer) {
    auto& c = build();
    EXPECT_EQ(c.height(), 327);
    EXPECT_TRUE(c.divider3()->isHidden());
    EXPECT_TRUE(c.volumeTrackLayer()->isHidden());
    EXPECT_TRUE(c.metronomeOutputPicker()->layer()->isHidden());
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 0);

    const ui::Rect toggle = c.metronomeToggle()->layer()->frame();
    EXPECT_EQ(toggle.size.width, 120);
    // x 30 lies on the check box, which starts at the left and is 120 wide. The press takes the
    // click consumer at once and posts the edit, but the section opens in two further steps: the
    // record is applied, then the layout runs again.
    press({30, toggle.midY()});
    EXPECT_TRUE(c.holdsClickConsumer());
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 1);
    EXPECT_EQ(c.height(), 327);  // not before the engine applied it
    const auto records = applied();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].first.metronome);
    EXPECT_TRUE(records[0].second);  // the only looper edit that rebuilds
    view->relayout();
    EXPECT_EQ(c.height(), 395);
    EXPECT_FALSE(c.divider3()->isHidden());
    EXPECT_FALSE(c.volumeTrackLayer()->isHidden());
    EXPECT_EQ(c.metronomeOutputPicker()->layer()->frame().maxY(), 382.5);
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 1);  // refreshes take no second one

    // Off again through the box: released.
    press({30, c.metronomeToggle()->layer()->frame().midY()});
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 0);
    // This call also applies the record that turns the metronome off. Without it the layout below
    // would still find the metronome on and keep the height at 395.
    ASSERT_EQ(applied().size(), 1u);
    view->relayout();
    EXPECT_EQ(c.height(), 327);
}

TEST_F(LooperControlTest, WithoutAnEngineTheMetronomeBoxLetsGoAtTheNextRefreshAndAtTeardown) {
    auto& c = build(nullptr);
    // With no engine the press cannot post, so the configuration stays off. The box shows on and
    // holds a consumer until the refresh compares it with the configuration, turns it off and
    // gives the consumer back.
    press({30, c.metronomeToggle()->layer()->frame().midY()});
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 1);
    c.refreshRuntime();  // the configuration stayed off
    EXPECT_FALSE(c.metronomeToggle()->isOn());
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 0);
    press({30, c.metronomeToggle()->layer()->frame().midY()});
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 1);
    // The second press leaves a consumer held, so teardown itself has to release it. The fixture's
    // reference keeps the control alive, which lets the checks below see that its children,
    // decorators and layers are gone.
    view->host().removeAllControls();  // tears it down
    EXPECT_EQ(ClickAudioEngine::shared().activeConsumers(), 0);
    EXPECT_TRUE(c.childControls().empty());
    EXPECT_TRUE(c.midiLearnDecorators().empty());
    EXPECT_TRUE(c.layer()->sublayers().empty());
}

TEST_F(LooperControlTest, TheVolumeBarPostsEveryStepAndStartsOnlyWhileTheMetronomeIsOn) {
    // The volume bar takes a press only while the metronome is on, so this has to be set before
    // the control is built.
    looper->modifyConfiguration([](auto& c) { c.metronome = true; });
    auto& c = build();
    const ui::Rect track = c.volumeTrackLayer()->frame();
    // The middle of the track is 63 of its 126 points, hence the fill width of 63 and the text
    // 50%. The click engine's volume changes during the press itself, before any record is
    // applied, so the user hears the level while dragging.
    view->press(c, middle(track));
    EXPECT_TRUE(c.isDraggingMetronomeVolume());
    EXPECT_EQ(c.volumeFillLayer()->frame().size.width, 63);
    EXPECT_EQ(c.metronomePills()[1].textLayer->string(), "50%");
    EXPECT_FLOAT_EQ(ClickAudioEngine::shared().volume(), 0.5f);
    // Once begun, the drag follows the pointer outside the track and clamps: 40 points left of it
    // gives 0 and 500 points right of it gives 1.
    view->drag(c, {track.minX() - 40, track.midY()});
    EXPECT_EQ(c.metronomePills()[1].textLayer->string(), "0%");
    view->drag(c, {track.maxX() + 500, track.midY()});
    EXPECT_EQ(c.metronomePills()[1].textLayer->string(), "100%");
    view->release(c, {track.maxX() + 500, track.midY()});
    EXPECT_FALSE(c.isDraggingMetronomeVolume());
    const auto records = applied();
    ASSERT_EQ(records.size(), 4u);  // press, two drags, release
    EXPECT_FLOAT_EQ(records[0].first.metronomeVolume, 0.5f);
    EXPECT_FLOAT_EQ(records[1].first.metronomeVolume, 0.0f);
    EXPECT_FLOAT_EQ(records[3].first.metronomeVolume, 1.0f);

    // The grab margin: 6 points above the track still starts a drag.
    const ui::Point above{track.midX(), track.minY() - 5};
    press(above);
    // A press and a release without a move still post one record each. One point either side of
    // the 6 point margin is tested: 5 above the track starts a drag, 7 above does nothing.
    EXPECT_EQ(applied().size(), 2u);
    press({track.midX(), track.minY() - 7});
    EXPECT_TRUE(commands().empty());

    // With the metronome off the same press is no volume drag.
    configure([](auto& config) { config.metronome = false; });
    // The hidden bar still has a frame, so its old place can be pressed. The point is 5 above it,
    // inside the margin that started a drag a moment ago, so the metronome setting alone makes the
    // difference.
    const ui::Rect offTrack = c.volumeTrackLayer()->frame();
    view->press(c, {offTrack.midX(), offTrack.minY() - 5});
    EXPECT_FALSE(c.isDraggingMetronomeVolume());
    view->release(c, {offTrack.midX(), offTrack.minY() - 5});
    EXPECT_TRUE(commands().empty());
}

TEST_F(LooperControlTest, TheOutputPickerListsTheDevicesAndAppliesAPickWhileRunning) {
    // The devices are set before the control is built, so the picker can list them. They follow
    // the default entry in the order given here.
    output->setDevices(
        {{audio::deviceIDForUID("usb"), "usb", "USB Audio", 2}, {audio::deviceIDForUID("hdmi"), "hdmi", "HDMI", 2}});
    looper->modifyConfiguration([](auto& c) {
        c.metronome = true;
        c.metronomeDeviceUID = "gone";
    });
    auto& c = build();
    const auto& picker = *c.metronomeOutputPicker();
    std::vector<std::string> titles;
    for (const auto& o : picker.options()) titles.push_back(o.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"System Default", "USB Audio", "HDMI"}));
    EXPECT_EQ(shown(picker), "System Default");  // unknown: shown as the default, kept stored
    EXPECT_EQ(looper->configuration().metronomeDeviceUID, "gone");
    // The picks below are expected to reach the output at once, which applies to a running click
    // engine. If it did not run, the later checks would say nothing, so the test stops here.
    ASSERT_TRUE(ClickAudioEngine::shared().isRunning());

    // The output picker is reached through its own accessor and not by index, so pick() cannot be
    // used for it. As there, the choice is queued before the press that opens the menu.
    auto pickOutput = [&](const std::string& title) {
        const ui::Rect frame = picker.layer()->frame();
        view->presenter().chooseInNextPopUp(title);
        press({frame.minX() + 200, frame.midY()});
    };
    pickOutput("HDMI");
    EXPECT_EQ(output->currentDevice(), audio::deviceIDForUID("hdmi"));
    EXPECT_EQ(ClickAudioEngine::shared().selectedDeviceUID(), "hdmi");
    // Going back to the default forgets the selected UID but leaves the running output on its
    // device. The stored setting and the device in use can therefore differ, and the test checks
    // both.
    pickOutput("System Default");
    EXPECT_EQ(output->currentDevice(), audio::deviceIDForUID("hdmi"));  // not switched
    EXPECT_EQ(ClickAudioEngine::shared().selectedDeviceUID(), std::nullopt);
    const auto records = applied();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first.metronomeDeviceUID, "hdmi");
    EXPECT_EQ(records[1].first.metronomeDeviceUID, std::nullopt);
}

// Each state, each transport button: what a press posts and how it looks.
TEST_F(LooperControlTest, TransportPressesPostOnlyWhenEnabled) {
    struct Case {
        const char* name;
        std::function<void(LooperControlTest&)> reach;
        std::vector<int> posts;  // action codes, per button REC OVR PLAY STOP CLR; -1 nothing
    };
    // Action codes do not follow the button order: REC, OVR, PLAY, STOP, CLR post 0, 2, 1, 3, 4.
    // Code that used the button index as the action would swap overdub and play, which the stopped
    // row catches.
    const std::vector<Case> cases = {
        {"empty", [](auto&) {}, {0, -1, -1, -1, -1}},
        {"recording", [](auto& t) { t.request(LooperAction::record); }, {-1, -1, 1, 3, 4}},
        {"counting",
         [](auto& t) {
             // With a bar of pre-count, the same record request leads to counting and not straight
             // to recording.
             t.looper->modifyConfiguration([](auto& c) { c.preCountBars = 1; });
             t.request(LooperAction::record);
         },
         {-1, -1, -1, -1, 4}},
        {"stopped",
         [](auto& t) {
             // Importing a loop is enough to reach the stopped state. STOP is then the lit button,
             // and so the one that posts nothing.
             t.loadLoop({{0, 60, 100, 0, 12}});
         },
         {0, 2, 1, -1, 4}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh looper for each case, so no loop or setting carries over. It has to be replaced
        // before build, which hands the current one to the control.
        looper = std::make_shared<LooperProcessor>(nullptr, std::make_shared<SilentMetronome>());
        k.reach(*this);
        auto& c = build();
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const auto before = c.transportButtons()[static_cast<std::size_t>(i)];
            const ui::Point p = middle(before.frame);
            EXPECT_TRUE(view->press(c, p));  // handled also when disabled
            EXPECT_EQ(c.pressedButton(),
                      (LooperControl::PressedButton{LooperControl::PressedButton::Kind::transport, i}));
            const auto& pressed = c.transportButtons()[static_cast<std::size_t>(i)];
            EXPECT_TRUE(pressed.isPressed);
            // The presses are only posted and never applied, so the looper stays in the case's
            // state through all five buttons and each is judged by the same row.
            const auto state = looperTransportButtonState(looper->transport(), i);
            // Disabled colours win over the pressed look.
            EXPECT_EQ(pressed.backgroundLayer->backgroundColor(),
                      state.disabled ? ui::Color::white(0.08) : pressed.accent.withAlpha(0.42));
            view->release(c, p);
            EXPECT_FALSE(c.pressedButton());
            const auto posted = commands();
            if (k.posts[static_cast<std::size_t>(i)] < 0) {
                EXPECT_TRUE(posted.empty());
            } else {
                ASSERT_EQ(posted.size(), 1u);
                const auto* transition = posted[0].as<EngineCommand::LooperRequestTransition>();
                ASSERT_TRUE(transition);
                EXPECT_EQ(transition->nodeID, node);
                EXPECT_EQ(transition->action, k.posts[static_cast<std::size_t>(i)]);
            }
        }
        // Every lit button is also disabled, and the disabled look comes first.
        for (int i = 0; i < 5; ++i) {
            const auto& chrome = c.transportButtons()[static_cast<std::size_t>(i)];
            const auto state = looperTransportButtonState(looper->transport(), i);
            // Full accent is the colour of a button that is lit but enabled, which no transport
            // state gives. At rest a button is therefore either the disabled grey or the plain
            // accent at 0.22.
            EXPECT_EQ(chrome.backgroundLayer->backgroundColor(),
                      state.disabled ? ui::Color::white(0.08) : chrome.accent.withAlpha(0.22));
            EXPECT_EQ(chrome.textLayer->string(), chrome.title);
        }
        // Takes the old panel down before the next case replaces the looper under it.
        view.reset();
    }
}

TEST_F(LooperControlTest, TheTransportDisplayFollowsTheProcessor) {
    auto& c = build();
    EXPECT_EQ(c.countLayer()->string(), "1:1 / 1");
    EXPECT_EQ(c.statusLayer()->string(), "Empty");
    EXPECT_EQ(c.statusDotLayer()->backgroundColor(), ui::Theme::systemGray());
    EXPECT_EQ(c.countLayer()->font(), ui::Font::monospacedDigit(28, ui::FontWeight::bold));
    // Loading and playing go straight to the processor, so the panel still shows "Empty" until the
    // refresh. The counter is compared with the processor's own text, so this test does not fix
    // where in the loop playing starts.
    loadLoop({{0, 60, 100, 0, 12}});
    request(LooperAction::play);
    c.refreshRuntime();
    EXPECT_EQ(c.statusLayer()->string(), "Playing");
    EXPECT_EQ(c.statusDotLayer()->backgroundColor(), ui::Theme::systemGreen());
    const auto texts = c.accessibilityTextItems();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].identifier, "looper-counter-" + node.string());
    EXPECT_EQ(texts[0].value, looper->positionText());
    EXPECT_EQ(texts[1].identifier, "looper-status-" + node.string());
    EXPECT_EQ(texts[1].value, "Playing");
}

TEST_F(LooperControlTest, ActionButtonsFollowTheSnapshotsAndTheTransport) {
    auto& c = build();
    auto actionAt = [&](int i) { return middle(c.actionButtons()[static_cast<std::size_t>(i)].frame); };
    // The press is still sent to each button; the empty queue shows that the disabled ones drop
    // it.
    for (int i = 0; i < 4; ++i) press(actionAt(i));  // all disabled while empty
    EXPECT_TRUE(commands().empty());

    loadLoop({{0, 60, 100, 0, 12}});
    // Overdubbing takes the snapshot that undo returns to. There is nothing to redo yet, so the
    // four presses below give three commands: undo, double and halve.
    request(LooperAction::overdub);  // keeps the loop for undo
    c.refreshRuntime();
    EXPECT_EQ(c.actionButtons()[1].backgroundLayer->backgroundColor(), ui::Color::white(0.08));  // no redo
    for (int i = 0; i < 4; ++i) press(actionAt(i));
    const auto posted = commands();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_TRUE(posted[0].as<EngineCommand::LooperUndo>());
    EXPECT_TRUE(posted[1].as<EngineCommand::LooperDoubleLoopLength>());
    EXPECT_TRUE(posted[2].as<EngineCommand::LooperHalveLoopLength>());
    // The undo posted above was drained and never carried out, so the looper is moved back by
    // hand. That creates the redo step which enables the second button after the refresh.
    looper->undo();
    c.refreshRuntime();
    press(actionAt(1));
    const auto redo = commands();
    ASSERT_EQ(redo.size(), 1u);
    EXPECT_TRUE(redo[0].as<EngineCommand::LooperRedo>());

    // The host's end of the press feedback lets go of a held button.
    view->press(c, actionAt(2));
    EXPECT_TRUE(c.actionButtons()[2].isPressed);
    c.setPressed(false);
    EXPECT_FALSE(c.actionButtons()[2].isPressed);
    EXPECT_FALSE(c.pressedButton());
    // The button was already let go by setPressed, so this ends the host's side of the press. The
    // drain after it drops whatever the press posted, which this test does not check.
    view->release(c, actionAt(2));
    commands();
}

TEST_F(LooperControlTest, WithoutAnEngineAPressIsHandledPressedAndLaidOutButPostsNothing) {
    auto& c = build(nullptr);
    view->press(c, middle(c.transportButtons()[0].frame));
    EXPECT_TRUE(c.transportButtons()[0].isPressed);
    view->release(c, middle(c.transportButtons()[0].frame));
    // The result says whether the index names a button, not whether anything was posted: transport
    // 0 is accepted without an engine, while 5 and 6 are one past the last transport and action
    // buttons.
    EXPECT_TRUE(c.performTransport(0));
    EXPECT_TRUE(c.performAction(5));  // import: the panel is cancelled
    EXPECT_FALSE(c.performTransport(5));
    EXPECT_FALSE(c.performAction(6));
    EXPECT_TRUE(commands().empty());
}

TEST_F(LooperControlTest, ExportWritesTheLoopThroughTheSavePanel) {
    auto& c = build();
    const ui::Point exportButton = middle(c.actionButtons()[4].frame);
    // A loop of controller events without notes counts as nothing to export, so the press must
    // stop before the panel opens. The button itself is enabled, since a loop is loaded.
    loadLoop({}, {{0, 0xB0, 7, 100, 3}});  // raw events only: nothing to export
    press(exportButton);
    EXPECT_TRUE(panels.savePanels().empty());

    loadLoop({{0, 60, 100, 0, 12}, {24, 64, 90, 0, 12}}, {{12, 0xB0, 7, 100, 3}});
    const auto loop = looper->loop();
    const Bytes expected = ProcessorLooperMIDIFile::write(loop.events, loop.rawEvents, loop.lengthInTicks);
    // The answer has no extension on purpose. The file is looked for as take.mid below, so the
    // export has to add the extension itself.
    panels.answerSave((folder / "take").string());
    press(exportButton);
    ASSERT_EQ(panels.savePanels().size(), 1u);
    EXPECT_EQ(panels.savePanels()[0].nameFieldValue, "Looper.mid");
    EXPECT_EQ(panels.savePanels()[0].allowedExtensions, ui::midiFileExtensions());
    auto written = paths::readFile((folder / "take.mid").string());
    ASSERT_TRUE(written);
    EXPECT_EQ(written.value(), expected);
    EXPECT_TRUE(alerts.shown().empty());
    press(exportButton);  // cancelled: nothing
    EXPECT_TRUE(alerts.shown().empty());

    // A failed write is shown, naming the file, and leaves what is there.
    std::filesystem::create_directories(folder / "taken.mid");
    // A directory already has the chosen name, so the write fails whatever permissions the test
    // runs with. It must still be a directory afterwards, which shows that the failed export did
    // not replace it.
    panels.answerSave((folder / "taken.mid").string());
    press(exportButton);
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_NE(alerts.shown()[0].informativeText.find("taken.mid"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.mid"));
    EXPECT_TRUE(commands().empty());
}

TEST_F(LooperControlTest, ImportPostsTheFileBytesFromThePanelOrTheFixedFile) {
    auto& c = build();
    const ui::Point importButton = middle(c.actionButtons()[5].frame);
    const Bytes file = ProcessorLooperMIDIFile::write(std::vector<ProcessorNoteEvent>{{0, 62, 80, 0, 6}}, {}, 96);
    ASSERT_TRUE(paths::writeFileAtomically((folder / "in.mid").string(), file));
    // Gives the bytes only if exactly one command was posted and it is an import for this node;
    // anything else gives no value and fails the comparison. It drains the queue, so the next
    // check starts empty.
    auto postedBytes = [&]() -> std::optional<Bytes> {
        const auto posted = commands();
        if (posted.size() != 1) return std::nullopt;
        const auto* import = posted[0].as<EngineCommand::LooperImportMIDIFile>();
        if (!import || import->nodeID != node) return std::nullopt;
        return import->data;
    };

    panels.answerOpen({(folder / "in.mid").string()});
    press(importButton);
    ASSERT_EQ(panels.openPanels().size(), 1u);
    const auto& options = panels.openPanels()[0];
    EXPECT_TRUE(options.canChooseFiles);
    EXPECT_FALSE(options.canChooseDirectories);
    EXPECT_FALSE(options.allowsMultipleSelection);
    EXPECT_EQ(options.allowedExtensions, ui::midiFileExtensions());
    EXPECT_EQ(postedBytes(), file);

    // A UI-test run takes the fixed file without a panel.
    const auto fixed = folder / "fixed.mid";
    ASSERT_TRUE(paths::writeFileAtomically(fixed.string(), file));
    arguments = {"quorvane", "--uitesting"};
    press(importButton);
    // The count is still 1, from the first import, so the fixed file was used without opening
    // another panel.
    EXPECT_EQ(panels.openPanels().size(), 1u);
    EXPECT_EQ(postedBytes(), file);

    // Not a regular file of its own (a link to one): the panel, cancelled.
    std::filesystem::remove(fixed);
    std::filesystem::create_symlink(folder / "in.mid", fixed);
    press(importButton);
    // The second panel proves the fallback. No answer was queued for it, so it counts as cancelled
    // and nothing is posted.
    EXPECT_EQ(panels.openPanels().size(), 2u);
    EXPECT_TRUE(commands().empty());

    // A file that cannot be read is shown and posts nothing.
    panels.answerOpen({(folder / "missing.mid").string()});
    // The UI-test argument is still set, but the fixed path is still a link, so this press goes to
    // the panel as well and gets the missing file from it.
    press(importButton);
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_NE(alerts.shown()[0].informativeText.find("missing.mid"), std::string::npos);
    EXPECT_TRUE(commands().empty());
}

TEST(LooperFixedFile, OnlyARegularFileUnderTheUITestArgument) {
    EXPECT_STREQ(kLooperTestImportPath, "/tmp/quorvane_test_looper_import.mid");
    const auto folder = std::filesystem::temp_directory_path() / ("looper-fixed-" + UUID::random().string());
    std::filesystem::create_directories(folder / "dir");
    const auto file = folder / "f.mid";
    // The unnamed stream is closed at the end of the statement, so the file is complete before it
    // is tested. Four bytes are enough, because the function looks at what kind of file it is and
    // not at its contents.
    std::ofstream(file) << "MThd";
    std::filesystem::create_symlink(file, folder / "link.mid");
    const std::vector<std::string> ui{"quorvane", "--uitesting"};
    // One accepted case and then one reason for refusal at a time: the argument is absent, the
    // path is a link even though it leads to the accepted file, it is a directory, or nothing is
    // there.
    EXPECT_EQ(looperTestImportPath(ui, file.string()), file.string());
    EXPECT_EQ(looperTestImportPath({"quorvane"}, file.string()), std::nullopt);
    EXPECT_EQ(looperTestImportPath(ui, (folder / "link.mid").string()), std::nullopt);
    EXPECT_EQ(looperTestImportPath(ui, (folder / "dir").string()), std::nullopt);
    EXPECT_EQ(looperTestImportPath(ui, (folder / "none.mid").string()), std::nullopt);
    std::filesystem::remove_all(folder);
}

TEST_F(LooperControlTest, MIDILearnOfTheButtonsKnobsAndPickers) {
    auto& c = build();
    const std::vector<std::string> ports{"record", "overdub", "play",   "stop", "clear",
                                         "undo",   "redo",    "double", "halve"};
    // Nine decorators: five transport buttons and four loop actions. The two file buttons have
    // none, because they open a panel and are not something to trigger from a MIDI controller.
    ASSERT_EQ(c.midiLearnDecorators().size(), 9u);
    for (const auto& port : ports) {
        SCOPED_TRACE(port);
        const auto& d = c.midiLearnDecorators().at(port)->descriptor();
        EXPECT_EQ(d.nodeID, node);
        EXPECT_EQ(d.defaultTriggerMode, MIDILearnTriggerMode::momentary);
        EXPECT_EQ(d.placement, MIDILearnDotPlacement::button);
        EXPECT_EQ(d.range, (MIDILearnRange{0, 1}));
        // Buttons have no live value to clear, so this callback is empty for them. Knobs and
        // pickers differ: the input monitor's callback is called further down and must post a
        // clear for its own port.
        EXPECT_FALSE(d.clearLiveValue);
    }
    EXPECT_EQ(c.midiLearnDecorators().at("double")->descriptor().displayName, "\u00D72");
    const auto& trans = c.transposeKnob()->midiLearnDecorator()->descriptor();
    EXPECT_EQ(trans.portID, "transpose");
    EXPECT_EQ(trans.range, (MIDILearnRange{-24, 24}));
    EXPECT_EQ(trans.placement, MIDILearnDotPlacement::knob);
    EXPECT_EQ(c.probKnob()->midiLearnPortID(), "probability");
    const auto& monitor = c.picker(5)->midiLearnDecorator()->descriptor();
    EXPECT_EQ(monitor.portID, "inputMonitor");
    // A picker's range runs over its option indices, so four monitor modes give 0 to 3. Adding an
    // option has to widen the range too.
    EXPECT_EQ(monitor.range, (MIDILearnRange{0, 3}));
    EXPECT_EQ(monitor.placement, MIDILearnDotPlacement::picker);
    EXPECT_EQ(monitor.defaultTriggerMode, MIDILearnTriggerMode::continuous);
    ASSERT_TRUE(monitor.clearLiveValue);
    monitor.clearLiveValue();
    const auto cleared = commands();
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(*cleared[0].as<EngineCommand::ClearMIDILearnLiveValue>(),
              (EngineCommand::ClearMIDILearnLiveValue{node, "inputMonitor"}));
    EXPECT_FALSE(c.metronomeToggle()->midiLearnDecorator());
    EXPECT_FALSE(c.metronomeOutputPicker()->midiLearnDecorator());

    // Menus: a learnable button gives its decorator's, a file button none.
    const auto menu = view->rightClick(c, middle(c.transportButtons()[2].frame));
    ASSERT_TRUE(menu);
    // The menus are built anew on request, so they are compared by their number of items and not
    // as objects.
    EXPECT_EQ(menu->items().size(), c.midiLearnDecorators().at("play")->makeMenu()->items().size());
    EXPECT_FALSE(view->rightClick(c, middle(c.actionButtons()[4].frame)));
    EXPECT_FALSE(view->rightClick(c, middle(c.actionButtons()[5].frame)));
    EXPECT_TRUE(c.accessibilityMenu(looperActionIdentifier(3, node)));
    EXPECT_FALSE(c.accessibilityMenu(looperActionIdentifier(4, node)));

    // Hover lights only the hovered button's decorator.
    view->move(c, middle(c.actionButtons()[3].frame));
    for (const auto& port : ports) EXPECT_EQ(c.midiLearnDecorators().at(port)->isHovered(), port == "halve") << port;
    // The refresh also drops the hover, so a decorator cannot stay lit if the pointer has gone
    // without a further move.
    c.refreshMIDILearnState();
    EXPECT_FALSE(c.midiLearnDecorators().at("halve")->isHovered());

    // The hovered value port highlights the knob of that port only.
    c.hoveredValuePortDidChange(std::string("swing"));
    EXPECT_EQ(c.hoveredValuePortID(), "swing");
    EXPECT_NE(c.swingKnob()->highlightLayer()->borderColor(), ui::Color::clear());
    EXPECT_EQ(c.probKnob()->highlightLayer()->borderColor(), ui::Color::clear());
    c.hoveredValuePortDidChange(std::nullopt);
    EXPECT_EQ(c.swingKnob()->highlightLayer()->borderColor(), ui::Color::clear());
}

TEST_F(LooperControlTest, AccessibilityActionsRunTheButtonsWithoutPressFeedback) {
    auto& c = build();
    const auto items = c.accessibilityActionItems();
    // Five transport buttons come first and the six actions follow, so index 7 is 5 + 2, the
    // doubling button. Items of the child controls come after these eleven.
    ASSERT_GE(items.size(), 11u);
    EXPECT_EQ(items[0], (NodeControlAccessibilityActionItem{looperTransportIdentifier(0, node),
                                                            c.transportButtons()[0].frame, "REC"}));
    EXPECT_EQ(items[7].identifier, "looper-action-double2-" + node.string());
    EXPECT_EQ(items[7].label, "\u00D72");
    // The children's items follow, moved into the control's space.
    const auto picker =
        std::find_if(items.begin(), items.end(), [](const auto& i) { return i.identifier == "picker-quantizegrid"; });
    ASSERT_NE(picker, items.end());
    // The picker reports its value field in its own space. The panel adds the picker's x, 148 from
    // the layout, and without that shift the item would lie at the left edge of the panel.
    EXPECT_EQ(picker->frame.minX(), 148 + c.picker(2)->valueBgLayer()->frame().minX());

    EXPECT_TRUE(c.performAccessibilityAction("looper-transport-rec-" + node.string()));
    EXPECT_FALSE(c.pressedButton());
    const auto posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].as<EngineCommand::LooperRequestTransition>()->action, 0);
    EXPECT_FALSE(c.performAccessibilityAction("looper-transport-nothing"));
    // An identifier that is none of the panel's own buttons is offered to its children. The check
    // box handles this one and turns on; the unknown identifier above finds no taker and returns
    // false.
    EXPECT_TRUE(c.performAccessibilityAction("toggle-metronome"));  // a child's
    EXPECT_TRUE(c.metronomeToggle()->isOn());
    commands();
}

// The engine thread changes the looper while the panel reads it: every
// reader takes its own lock, so the two never race.
TEST_F(LooperControlTest, RefreshesRunAlongsideTheEngineThreadsLooperCommands) {
    auto& c = build();
    const Bytes file = ProcessorLooperMIDIFile::write(std::vector<ProcessorNoteEvent>{{0, 60, 100, 0, 12}}, {}, 96);
    std::atomic<bool> done{false};
    // The thread uses the file and the flag by reference, so both are declared before it. A
    // jthread joins when it is destroyed, so leaving the test early cannot let it outlive them.
    std::jthread engineSide([&] {
        for (int i = 0; i < 200; ++i) {
            // Each round goes through import, overdub, undo, doubling and clear, so the loop and
            // its snapshots keep changing size under the reader. It ends on clear, so a round
            // starts from an empty looper.
            looper->importMIDIFile(file);
            looper->requestTransition(static_cast<std::int64_t>(LooperAction::overdub));
            looper->requestTransition(static_cast<std::int64_t>(LooperAction::play));
            looper->undo();
            looper->doubleLoopLength();
            looper->requestTransition(static_cast<std::int64_t>(LooperAction::clear));
        }
        done = true;
    });
    int refreshes = 0;
    // The second condition gives at least one refresh even when the thread has finished before
    // this loop begins.
    while (!done || refreshes == 0) {
        c.refreshRuntime();
        (void)c.accessibilityTextItems();
        ++refreshes;
    }
    // Joining first means the looper no longer changes, so the last refresh and the comparison see
    // the same state. Without it the status could move between the two.
    engineSide.join();
    c.refreshRuntime();
    EXPECT_EQ(c.statusLayer()->string(), looper->statusText());
}

TEST_F(LooperControlTest, GrabsWithTheMetronomeOffAndOn) {
    output->setDevices({{audio::deviceIDForUID("usb"), "usb", "USB Audio", 2}});
    auto& c = build();
    // A playing loop gives the picture a running status and enabled buttons in place of the empty
    // panel. The images are checked only for not being empty; nothing here compares them with a
    // reference.
    loadLoop({{0, 60, 100, 0, 12}});
    request(LooperAction::play);
    view->relayout();
    EXPECT_FALSE(view->grab("looper_metronome_off", QUORVANE_TEST_ARTIFACTS).empty());
    configure([](auto& config) {
        config.metronome = true;
        config.metronomeVolume = 0.6f;
    });
    EXPECT_EQ(c.height(), 395);
    EXPECT_FALSE(view->grab("looper_metronome_on", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
