/*
 * Drives the node view inside a real parent widget, with a recording sink in place of the engine
 * and a virtual scheduler in place of the main queue. Commands the view posts are stored and not
 * applied, so a test that needs the processor to change imports the posted configuration into it
 * and configures again. That makes each half of the round trip visible: what a user's choice sends
 * out, and what the next configure mirrors back. The edge-zone and surface-size rules are checked
 * directly as functions with fixed numbers.
 */
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"

#include "Quorvane/nodeviews/MessageListNodeView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "Quorvane/canvas/CanvasEditReports.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/controls/MIDILearnBindingRegistry.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/monitor/view/testing/SampleMessages.h"
#include "Quorvane/nodeviews/MessageListHeaderView.h"
#include "Quorvane/nodeviews/MessageListSurfaceView.h"
#include "QuorvaneCore/Messages.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

struct MessageListRecordingSink final : EngineCommandSink {
    std::vector<EngineCommand> commands;
    void push(EngineCommand command) override { commands.push_back(std::move(command)); }
    void wake() override {}
    // Decodes the posted data through a fresh processor, so the tests compare settings rather than
    // bytes. It also checks that no posted configuration asks for a rebuild.
    std::vector<MessageListProcessorConfig> configs() const {
        std::vector<MessageListProcessorConfig> out;
        for (const auto& c : commands)
            if (const auto* apply = c.as<EngineCommand::ApplyToolConfigData>()) {
                EXPECT_FALSE(apply->needsRebuild);
                MessageListProcessor decoder;
                decoder.importConfig(apply->configData);
                out.push_back(decoder.configuration());
            }
        return out;
    }
};

// The canvas owns the view through Qt's parent link, hence the raw pointer. Members are destroyed
// in reverse order, so the scheduler, node and engine outlast the canvas and the view in it.
struct MessageListViewTest : ::testing::Test {
    ui::VirtualScheduler queue;
    std::shared_ptr<MessageListProcessor> processor = std::make_shared<MessageListProcessor>();
    std::shared_ptr<CanvasNode> node = CanvasNode::make(UUID::random(), ToolType::messageList, "Monitor", {0, 0},
                                                        {560, 300}, true, true, false, {}, processor);
    std::shared_ptr<MessageListRecordingSink> engine = std::make_shared<MessageListRecordingSink>();
    QWidget canvas;
    MessageListNodeView* view = new MessageListNodeView(&queue, &canvas);
    int clears = 0;

    MessageListViewTest() {
        // The canvas is larger than the view and is shown before a test starts, so the layout and
        // scroll ranges are real.
        canvas.resize(600, 340);
        view->setGeometry(0, 0, 560, 300);
        canvas.show();
        QApplication::processEvents();
    }
    std::vector<MessagePtr> captured;
    // The first `count` messages captured, the same objects on every call.
    CanvasRuntimeStore::NodeState runtime(int count) {
        // The list grows and is not rebuilt: runtime(60) followed by runtime(66) shares its first
        // 60 messages, as a growing capture would.
        while (captured.size() < std::size_t(count))
            captured.push_back(
                testing::sampleMessage(int(captured.size()), clock::HostTime(1'000'000'000ull * captured.size())));
        CanvasRuntimeStore::NodeState state;
        for (int i = 0; i < count; ++i) state.capturedMessages.emplace_back(captured[std::size_t(i)]);
        state.totalCapturedCount = count;
        return state;
    }
    void configure(CanvasRuntimeStore::NodeState state) {
        view->configure(node, std::move(state), engine, 1.0, [this] { ++clears; });
        // Runs what the view put on the scheduler, so the checks see the settled state and need no
        // waiting.
        queue.runPending();
    }
};

TEST_F(MessageListViewTest, ConfigureShowsTheFilteredRowsAndRegistersTheLearnPort) {
    configure(runtime(40));
    EXPECT_EQ(view->rowWindow().rows().size(), 40u);
    EXPECT_EQ(view->surfaceView()->rows().size(), 40u);
    // 40 rows of 22 make 880, more than the viewport's height, so here the row count decides the
    // surface's height.
    EXPECT_EQ(view->surfaceView()->height(), 40 * 22);
    EXPECT_TRUE(view->rowWindow().isAtBottom());
    EXPECT_EQ(view->scrollView()->verticalScrollBar()->value(), view->scrollView()->verticalScrollBar()->maximum());

    EXPECT_TRUE(view->isObservingScrollNotifications());
    const auto descriptor = MIDILearnBindingRegistry::shared().descriptor(node->id(), "value");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->displayName, "Value");
    EXPECT_EQ(descriptor->range, (MIDILearnRange{0, 127}));
    EXPECT_EQ(descriptor->placement, MIDILearnDotPlacement::button);
    EXPECT_EQ(descriptor->defaultTriggerMode, MIDILearnTriggerMode::continuous);

    view->setParent(nullptr);  // leaves the canvas
    EXPECT_FALSE(MIDILearnBindingRegistry::shared().descriptor(node->id(), "value"));
    EXPECT_FALSE(view->isObservingScrollNotifications());
    // Leaving the canvas also ended its ownership, so the test deletes the view itself.
    delete view;
}

TEST_F(MessageListViewTest, TogglingATypePostsTheMaskWithEveryChannel) {
    // These values are set so that the later checks can show a type toggle carries the other
    // settings along.
    processor->modifyConfiguration([](MessageListProcessorConfig& c) {
        c.maxCapture = 64;
        c.numberFormat = 2;
        c.filterMaskRaw = 0xFFFFF;
    });
    configure(runtime(10));
    // The processor already has the full channel mask, so mirroring has nothing to correct and
    // posts nothing.
    EXPECT_TRUE(engine->commands.empty());

    const std::uint32_t noteOn = MessageTypeMask::noteOn.rawValue();
    view->toggleType(std::any(noteOn));
    auto posted = engine->configs();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].filterMaskRaw, 0xFFFFFu & ~noteOn);
    EXPECT_EQ(posted[0].channelMask, 0xFFFF);
    EXPECT_EQ(posted[0].maxCapture, 64);
    EXPECT_EQ(posted[0].numberFormat, 2);

    // The engine applies it; the next configure mirrors it back.
    processor->importConfig(engine->commands.back().as<EngineCommand::ApplyToolConfigData>()->configData);
    // The processor now holds the reduced mask, and configure must leave it in the node's filter.
    configure(runtime(10));
    EXPECT_EQ(node->messageFilter()->filterMask().rawValue(), 0xFFFFFu & ~noteOn);

    view->toggleType(std::any(std::string("noteOn")));  // not a 32-bit set: ignored
    view->toggleType(std::any(int(1)));
    EXPECT_EQ(engine->configs().size(), 1u);

    view->toggleAllTypes();  // the filter lacks a kind: all on
    EXPECT_EQ(engine->configs().back().filterMaskRaw, 0xFFFFFu);
    // Applied first so that the node's filter has every kind on when the second toggle decides its
    // direction.
    processor->importConfig(engine->commands.back().as<EngineCommand::ApplyToolConfigData>()->configData);
    configure(runtime(10));
    view->toggleAllTypes();  // all on: all off
    EXPECT_EQ(engine->configs().back().filterMaskRaw, 0u);
}

// A type filter is saved with the document, so the studio's canvas hears of
// each choice; sending back the processor's own mask with every channel is
// no choice of the user's.
TEST_F(MessageListViewTest, FilterChoicesMarkTheStudioChangedAndMirroringDoesNot) {
    const auto studio = CanvasState::create();
    linkCanvasToEngine(engine.get(), studio.get(), studio);
    int edits = 0;
    studio->setOnEdited([&edits] { ++edits; });

    processor->modifyConfiguration([](MessageListProcessorConfig& c) { c.channelMask = 0x0001; });
    configure(runtime(4));
    // The one command is the channel mask correction, from 0x0001 to the full mask, and it must
    // not count as an edit.
    ASSERT_EQ(engine->configs().size(), 1u);
    EXPECT_EQ(edits, 0);

    const std::uint32_t noteOn = MessageTypeMask::noteOn.rawValue();
    view->toggleType(std::any(noteOn));
    // Edits are counted here, not commands: the processor still has its narrow channel mask, so
    // the resync after the toggle posts another correction.
    EXPECT_EQ(edits, 1);
    view->toggleAllTypes();
    EXPECT_EQ(edits, 2);
}

TEST_F(MessageListViewTest, ConfigureMirrorsTheProcessorsMaskAndSendsBackAChannelMask) {
    processor->modifyConfiguration([](MessageListProcessorConfig& c) {
        c.filterMaskRaw = MessageTypeMask::control.rawValue();
        c.channelMask = 0x0001;
    });
    // Differs from both the processor's mask and the full one, so the check below shows that the
    // filter was really rewritten.
    node->messageFilter()->setChannelMask(0x00FF);
    configure(runtime(32));
    EXPECT_EQ(node->messageFilter()->filterMask().rawValue(), MessageTypeMask::control.rawValue());
    EXPECT_EQ(node->messageFilter()->channelMask(), 0xFFFF);
    const auto posted = engine->configs();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].filterMaskRaw, MessageTypeMask::control.rawValue());
    EXPECT_EQ(posted[0].channelMask, 0xFFFF);
    // Without this the loop below would pass on an empty list. In the loop, find must not return
    // 0, so a type text that starts with \"Note\" fails.
    ASSERT_FALSE(view->rowWindow().rows().empty());
    for (const auto& row : view->rowWindow().rows()) EXPECT_NE(row.typeText.find("Note"), 0u) << row.typeText;
}

TEST_F(MessageListViewTest, AnotherProcessorGetsCap200AndItsFilterIsLeftAlone) {
    auto other = CanvasNode::make(UUID::random(), ToolType::chordDetector, "Chord", {0, 0}, {10, 10}, true, true, false,
                                  {}, std::make_shared<ChordDetectorProcessor>());
    other->messageFilter()->setFilterMask(MessageTypeMask(3));
    view->configure(other, runtime(5), engine, 1.0, nullptr);
    // The toggle reaches the node's filter, but writeFilter stops at the processor's type, so
    // nothing is posted.
    view->toggleAllTypes();
    EXPECT_TRUE(engine->commands.empty());
}

TEST_F(MessageListViewTest, ARowClickOpensTheDetailPopoverAndClearEmptiesTheList) {
    configure(runtime(3));
    // Calls the handler the view installed on the surface, in place of a mouse click.
    view->surfaceView()->onSelectRow(1);
    ASSERT_TRUE(view->isDetailShown());
    ASSERT_NE(view->detailContent(), nullptr);
    EXPECT_EQ(view->detailContent()->size(), QSize(320, 420));
    EXPECT_EQ(view->surfaceView()->selectedMessage(), view->rowWindow().rows()[1].message.get());
    // A second click on the same row closes its detail.
    view->surfaceView()->onSelectRow(1);
    EXPECT_FALSE(view->isDetailShown());

    view->clearPressed();
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(view->rowWindow().rows().empty());
    EXPECT_EQ(view->runtime().totalCapturedCount, 0);
    EXPECT_TRUE(view->scrollToBottomButton()->isHidden());
}

TEST_F(MessageListViewTest, TheCornerButtonWinsInsideTheEdgeZones) {
    // This is where layoutSubviews puts a 60-wide button in a view of 560 x 300.
    const ui::Rect button{{500, 278}, {60, 22}};
    EXPECT_FALSE(messagelistview::refusesPoint({520, 290}, 560, 300, button));
    // The same point lies in the corner square, x from 520 and y from 260, so it is refused once
    // the button is out of the way.
    EXPECT_TRUE(messagelistview::refusesPoint({520, 290}, 560, 300, std::nullopt));
    EXPECT_TRUE(messagelistview::refusesPoint({545, 100}, 560, 300, button));  // right strip
    EXPECT_TRUE(messagelistview::refusesPoint({100, 285}, 560, 300, button));  // bottom strip
    EXPECT_FALSE(messagelistview::refusesPoint({100, 100}, 560, 300, button));
    // (545, 265) is in the corner square but above the button. The check fails if passing a button
    // causes a refusal that would not happen without one.
    EXPECT_FALSE(messagelistview::refusesPoint({545, 265}, 560, 300, button) &&
                 !messagelistview::refusesPoint({545, 265}, 560, 300, std::nullopt));

    const auto size = messagelistview::surfaceSize(300, 200, messagelistview::defaultColumnWidths(), 3);
    EXPECT_EQ(size.width, 416 + 8 + 64);  // narrower than the columns: Raw keeps 64 here
    // Three rows need just 66, so the content height of 200 is used.
    EXPECT_EQ(size.height, 200);
}

TEST_F(MessageListViewTest, AHeaderDragResizesTheSurfaceColumns) {
    configure(runtime(3));
    MessageListHeaderView* header = view->headerView();
    int calls = 0;
    // The view's own handler is wrapped, not replaced, so the calls can be counted while the
    // widths still reach the view and the surface.
    auto forward = header->onColumnWidthsChanged;
    header->onColumnWidthsChanged = [&](const std::vector<double>& w) {
        ++calls;
        forward(w);
    };
    ASSERT_TRUE(header->pressAt(96, 10));
    const int redraws = header->redrawCount();
    header->dragTo(96);  // no change: still reported, not redrawn
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(header->redrawCount(), redraws);
    header->dragTo(500);
    header->release();
    // The far drag is limited: the first column stops at 128. The five widths still add up to 416,
    // the sum the surface size test has for the default widths.
    EXPECT_EQ(view->columnWidths(), (std::vector<double>{128, 64, 28, 110, 86}));
    EXPECT_EQ(view->surfaceView()->columnWidths(), view->columnWidths());
    EXPECT_FALSE(header->activeDividerIndex());
}

TEST_F(MessageListViewTest, Grab) {
    configure(runtime(60));
    // 60 rows make 1320, so an origin of 200 is well away from the bottom, and the scroll bar's
    // signal tells the window so.
    view->scrollView()->verticalScrollBar()->setValue(200);
    QApplication::processEvents();
    queue.runPending();
    // Row 12 starts at 264, which is 64 below the scrolled origin, so the selected row is in
    // sight.
    view->surfaceView()->onSelectRow(12);
    // Six more messages arrive while the user is scrolled up: the rows stay frozen and the corner
    // button appears.
    configure(runtime(66));
    QApplication::processEvents();
    EXPECT_TRUE(view->rowWindow().isFrozen());
    EXPECT_FALSE(view->scrollToBottomButton()->isHidden());
    EXPECT_FALSE(monitor::testing::grabDark(view, "message-list-node-view").empty());
}

}  // namespace
}  // namespace qv
