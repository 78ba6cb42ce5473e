/*
 * Drives one chip through its public actions, its real buttons and key events, against a live
 * canvas whose nodes each test puts there first. A test adds a node, builds a chip from the
 * returned snapshot, acts on it, then drains a virtual scheduler so that deferred refreshes and
 * control heights land at a known point. The fixture stands in for the row: its callbacks only
 * count, so a test must call setExpanded itself after a toggle. Widths come from a fixed measurer
 * and can be worked out by hand, while heights are read back from the laid-out controls or checked
 * as known sums.
 */
#include "Quorvane/chains/ChainsToolChip.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/chains/ChainsNodeControlsView.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/nodeviews/ToolHelpPopover.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/ChainsToolChip.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SpinButton.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

namespace uit = ui::testing;

// 7 points per character, so widths are known.
class FixedMeasurer final : public TextMeasurer {
public:
    double chipNameWidth(std::string_view text) const override { return 7.0 * static_cast<double>(text.size()); }
};

// Holds the canvas, the scheduler and at most one chip for a test. Collaborators are handed to the
// chip by pointer or reached through a global, so the order of setup and teardown matters.
class ChainsToolChipTest : public ::testing::Test {
protected:
    ChainsToolChipTest() {
        qv::testing::useScratchConfigHome();
        // Must come before a chip is made: its refresh task goes through nodeControlScheduler, and
        // with this scheduler in place nothing deferred runs until a test calls runPending.
        setNodeControlScheduler(&scheduler);
        canvas->attach(engine);
        // The chip is given only the modular, so this link is how it finds the live nodes that add
        // puts on the canvas.
        modular->attach(canvas, std::make_shared<StudioEngine>(engine));
    }
    // Members are destroyed after this body runs, so the chip is dropped by hand first, while its
    // canvas and scheduler still work. The global scheduler is then cleared, because it points at
    // a member about to go.
    ~ChainsToolChipTest() override {
        chip.reset();
        canvas->detach();
        setNodeControlScheduler(nullptr);
    }

    // Puts a node on the canvas and returns a snapshot with the same id, kind and name. The two
    // agree at first, so a test can tell live reads from the fall-back only after it changes the
    // canvas. An empty name becomes the kind's display name.
    ModularGraphNodeSnapshot add(ToolType type, std::string name = {}) {
        static const DefaultProcessorFactory factory;
        if (name.empty()) name = std::string(displayName(type));
        const UUID id = UUID::random();
        canvas->setNode(CanvasNode::make(id, type, name, {0, 0}, defaultNodeSize(type), true, true, false, {},
                                         factory.makeProcessor(type)));
        ModularGraphNodeSnapshot snap;
        snap.id = id;
        snap.toolType = type;
        snap.name = name;
        return snap;
    }

    // Replaces the fixture's chip, which destroys the previous one: a reference from an earlier
    // call is dead afterwards. The toggle callback leaves the chip's expansion alone.
    ChainsToolChip& make(const ModularGraphNodeSnapshot& node, bool expanded) {
        ChainsToolChip::Services services;
        services.measurer = &measurer;
        services.showScriptingGuide = [this] { opened.push_back("guide"); };
        services.showLooperManual = [this] { opened.push_back("manual"); };
        chip = std::make_unique<ChainsToolChip>(
            node, modular, expanded, [this] { ++toggles; },
            [this] {
                // Sampled at the moment of deletion, since looking after the click could not tell
                // whether the confirmation closed before or after the callback.
                deletedWhileConfirming = chip->showingDeleteConfirmation();
                ++deletes;
            },
            services);
        return *chip;
    }
    // Null when no such widget exists or it is not a button. The lookup uses chipID, which make
    // does not set, so a test must fill it in first.
    QAbstractButton* button(const std::string& suffix) const {
        return qobject_cast<QAbstractButton*>(uit::find(chip.get(), "chains_tool_" + chipID + suffix));
    }

    ui::VirtualScheduler scheduler;
    qv::testing::ScopedRecordingAnalytics analytics;
    FixedMeasurer measurer;
    std::shared_ptr<EngineThread> engine = qv::testing::idleEngine();
    std::shared_ptr<CanvasState> canvas = CanvasState::create();
    std::shared_ptr<Modular> modular = Modular::make(UUID::random(), "Studio 1");
    std::unique_ptr<ChainsToolChip> chip;
    std::string chipID;
    std::vector<std::string> opened;
    int toggles = 0;
    int deletes = 0;
    // Starts true so that the check for false also fails if the delete callback never runs.
    bool deletedWhileConfirming = true;
};

TEST_F(ChainsToolChipTest, CollapsedHasNoButtonsAndHeaderTapsNameTheStateEntered) {
    const auto node = add(ToolType::transpose);
    chipID = node.id.string();
    auto& c = make(node, false);
    EXPECT_EQ(ui::accessibilityIdentifier(&c), "chains_tool_" + chipID + "_chip");
    ASSERT_TRUE(button("_collapse_button"));
    ASSERT_TRUE(button("_delete_button"));
    // isHidden reads the button's own state. isVisible would be false for any child here, because
    // the chip itself has not been shown yet.
    EXPECT_TRUE(button("_collapse_button")->isHidden());
    EXPECT_TRUE(button("_delete_button")->isHidden());
    EXPECT_FALSE(c.controlsView());
    EXPECT_FALSE(c.expandedSize());
    // In a row, at its natural size.
    QWidget row;
    QPalette dark = row.palette();
    dark.setColor(QPalette::Window, QColor(22, 22, 22));
    row.setPalette(dark);
    row.setAutoFillBackground(true);
    auto* rowLayout = new QHBoxLayout(&row);
    // Top alignment and the stretch after it leave the chip at its natural size instead of filling
    // the 260 by 60 row, which the size checks below rely on.
    rowLayout->addWidget(&c, 0, Qt::AlignTop);
    rowLayout->addStretch(1);
    row.resize(260, 60);
    row.show();
    (void)QTest::qWaitForWindowExposed(&row);
    EXPECT_EQ(c.size(), c.sizeHint());
    EXPECT_LT(c.height(), 40);
    uit::grabPng(&row, "chains-tool-chip-collapsed", QUORVANE_TEST_ARTIFACTS);

    c.tapHeader();
    EXPECT_EQ(toggles, 1);
    c.setExpanded(true);
    EXPECT_FALSE(button("_collapse_button")->isHidden());
    EXPECT_EQ(button("_delete_button")->toolTip(), "Remove this tool");
    // This tap and the click after it both report a collapse: the toggle callback only counts, so
    // the chip is still expanded the second time. With the first tap that makes three toggles.
    c.tapHeader();
    button("_collapse_button")->click();
    EXPECT_EQ(toggles, 3);
    c.setParent(nullptr);  // the fixture owns it
    using qv::testing::RecordedUsageEvent;
    const UsageProperties kind{{"toolType", std::string("Transpose")}};
    EXPECT_EQ(analytics.events(),
              (std::vector<RecordedUsageEvent>{
                  {"chains_tool_expanded", kind}, {"chains_tool_collapsed", kind}, {"chains_tool_collapsed", kind}}));
}

TEST_F(ChainsToolChipTest, ExpandedSizeFollowsTheControlsAndTheName) {
    auto& c = make(add(ToolType::transpose), true);
    // A new expansion: 44 of body until the controls report.
    EXPECT_EQ(c.expandedSize()->height, 98);
    EXPECT_EQ(c.height(), 98);
    // Until this call the controls' report is still queued, which is why the height above is 44 +
    // 54 = 98. Afterwards it is 48 + 54 = 102.
    scheduler.runPending();
    EXPECT_EQ(c.bodyHeight(), 48);  // Transpose's two rows
    EXPECT_EQ(c.expandedSize()->height, 102);
    EXPECT_EQ(c.height(), 102);
    // A short name: the default node width.
    EXPECT_EQ(c.expandedSize()->width, defaultNodeSize(ToolType::transpose).width);

    struct Case {
        ToolType type;
        std::string name;
        double width;
    };
    // The name takes 7 points a character, a fixed amount for the kind is added, and the sum goes
    // up to a multiple of ten. The one-letter name would need only 7 + 119 = 126, so the node's
    // default width acts as the floor.
    const std::vector<Case> cases{
        {ToolType::transpose, std::string(20, 'n'), 260},  // 140 + 119 = 259, rounded up
        {ToolType::script, std::string(20, 'n'), 290},     // 140 + 141 = 281
        {ToolType::transpose, "T", defaultNodeSize(ToolType::transpose).width},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each pass destroys the chip before it, including the one c refers to. The width is ready
        // at once, with no need to run the scheduler.
        auto& x = make(add(k.type, k.name), true);
        EXPECT_EQ(x.expandedSize()->width, k.width);
        EXPECT_GE(x.expandedSize()->width, defaultNodeSize(k.type).width);
    }
}

TEST_F(ChainsToolChipTest, AnExpandedChipHostsTheNodesControls) {
    auto& c = make(add(ToolType::monophonic), true);
    QWidget row;
    QPalette dark = row.palette();
    dark.setColor(QPalette::Window, QColor(22, 22, 22));
    row.setPalette(dark);
    row.setAutoFillBackground(true);
    auto* rowLayout = new QHBoxLayout(&row);
    rowLayout->addWidget(&c, 0, Qt::AlignTop);
    rowLayout->addStretch(1);
    row.resize(300, 120);
    row.show();
    (void)QTest::qWaitForWindowExposed(&row);
    scheduler.runPending();
    ASSERT_TRUE(c.controlsView()->host());
    // The height is taken from the hosted control, so the test pins the 4 points of body around it
    // and the 54 of chrome, not the control's own layout.
    const double rows = c.controlsView()->host()->controls().front()->height();
    EXPECT_EQ(c.bodyHeight(), rows + 4);
    EXPECT_EQ(c.height(), rows + 4 + 54);
    EXPECT_EQ(c.controlsView()->height(), rows + 4);
    uit::grabPng(&row, "chains-tool-chip-expanded-monophonic", QUORVANE_TEST_ARTIFACTS);
    // row is destroyed before the fixture and deletes its children, so the chip has to leave it
    // while the fixture's unique_ptr still owns it.
    c.setParent(nullptr);
}

TEST_F(ChainsToolChipTest, ARenameOnTheCanvasChangesNameAndWidth) {
    const auto node = add(ToolType::transpose);
    auto& c = make(node, true);
    const double before = c.expandedSize()->width;
    auto live = canvas->node(node.id);
    live->setName(std::string(30, 'w'));
    canvas->setNode(live);
    // The refresh is coalesced on the scheduler, so the widget's own width is checked only after
    // this.
    scheduler.runPending();
    EXPECT_EQ(c.liveName(), std::string(30, 'w'));
    EXPECT_EQ(c.expandedSize()->width, 330);  // 210 + 119
    EXPECT_GT(c.expandedSize()->width, before);
    EXPECT_EQ(c.width(), 330);

    // Gone from the canvas: the snapshot's kind and name, and the placeholder.
    canvas->setNodes({});
    scheduler.runPending();
    // The snapshot kept the name from when the chip was made, so the fall-back is "Transpose" and
    // not the thirty letters last seen on the canvas.
    EXPECT_EQ(c.liveName(), "Transpose");
    ASSERT_TRUE(c.controlsView()->host());
    EXPECT_EQ(c.controlsView()->host()->controls().size(), 1u);
}

TEST_F(ChainsToolChipTest, RemovalAsksFirstAndACollapseCancelsIt) {
    const auto node = add(ToolType::transpose);
    chipID = node.id.string();
    auto& c = make(node, true);
    c.show();
    (void)QTest::qWaitForWindowExposed(&c);
    button("_delete_button")->click();
    EXPECT_TRUE(c.showingDeleteConfirmation());
    EXPECT_TRUE(c.deleteConfirmation()->isShown());
    EXPECT_EQ(c.deleteConfirmation()->arrowEdge(), ui::Edge::top);
    // Collapsing closes the popover as a cancel would: the flag and the popover both clear, and
    // the delete callback is not run.
    c.setExpanded(false);
    EXPECT_FALSE(c.showingDeleteConfirmation());
    EXPECT_FALSE(c.deleteConfirmation()->isShown());
    EXPECT_EQ(deletes, 0);

    c.setExpanded(true);
    c.askToDelete();
    // Searched from the popover's content, not from the chip, and by an identifier that carries no
    // node id, so button() cannot find it.
    auto* cancel =
        qobject_cast<QAbstractButton*>(uit::find(c.deleteConfirmation()->content(), "chains_tool_remove_cancel"));
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_FALSE(c.showingDeleteConfirmation());
    EXPECT_EQ(deletes, 0);

    c.askToDelete();
    auto* remove =
        qobject_cast<QAbstractButton*>(uit::find(c.deleteConfirmation()->content(), "chains_tool_remove_confirm"));
    ASSERT_TRUE(remove);
    remove->click();
    EXPECT_EQ(deletes, 1);
    EXPECT_FALSE(deletedWhileConfirming);  // closed before onDelete ran
}

TEST_F(ChainsToolChipTest, HelpOpensTheGuideTheManualOrTogglesTheCard) {
    auto& c = make(add(ToolType::transpose), true);
    c.show();
    (void)QTest::qWaitForWindowExposed(&c);
    ASSERT_TRUE(c.helpPopover());
    c.showHelp();
    EXPECT_TRUE(c.showingHelp());
    ASSERT_TRUE(c.helpPopover()->popover());
    EXPECT_TRUE(c.helpPopover()->popover()->isShown());
    EXPECT_EQ(c.helpPopover()->popover()->arrowEdge(), ui::Edge::trailing);
    // For a kind with a help card the second call closes what the first opened, and neither opens
    // a window.
    c.showHelp();
    EXPECT_FALSE(c.showingHelp());
    EXPECT_FALSE(c.helpPopover()->popover()->isShown());
    EXPECT_TRUE(opened.empty());
    scheduler.runPending();
    QWidget row;
    QPalette dark = row.palette();
    dark.setColor(QPalette::Window, QColor(22, 22, 22));
    row.setPalette(dark);
    row.setAutoFillBackground(true);
    auto* rowLayout = new QHBoxLayout(&row);
    rowLayout->addWidget(&c, 0, Qt::AlignTop);
    rowLayout->addStretch(1);
    row.resize(260, 110);
    row.show();
    (void)QTest::qWaitForWindowExposed(&row);
    uit::grabPng(&row, "chains-tool-chip-expanded", QUORVANE_TEST_ARTIFACTS);
    c.setParent(nullptr);

    // These kinds open a window in place of the card, so there is nothing to toggle: both calls go
    // through the service and showingHelp stays false. Two kinds times two calls give the four
    // entries counted below.
    for (const auto& [type, window] : {std::pair{ToolType::script, "guide"}, {ToolType::looper, "manual"}}) {
        auto& x = make(add(type), true);
        x.showHelp();
        x.showHelp();
        EXPECT_FALSE(x.showingHelp());
        EXPECT_EQ(opened.back(), window);
    }
    EXPECT_EQ(opened.size(), 4u);

    // The help button names the kind.
    bool found = false;
    // Only the looper chip from the last pass is still alive, so its name is the one to look for.
    for (auto* b : chip->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Help for Looper") found = true;
    EXPECT_TRUE(found);
}

// From the keyboard a chip opens from its header, and Tab then goes through
// its buttons, each with a name, on to its steppers: spin buttons a screen
// reader reads and steps, as on the canvas.
TEST_F(ChainsToolChipTest, TheKeyboardOpensTheChipAndReachesItsSteppers) {
    const auto node = add(ToolType::transpose);
    // Set on the live processor before the chip exists, so the steppers first appear at 12
    // semitones, which is also one whole octave.
    std::static_pointer_cast<TransposeProcessor>(canvas->node(node.id)->processor())->modifyConfiguration([](auto& c) {
        c.semitones = 12;
    });
    chipID = node.id.string();
    auto& c = make(node, false);
    QWidget row;
    auto* rowLayout = new QHBoxLayout(&row);
    rowLayout->addWidget(&c, 0, Qt::AlignTop);
    rowLayout->addStretch(1);
    row.resize(300, 140);
    ASSERT_TRUE(uit::activate(&row));

    // The header is the collapsed chip's one stop: Return on it asks to expand.
    QWidget* header = nullptr;
    // Both the name and the focus policy are matched, so that a widget which merely carries the
    // same name but takes no Tab focus is passed over.
    for (auto* w : c.findChildren<QWidget*>())
        if (w->accessibleName() == "Transpose" && w->focusPolicy() == Qt::TabFocus) header = w;
    ASSERT_TRUE(header);
    header->setFocus(Qt::TabFocusReason);
    uit::sendKey(header, Qt::Key_Return);
    EXPECT_EQ(toggles, 1);
    c.setExpanded(true);
    // Two queues have to drain before the walk below: the node controls' own, then Qt's. The walk
    // skips invisible widgets, so a button not yet shown would be missing from the stops.
    scheduler.runPending();
    QApplication::processEvents();  // a layout shows what it was given later
    ASSERT_TRUE(c.controlsView()->host());

    std::vector<std::string> stops;
    QWidget* at = header;
    // Qt's focus chain also holds widgets that Tab passes over, so those without Tab focus or not
    // visible are skipped. The chain is a ring: after three buttons and two steppers, the sixth
    // stop is the header again.
    for (int i = 0; i < 6; ++i) {
        at = at->nextInFocusChain();
        while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisible()) at = at->nextInFocusChain();
        stops.push_back(at->accessibleName().toStdString());
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"Help for Transpose", "Collapse", "Remove this tool", "Semitones",
                                               "Octaves", "Transpose"}));

    const auto spins = c.controlsView()->spinButtons();
    ASSERT_EQ(spins.size(), 2u);
    QAccessibleInterface* semitones = QAccessible::queryAccessibleInterface(spins[0]);
    QAccessibleInterface* octaves = QAccessible::queryAccessibleInterface(spins[1]);
    EXPECT_EQ(semitones->role(), QAccessible::SpinBox);
    EXPECT_EQ(semitones->text(QAccessible::Value), "+12");
    EXPECT_EQ(octaves->text(QAccessible::Value), "+1");
    // Over the stepper it stands for, and the mouse passes through it.
    EXPECT_TRUE(spins[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_GT(spins[0]->width(), 0);
    spins[0]->setFocus(Qt::TabFocusReason);
    // Both steppers show one value. Seven steps down take 12 to 5, which is less than an octave,
    // so the octave text falls to "0" with no sign.
    for (int i = 0; i < 7; ++i) uit::sendKey(spins[0], Qt::Key_Down);
    EXPECT_EQ(semitones->text(QAccessible::Value), "+5");
    EXPECT_EQ(octaves->text(QAccessible::Value), "0");
    // One octave up adds 12 to the shared value: 5 + 12 = 17, read as one octave again, while the
    // five odd semitones are kept.
    octaves->actionInterface()->doAction("Increase");
    EXPECT_EQ(semitones->valueInterface()->currentValue().toDouble(), 17);
    EXPECT_EQ(octaves->text(QAccessible::Value), "+1");
    uit::grabPng(&row, "chains-tool-chip-stepper-focused", QUORVANE_TEST_ARTIFACTS);
    c.setParent(nullptr);
}

}  // namespace
}  // namespace qv
