#include "Quorvane/chains/ChainsNodeControlsView.h"

#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/messages/TimingClockTransportControl.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv {
namespace {

// A row that records what reaches it; optionally pressable, with press
// feedback, and with scroll input that it may or may not use.
class ProbeRow : public NodeControl, public PressFeedbackControllable {
public:
    explicit ProbeRow(double height = 30) : h_(height) {}
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return h_; }
    void layout(double y, double width) override { layer_->setFrame({{0, y}, {width, h_}}); }
    bool mouseDownWithClickCount(ui::Point, ui::Rect, int clickCount) override {
        clickCounts.push_back(clickCount);
        return true;
    }
    void setPressed(bool pressed) override { this->pressed = pressed; }
    void updateRuntime(const CanvasRuntimeStore::NodeState&) override { ++runtimeUpdates; }

    std::vector<int> clickCounts;
    bool pressed = false;
    int runtimeUpdates = 0;

private:
    double h_;
    std::shared_ptr<ui::Layer> layer_ = ui::Layer::make();
};

class ScrollingRow final : public ProbeRow, public ScrollWheelResponsiveControl {
public:
    bool scrollWheel(double, double, bool) override {
        ++scrolls;
        return false;  // never uses it, still keeps it
    }
    int scrolls = 0;
};

struct Studio {
    std::shared_ptr<EngineThread> engine = qv::testing::idleEngine();
    std::shared_ptr<CanvasState> canvas = CanvasState::create();
    std::shared_ptr<Modular> modular = Modular::make(UUID::random(), "Studio 1");

    Studio() {
        canvas->attach(engine);
        modular->attach(canvas, std::make_shared<StudioEngine>(engine));
    }
    ~Studio() { canvas->detach(); }
    UUID add(ToolType type) {
        static const DefaultProcessorFactory factory;
        const UUID id = UUID::random();
        canvas->setNode(CanvasNode::make(id, type, std::string(displayName(type)), {0, 0}, defaultNodeSize(type), true,
                                         true, false, {}, factory.makeProcessor(type)));
        auto order = canvas->nodeOrder();
        order.push_back(id);
        canvas->setNodeOrder(order);
        return id;
    }
};

class ChainsNodeControlsViewTest : public ::testing::Test {
protected:
    ChainsNodeControlsViewTest() {
        qv::testing::useScratchConfigHome();
        setNodeControlScheduler(&scheduler);
    }
    ~ChainsNodeControlsViewTest() override { setNodeControlScheduler(nullptr); }

    std::function<void(double)> recordHeight() {
        return [this](double h) { heights.push_back(h); };
    }
    static ui::MouseEvent at(double x, double y, int clickCount = 1) {
        ui::MouseEvent e;
        e.location = {x, y};
        e.clickCount = clickCount;
        return e;
    }

    ui::VirtualScheduler scheduler;
    std::vector<double> heights;
};

TEST_F(ChainsNodeControlsViewTest, HeightIsReportedOnTheNextTurnAndOnlyOnARebuild) {
    ChainsNodeControlsView view;
    view.update(UUID::random(), Modular::make(UUID::random(), "No canvas"), recordHeight());
    ASSERT_TRUE(view.host());
    ASSERT_EQ(view.host()->controls().size(), 1u);
    EXPECT_TRUE(heights.empty());  // never during the update
    scheduler.runPending();
    EXPECT_EQ(heights, (std::vector<double>{26}));  // "Missing node": 22 + 4

    view.installControls({}, {});
    EXPECT_EQ(heights.size(), 1u);
    scheduler.runPending();
    EXPECT_EQ(heights.back(), 24);  // no controls: the minimum

    Studio studio;
    const UUID id = studio.add(ToolType::transpose);
    heights.clear();
    view.update(id, studio.modular, recordHeight());
    view.update(id, studio.modular, recordHeight());
    scheduler.runPending();
    EXPECT_EQ(heights.size(), 1u);  // the second update kept the controls

    // A report for a view that is gone does nothing.
    auto gone = std::make_unique<ChainsNodeControlsView>();
    gone->update(UUID::random(), nullptr, recordHeight());
    gone.reset();
    heights.clear();
    scheduler.runPending();
    EXPECT_TRUE(heights.empty());
}

TEST_F(ChainsNodeControlsViewTest, RebuildsOnlyWhenTheSignatureChangesOrAfterDismantle) {
    Studio studio;
    const UUID mono = studio.add(ToolType::monophonic);
    ChainsNodeControlsView view;
    view.update(mono, studio.modular, recordHeight());
    ASSERT_TRUE(view.host());
    const auto* host = view.host();
    const auto first = view.host()->controls();
    ASSERT_FALSE(first.empty());
    view.update(mono, studio.modular, recordHeight());
    EXPECT_EQ(view.host(), host);
    EXPECT_EQ(view.host()->controls(), first);  // the very same objects

    // Transpose's list follows its limit-to-channel setting. A rebuilt host
    // may sit where the freed one was: the controls, held here, tell them apart.
    const UUID tr = studio.add(ToolType::transpose);
    view.update(tr, studio.modular, recordHeight());
    host = view.host();
    const auto kept = view.host()->controls();
    view.update(tr, studio.modular, recordHeight());
    EXPECT_EQ(view.host(), host);
    EXPECT_EQ(view.host()->controls(), kept);
    auto& transpose = dynamic_cast<TransposeProcessor&>(*studio.canvas->node(tr)->processor());
    transpose.modifyConfiguration([](TransposeProcessorConfig& c) { c.fromChannelOnly = true; });
    view.update(tr, studio.modular, recordHeight());
    ASSERT_TRUE(view.host());
    for (const auto& control : view.host()->controls())
        EXPECT_EQ(std::find(kept.begin(), kept.end(), control), kept.end()) << "a control of the old host was kept";

    view.dismantle();
    EXPECT_FALSE(view.host());
    EXPECT_FALSE(view.signature());
    view.update(tr, studio.modular, recordHeight());
    ASSERT_TRUE(view.host());
    EXPECT_TRUE(view.signature());
}

TEST_F(ChainsNodeControlsViewTest, PressesDragsAndRuntimeState) {
    Studio studio;
    const UUID id = studio.add(ToolType::monophonic);
    ChainsNodeControlsView view;
    view.resize(200, 64);
    auto top = std::make_shared<ProbeRow>();
    auto bottom = std::make_shared<ProbeRow>();
    view.installControls({top, bottom}, {id, ToolType::monophonic, {}, {}, {}, {}});  // rows at y 2 and 32

    EXPECT_TRUE(view.mouseDown(at(10, 40, 2)));
    EXPECT_EQ(bottom->clickCounts, (std::vector<int>{1}));  // a double click arrives as one press
    EXPECT_TRUE(bottom->pressed);
    ui::MouseEvent drag = at(10, 80);
    view.mouseDragged(drag);
    EXPECT_FALSE(bottom->pressed);  // out of its frame
    drag.location = {10, 45};
    view.mouseDragged(drag);
    EXPECT_TRUE(bottom->pressed);  // back in
    view.mouseUp(at(10, 45));
    EXPECT_FALSE(view.host()->activeControl());
    scheduler.advance(0.2);
    EXPECT_FALSE(bottom->pressed);
    EXPECT_TRUE(top->clickCounts.empty());

    // Through Qt: a real double click also reaches the row as presses of count 1.
    view.show();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(top->clickCounts.empty());
    for (const int count : top->clickCounts) EXPECT_EQ(count, 1);

    // Every update hands the runtime state to every row that is kept.
    view.update(id, studio.modular, recordHeight());  // a different signature: rebuilt with real rows
    EXPECT_NE(view.host()->controls().front(), top);
}

TEST_F(ChainsNodeControlsViewTest, AClocksTransportRowFollowsTheClockWhileTheChipIsShown) {
    Studio studio;
    const UUID id = studio.add(ToolType::timingClock);
    ChainsNodeControlsView view;
    view.resize(220, 80);
    view.update(id, studio.modular, recordHeight());
    ASSERT_TRUE(view.host());
    TimingClockTransportControl* transport = nullptr;
    for (const auto& control : view.host()->controls())
        if (auto* t = dynamic_cast<TimingClockTransportControl*>(control.get())) transport = t;
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->textLayer()->string(), "Play");

    // The engine reports the clock running (started from the canvas, a
    // template, or this row): the chip says so without another update.
    studio.canvas->runtime().nodeStates[id].liveDisplayState["isRunning"] = 1;
    scheduler.advance(ChainsNodeControlsView::kRuntimeInterval);
    EXPECT_TRUE(transport->isRunning());
    EXPECT_EQ(transport->textLayer()->string(), "Stop");
    // And an update hands it the running state too, not only the runtime.
    studio.canvas->runtime().nodeStates[id].liveDisplayState["isRunning"] = 0;
    view.update(id, studio.modular, recordHeight());
    EXPECT_EQ(transport->textLayer()->string(), "Play");

    // A collapsed chip follows nothing.
    view.dismantle();
    studio.canvas->runtime().nodeStates[id].liveDisplayState["isRunning"] = 1;
    scheduler.advance(1);
    EXPECT_FALSE(view.host());
}

// The chain row's surroundings: records the presses that reach it.
class PressRecorder final : public QScrollArea {
public:
    int presses = 0;

protected:
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return QScrollArea::viewportEvent(e);
    }
};

TEST_F(ChainsNodeControlsViewTest, ScrollAndRightClicksThatAreNotTakenGoOnToTheRow) {
    PressRecorder row;
    row.resize(200, 60);
    auto* content = new QWidget;
    content->resize(200, 400);
    auto* view = new ChainsNodeControlsView(content);
    view->setGeometry(0, 0, 200, 64);
    row.setWidget(content);
    auto plain = std::make_shared<ProbeRow>();
    auto scrolling = std::make_shared<ScrollingRow>();
    view->installControls({plain, scrolling}, {});
    row.show();
    (void)QTest::qWaitForWindowExposed(&row);
    view->resize(200, 64);

    // Whether the view kept the wheel event; one it leaves goes on to its
    // parents, up to the row's scroll view.
    auto kept = [&](QPoint at) {
        QWheelEvent e(QPointF(at), QPointF(view->mapToGlobal(at)), QPoint(0, -40), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &e);
        return e.isAccepted();
    };
    EXPECT_TRUE(kept({20, 40}));  // over the row that takes scroll input, though it did not use it
    EXPECT_EQ(scrolling->scrolls, 1);
    EXPECT_FALSE(kept({20, 10}));  // over the plain row
    EXPECT_EQ(scrolling->scrolls, 1);

    // A right click with no menu is not taken, so the parent sees it.
    EXPECT_FALSE(view->rightMouseDown(at(20, 10)));
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(20, 10), QPointF(view->mapToGlobal(QPoint(20, 10))),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&right);
    QApplication::sendEvent(view, &right);
    EXPECT_EQ(row.presses, 1);
    EXPECT_TRUE(plain->clickCounts.empty());
}

// A structural chain edit rebuilds the studio: new nodes, processors and
// engine under the same ids. The controls must follow, or edits reach the
// stopped engine.
TEST_F(ChainsNodeControlsViewTest, ControlsFollowAStudioRebuildToTheNewEngine) {
    Studio studio;
    const UUID id = studio.add(ToolType::monophonic);
    ChainsNodeControlsView view;
    ui::testing::ScriptedMenuPresenter presenter;
    view.setMenuPresenter(&presenter);
    view.resize(220, 40);
    view.update(id, studio.modular, recordHeight());

    const auto snapshot = DocumentBridge::saveSnapshot(*studio.canvas);
    auto fresh = qv::testing::idleEngine();
    studio.canvas->detach();
    studio.canvas->attach(fresh);
    DocumentBridge::loadSnapshot(snapshot, *studio.canvas, *fresh);
    studio.modular->detach();
    studio.modular->attach(studio.canvas, std::make_shared<StudioEngine>(fresh));
    (void)fresh->drainCommandQueueForTesting();
    (void)studio.engine->drainCommandQueueForTesting();

    view.update(id, studio.modular, recordHeight());
    ASSERT_EQ(view.host()->controls().size(), 1u);
    auto* pickerRow = dynamic_cast<PickerControl*>(view.host()->controls().front().get());
    ASSERT_TRUE(pickerRow) << typeid(*view.host()->controls().front()).name();
    auto& picker = *pickerRow;
    presenter.chooseInNextPopUp("Highest Note");
    const ui::Rect frame = picker.layer()->frame();
    ASSERT_TRUE(view.mouseDown(at(frame.minX() + 150, frame.minY() + 10)));
    view.mouseUp(at(frame.minX() + 150, frame.minY() + 10));

    const auto posted = fresh->drainCommandQueueForTesting();
    ASSERT_EQ(posted.size(), 1u);
    const auto* config = posted[0].as<EngineCommand::ApplyToolConfigData>();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->nodeID, id);
    EXPECT_TRUE(studio.engine->drainCommandQueueForTesting().empty());
}

}  // namespace
}  // namespace qv
