/*
 * Checks how the monitor list turns captured messages into rows, follows or freezes them, answers
 * the mouse and trades its filter with the processor. The base fixture gathers messages in a
 * runtime state, passes it to the control through updateRuntime and reads the result from the
 * control's accessors. Edits meant for the engine stay in its command queue, where a test drains
 * and decodes them. A second fixture puts the control's layer into a real canvas widget, which the
 * popover tests need. Drawing is checked through painters that record calls, and the row texts are
 * tested without a control.
 */
#include "Quorvane/controls/messagelist/MessageListControl.h"

#include <gtest/gtest.h>

// The processors before Qt, whose emit macro would rewrite their members.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/messagelist/MessageListRenderLayer.h"
#include "Quorvane/controls/messagelist/MessageListRows.h"
#include "Quorvane/controls/messagelist/MonitorFilterPopoverController.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "QuorvaneCore/AppPalette.h"
#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/ValueUpdateMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/Painter.h"
#include "Quorvane/engine/ToolType.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using messagelist::Row;

// The status byte carries the channel in its low four bits, counted from 0, so 0xE3 is a pitch
// bend on channel 4.
MessagePtr voice(std::uint64_t t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return VoiceMessage::create(t, status, d1, d2);
}

ui::Color role(ActivityAccentRole r, double alpha = 1) {
    const RGBColor c = rgb(appColor(r));
    return ui::Color::rgb(c.red, c.green, c.blue, alpha);
}

// A monitor node with its processor and an engine whose thread never starts.
class MessageListTest : public ::testing::Test {
protected:
    void SetUp() override { control = make(processor); }
    // A test may put another control in this member, and whichever is there at the end is torn
    // down.
    void TearDown() override {
        if (control) control->teardown();
    }

    // The body height is set before the layout, which reads it. The header takes 28 of the 160
    // points, and the other 132 hold six rows of 22.
    std::shared_ptr<MessageListControl> make(const std::shared_ptr<MessageListProcessor>& p) {
        auto c = MessageListControl::make(node, p, engine);
        c->setBodyHeight(160);  // six rows
        c->layout(0, 520);
        return c;
    }

    // n note-ons, time stamps 1000, 1001, ...
    void capture(int n, int firstNote = 0) {
        // The time stamp comes from the number of messages already held, so rows from several
        // calls get different selection keys even when the notes repeat. Notes wrap at 128 to stay
        // valid data bytes.
        for (int i = 0; i < n; ++i)
            state.capturedMessages.emplace_back(voice(1000 + state.capturedMessages.size(), 0x90,
                                                      static_cast<std::uint8_t>((firstNote + i) % 128), 100));
        control->updateRuntime(state);
    }
    void add(MessagePtr m) {
        state.capturedMessages.emplace_back(std::move(m));
        control->updateRuntime(state);
    }
    std::vector<std::string> dataTexts() const {
        std::vector<std::string> out;
        for (const auto& r : control->rows()) out.push_back(r.dataText);
        return out;
    }
    // Takes the commands out of the queue, so a test can drain once to discard earlier edits and
    // then count only the later ones.
    std::vector<EngineCommand> drain() { return engine->drainCommandQueueForTesting(); }
    // Reads an edit back by importing its data into a throwaway processor. The command must be an
    // ApplyToolConfigData, since the result of as is dereferenced unchecked.
    static MessageListProcessorConfig decoded(const EngineCommand& command) {
        MessageListProcessor p;
        p.importConfig(command.as<EngineCommand::ApplyToolConfigData>()->configData);
        return p.configuration();
    }
    ui::Rect frame() const { return control->layer()->frame(); }
    // The point is in the control's own coordinates, with the header from 0 to 28. The default x
    // lies well left of the scrollbar.
    bool click(double y, double x = 40) { return control->mouseDown({x, y}, frame()); }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<MessageListProcessor> processor = std::make_shared<MessageListProcessor>();
    // Declared after the processor because its initialiser uses it, and members are initialised in
    // the order they are declared.
    std::shared_ptr<CanvasNode> node = CanvasNode::make(UUID::random(), ToolType::messageList, "Monitor", {0, 0},
                                                        {520, 200}, true, true, false, {}, processor);
    std::shared_ptr<MessageListControl> control;
    // Grows over a test: capture and add append to it and pass the whole state again, as a runtime
    // update would.
    CanvasRuntimeStore::NodeState state;
};

// 182 is the header's 28 plus exactly seven rows of 22. Below the floor there is still room for
// one row, also when the free function gets the raw height of 40 or -5.
TEST_F(MessageListTest, CapacityFollowsTheBodyHeightWithAFloorOf54) {
    struct Case {
        double body, height;
        int capacity;
    };
    for (const Case c : {Case{40, 54, 1}, Case{54, 54, 1}, Case{160, 160, 6}, Case{182, 182, 7}, Case{-5, 54, 1}}) {
        control->setBodyHeight(c.body);
        EXPECT_EQ(control->height(), c.height) << c.body;
        EXPECT_EQ(control->visibleRowCapacity(), c.capacity) << c.body;
        EXPECT_EQ(messagelist::visibleRowCapacity(c.body), c.capacity) << c.body;
    }
}

// With six rows and room for six the largest offset is 0, so scrollWheel returns early but still
// reports the event as handled.
TEST_F(MessageListTest, AFullListHasNoScrollbarAndTheWheelIsConsumedWithoutMoving) {
    capture(6);
    EXPECT_FALSE(messagelist::scrollbarGeometry(frame().size, 6, 6, 0));
    EXPECT_TRUE(control->scrollWheel(0, 3, false));
    EXPECT_EQ(control->scrollOffset(), 0);
    EXPECT_TRUE(control->isAtBottom());

    // The seventh row gives the list one row to scroll, so the bar appears and the offset goes to
    // 7 - 6 = 1.
    capture(1);
    EXPECT_TRUE(messagelist::scrollbarGeometry(frame().size, 7, 6, 0));
    EXPECT_EQ(control->scrollOffset(), 1);  // the largest offset, following
}

TEST_F(MessageListTest, OneLineOrTwentyTwoPointsMoveOneRowOlderAndTinyChangesNothing) {
    capture(10);  // offset 4
    struct Case {
        double delta;
        bool precise;
        double offset;
    };
    // The cases build on one another, from offset 4 to 3, 2, 2, 2 and 2.5. The precise delta 0.022
    // is 0.022 / 22 = 0.001 row, too small to count, and a negative delta moves back towards the
    // newest row.
    for (const Case c :
         {Case{1, false, 3}, Case{22, true, 2}, Case{0.001, false, 2}, Case{0.022, true, 2}, Case{-0.5, false, 2.5}}) {
        EXPECT_TRUE(control->scrollWheel(0, c.delta, c.precise));
        EXPECT_DOUBLE_EQ(control->scrollOffset(), c.offset) << c.delta;
    }
    EXPECT_FALSE(control->isAtBottom());
}

// Ten rows with room for six start at offset 4, so two lines up lead to offset 2 and freeze the
// list.
TEST_F(MessageListTest, ScrolledUpTheListFreezesAndReturningToTheBottomShowsTheNewestAtOnce) {
    capture(10);
    control->scrollWheel(0, 2, false);  // offset 2
    const auto frozen = dataTexts();
    capture(5, 10);
    EXPECT_EQ(dataTexts(), frozen);
    EXPECT_EQ(control->scrollOffset(), 2);
    EXPECT_TRUE(control->isFrozen());

    // 2 + 1.995 = 3.995 against a maximum of 4 for the ten frozen rows. The five messages that
    // came meanwhile appear in the same call, without another update.
    control->scrollWheel(0, -1.995, false);  // within 0.01 row of the bottom of the frozen rows
    EXPECT_TRUE(control->isAtBottom());
    EXPECT_FALSE(control->isFrozen());
    ASSERT_EQ(control->rows().size(), 15u);
    // The offset belongs to the new list, 15 - 6 = 9, and not to the frozen one.
    EXPECT_EQ(control->scrollOffset(), 9);
    EXPECT_EQ(control->rows().back().dataText, noteNameText(14));
}

TEST_F(MessageListTest, AFilterChangeWhileScrolledUpRebuildsTheFrozenRows) {
    // Odd indexes are control changes and even ones are notes, so a filter for controllers keeps
    // half of the 24 rows.
    for (int i = 0; i < 24; ++i) add(i % 2 ? voice(2000 + i, 0xB0, 7, 1) : voice(2000 + i, 0x90, 60, 1));
    control->scrollWheel(0, 16, false);  // offset 2 of 18
    control->applyFilterMask(MessageTypeMask::control.rawValue());
    EXPECT_FALSE(control->isAtBottom());
    EXPECT_TRUE(control->isFrozen());
    ASSERT_EQ(control->rows().size(), 12u);
    for (const auto& r : control->rows()) EXPECT_EQ(r.valueText, "val:1");
    // Twelve rows allow offsets up to 6, so 2 is still valid and the view does not jump.
    EXPECT_EQ(control->scrollOffset(), 2);
    // This update also syncs the filter from the processor. The engine has not applied the edit,
    // so the mask holds only because the sync reads the configuration as last set.
    add(voice(3000, 0xB0, 7, 1));
    EXPECT_EQ(control->rows().size(), 12u);                                    // still frozen
    EXPECT_EQ(control->filterMaskRaw(), MessageTypeMask::control.rawValue());  // the edit is pending, not lost
}

TEST_F(MessageListTest, ATrackClickCentresTheThumbAndTheDragKeepsThatGrabPoint) {
    capture(60);  // offset 54, thumb at the bottom
    const auto bar = *messagelist::scrollbarGeometry(frame().size, 60, 6, control->scrollOffset());
    const double thumbHeight = bar.thumb.size.height;
    // The press area reaches 6 points past the track on both sides, so 5 right of its middle is a
    // hit even beside a thin bar.
    const ui::Point p{bar.track.midX() + 5, bar.track.minY() + 40};  // inside the widened track, above the thumb
    ASSERT_TRUE(control->mouseDown(p, frame()));
    EXPECT_EQ(control->scrollbarDragOffset(), thumbHeight / 2);
    // The geometry is computed afresh from the new offset, which checks that the offset and the
    // drawn thumb agree.
    auto now = *messagelist::scrollbarGeometry(frame().size, 60, 6, control->scrollOffset());
    EXPECT_NEAR(now.thumb.midY(), p.y, 1e-9);
    EXPECT_FALSE(control->isAtBottom());
    EXPECT_TRUE(control->isFrozen());

    control->mouseDragged({p.x, p.y + 10}, frame());
    now = *messagelist::scrollbarGeometry(frame().size, 60, 6, control->scrollOffset());
    EXPECT_NEAR(now.thumb.midY(), p.y + 10, 1e-9);
    // Far below the track the thumb stops at its end, so the offset is the maximum 60 - 6 = 54 and
    // the list follows again.
    control->mouseDragged({p.x, 1000}, frame());
    EXPECT_TRUE(control->isAtBottom());
    EXPECT_EQ(control->scrollOffset(), 54);
    control->mouseUp({p.x, 1000}, frame());
    EXPECT_FALSE(control->scrollbarDragOffset());
    control->mouseDragged({p.x, 40}, frame());  // no drag without a grab
    EXPECT_EQ(control->scrollOffset(), 54);
}

// Stripes belong to places on screen and not to rows. Otherwise they would flicker as rows pass
// under them.
TEST_F(MessageListTest, StripesStayOnEvenVisiblePositionsWhileScrolling) {
    capture(20);
    auto stripes = [&] {
        ui::RecordingPainter painter;
        // The cast relies on the control's layer being its render layer; a static cast does not
        // check this.
        std::static_pointer_cast<MessageListRenderLayer>(control->layer())->drawContents(painter);
        std::vector<std::string> out;
        // Picks the stripes out of all drawing calls by their left edge and their faint white
        // fill.
        for (const auto& call : painter.calls())
            if (call.rfind("fillRect 0 ", 0) == 0 && call.find("#ffffff04") != std::string::npos) out.push_back(call);
        return out;
    };
    const auto atBottom = stripes();
    // Six visible rows have three even positions, 0, 2 and 4, and the first stripe lies right
    // under the header at y 28.
    EXPECT_EQ(atBottom.size(), 3u);
    control->scrollWheel(0, 1, false);
    EXPECT_EQ(stripes(), atBottom);
    EXPECT_NE(atBottom[0].find("fillRect 0 28 520 22"), std::string::npos) << atBottom[0];
}

TEST(MessageListRows, TextsAndColoursByKind) {
    struct Case {
        MessagePtr message;
        std::string channel, data, value;
        ui::Color color;
    };
    // Pitch bend joins two 7-bit values and subtracts the centre: 64 * 128 + 0 - 8192 = 0, and two
    // zero bytes give -8192. A note-on with velocity 0 takes the note-off colour but keeps its
    // "vel:0" text. Kinds without a channel show "-".
    const Case cases[] = {
        {voice(1, 0xE3, 0, 64), "4", "bend", "0", role(ActivityAccentRole::pitchBend)},
        {voice(1, 0xE0, 0, 0), "1", "bend", "-8192", role(ActivityAccentRole::pitchBend)},
        {voice(1, 0x90, 60, 0), "1", noteNameText(60), "vel:0", role(ActivityAccentRole::noteOff, 0.6)},
        {voice(1, 0x91, 60, 99), "2", "C4", "vel:99", role(ActivityAccentRole::noteOn)},
        {voice(1, 0x80, 61, 5), "1", "C#4", "vel:5", role(ActivityAccentRole::noteOff, 0.6)},
        {voice(1, 0xA0, 62, 7), "1", "D4", "aft:7", role(ActivityAccentRole::aftertouch)},
        {voice(1, 0xBF, 74, 12), "16", ccDisplayName(74), "val:12", role(ActivityAccentRole::cc)},
        {voice(1, 0xC0, 5, 0), "1", "program", "5", role(ActivityAccentRole::programChange)},
        {voice(1, 0xD0, 33, 0), "1", "33", "0", role(ActivityAccentRole::aftertouch)},
        {NRPNMessage::create(3, 100, 900, {}, false, 1), "3", "NRPN", "900", role(ActivityAccentRole::cc)},
        {NRPNMessage::create(3, 0, 2, {}, true, 1), "3", "RPN", "2", role(ActivityAccentRole::pitchBend)},
        {SystemExclusiveMessage::create(1, {0x7D, 1}, true), "-", "SysEx", "", role(ActivityAccentRole::sysEx)},
        {SystemCommonMessage::create(1, 0xF2, SystemCommonType::songPositionPointer, 1, 2), "-", "System", "",
         role(ActivityAccentRole::systemCommon)},
        {SystemRealTimeMessage::create(1, SystemRealTimeType::clock), "-", "Realtime", "",
         role(ActivityAccentRole::systemRealTime)},
        {ValueUpdateMessage::create(1, 0.5, "LFO"), "-", "LFO", "0.500", ui::Theme::systemBlue()},
        {InvalidMessage::create(1, {0x12}), "-", "", "", ui::Theme::systemRed().withAlpha(0.5)},
    };
    for (const auto& c : cases) {
        const Row row = messagelist::makeRow(c.message);
        // Serves both as the expected type text and as the label that tells which case failed.
        const std::string what = messageTypeName(*c.message);
        EXPECT_EQ(row.channelText, c.channel) << what;
        EXPECT_EQ(row.dataText, c.data) << what;
        EXPECT_EQ(row.valueText, c.value) << what;
        EXPECT_EQ(row.typeColor, c.color) << what;
        EXPECT_EQ(row.typeText, what);
        EXPECT_EQ(row.rawText, messageHexText(*c.message));
        EXPECT_EQ(row.timeText, timestampText(c.message->timeStamp()));
    }
    // The table compares the controller's name with the same function that makes it, so this
    // checks separately that the number is part of the name.
    EXPECT_NE(ccDisplayName(74).find("74"), std::string::npos);
}

// a and b are separate objects with equal fields, so the key depends on content and not on
// identity. c differs only in its endpoint name, which must be enough to tell two rows apart.
TEST(MessageListRows, TheSelectionKeyIsTheSixTextsAndTheRawColumnKeeps72) {
    const auto a = VoiceMessage::create(5, 0x90, 60, 1, EndpointName("Keys"));
    const auto b = VoiceMessage::create(5, 0x90, 60, 1, EndpointName("Keys"));
    const auto c = VoiceMessage::create(5, 0x90, 60, 1, EndpointName("Pads"));
    EXPECT_EQ(messagelist::selectionKey(*a), messagelist::selectionKey(*b));
    EXPECT_NE(messagelist::selectionKey(*a), messagelist::selectionKey(*c));
    EXPECT_EQ(messagelist::selectionKey(*a),
              "5|" + messageTypeName(*a) + "|1|" + messageDetailText(*a) + "|" + messageHexText(*a) + "|Keys");
    // A list 200 wide leaves the raw column its minimum of 72, while one 600 wide gives it 176.
    EXPECT_EQ(messagelist::rawColumnWidth(200), 72);
    EXPECT_EQ(messagelist::rawColumnWidth(600), 176);
}

// The column keeps its width even past the right edge: the text starts at x 420 on a list only 200
// wide. Its 68 points are the 72 less 4, and y 32 is the header's 28 plus 4.
TEST_F(MessageListTest, TheRawColumnIsDrawn72WideOnANarrowNode) {
    control->layout(0, 200);
    add(voice(1, 0x90, 60, 1));
    ui::RecordingPainter painter;
    std::static_pointer_cast<MessageListRenderLayer>(control->layer())->drawContents(painter);
    const std::string hex = messageHexText(*control->rows()[0].message);
    bool found = false;
    for (const auto& call : painter.calls())
        if (call.find("text \"" + hex + "\" 420 32 68 14") == 0) found = true;
    EXPECT_TRUE(found) << painter.text();
}

// Records the texts drawn, with their rectangles and fonts.
class TextCatcher final : public ui::Painter {
public:
    // The text, its box and its font are kept together, so a test can measure the text in the font
    // it was drawn with.
    struct Drawn {
        std::string text;
        ui::Rect rect;
        ui::Font font;
    };
    // In drawing order, so a search from the front finds the first place where a text was drawn.
    std::vector<Drawn> texts;
    void save() override {}
    void restore() override {}
    void concat(const ui::AffineTransform&) override {}
    void multiplyOpacity(double) override {}
    void clipRect(ui::Rect) override {}
    void clipPath(const ui::Path&) override {}
    void fillRect(ui::Rect, ui::Color) override {}
    void fillPath(const ui::Path&, ui::Color) override {}
    void strokePath(const ui::Path&, const ui::StrokeStyle&) override {}
    void fillLinearGradient(const ui::Path&, ui::Point, ui::Point, const std::vector<ui::GradientStop>&) override {}
    void drawText(const std::string& utf8, ui::Rect rect, const ui::Font& font, ui::Color,
                  const ui::TextOptions&) override {
        texts.push_back({utf8, rect, font});
    }
    void drawSymbol(const std::string&, ui::Rect, ui::Color) override {}
};

TEST_F(MessageListTest, EveryTypeReadsWholeInItsBadge) {
    control->layout(0, defaultNodeSize(ToolType::messageList).width);
    const std::vector<MessagePtr> kinds = {
        voice(1, 0x90, 60, 100), voice(2, 0x80, 60, 0),  voice(3, 0xB0, 7, 90), voice(4, 0xC0, 3, 0),
        voice(5, 0xA0, 60, 9),   voice(6, 0xD0, 40, 0),  voice(7, 0xE0, 0, 64),
        SystemCommonMessage::create(8, 0xF2, SystemCommonType::songPositionPointer, 1, 2),
        SystemCommonMessage::create(9, 0xF6, SystemCommonType::tuneRequest, std::nullopt, std::nullopt),
        SystemRealTimeMessage::create(10, SystemRealTimeType::systemReset),
        SystemRealTimeMessage::create(11, SystemRealTimeType::activeSense),
    };
    // Two rows of height more than there are messages cover the 28-point header: 13 * 22 - 28 =
    // 258, enough for all eleven rows. A row scrolled out of view would not be drawn and so not be
    // found.
    control->setBodyHeight(static_cast<double>(kinds.size() + 2) * messagelist::kRowHeight);
    // The new body height takes effect here without a layout, since each update reloads the rows
    // with the capacity it gives.
    for (const auto& m : kinds) add(m);
    ASSERT_EQ(control->rows().size(), kinds.size());
    TextCatcher painter;
    std::static_pointer_cast<MessageListRenderLayer>(control->layer())->drawContents(painter);
    for (const auto& m : kinds) {
        const std::string type = messageTypeName(*m);
        SCOPED_TRACE(type);
        const auto drawn = std::find_if(painter.texts.begin(), painter.texts.end(),
                                        [&](const TextCatcher::Drawn& d) { return d.text == type; });
        ASSERT_NE(drawn, painter.texts.end());
        // The text may be drawn smaller to fit its badge, but not below size 8.
        EXPECT_LE(ui::Fonts::textWidth(type, drawn->font), drawn->rect.size.width);
        EXPECT_GE(drawn->font.size, 8);
    }
    // "Note On" and "Note Off" keep the badge's own size.
    for (const char* type : {"Note On", "Note Off"}) {
        for (const auto& d : painter.texts) {
            if (d.text == type) {
                EXPECT_EQ(d.font.size, 12.5);
            }
        }
    }
}

TEST_F(MessageListTest, ClicksSelectDeselectAndTheHeaderIsNotHandled) {
    capture(3);
    // y 10 lies in the header. The click returns false, so the caller can tell that the list did
    // not handle it.
    EXPECT_FALSE(click(10));
    // (55 - 28) / 22 is 1.2 and rounds down to row 1. The same click again then clears the
    // selection.
    EXPECT_TRUE(click(28 + 22 + 5));  // row 1
    ASSERT_TRUE(control->selectedMessageKey());
    EXPECT_EQ(*control->selectedMessageKey(), control->rows()[1].selectionKey);
    EXPECT_TRUE(click(28 + 22 + 5));
    EXPECT_FALSE(control->selectedMessageKey());
    EXPECT_TRUE(click(28 + 5));
    // (116 - 28) / 22 = 4, past the last row, which is 2. Such a click is handled and clears the
    // selection.
    EXPECT_TRUE(click(28 + 22 * 4));  // below the last row
    EXPECT_FALSE(control->selectedMessageKey());
}

TEST_F(MessageListTest, ASelectionSurvivesReloadsByKeyAndReturnsWithItsRow) {
    capture(3);
    click(28 + 5);
    const std::string key = *control->selectedMessageKey();
    // Copied before the oldest message is removed, so the same message objects can come back
    // later.
    const auto kept = state.capturedMessages;
    state.capturedMessages.erase(state.capturedMessages.begin());
    control->updateRuntime(state);
    // The popover has no row to stand beside, but the key is not cleared with it.
    EXPECT_EQ(control->selectedMessageKey(), key);  // gone from the rows, the key stays
    state.capturedMessages = kept;
    // Restoring the list is seen by the control only through this call, which adds two more
    // messages and sends the update.
    capture(2, 50);
    EXPECT_EQ(control->selectedMessageKey(), key);
    EXPECT_EQ(control->rows()[0].selectionKey, key);
}

TEST_F(MessageListTest, ClearEmptiesTheListAndResumesFollowing) {
    capture(10);
    control->scrollWheel(0, 2, false);
    click(28 + 5);
    // A count other than zero, so that the zero expected after the clear shows it was really
    // reset.
    state.totalCapturedCount = 10;
    control->updateRuntime(state);
    control->clearMessages();
    EXPECT_TRUE(control->rows().empty());
    EXPECT_TRUE(control->runtime().capturedMessages.empty());
    EXPECT_EQ(control->runtime().totalCapturedCount, 0);
    EXPECT_TRUE(control->isAtBottom());
    EXPECT_FALSE(control->isFrozen());
    EXPECT_FALSE(control->selectedMessageKey());
    EXPECT_EQ(control->scrollOffset(), 0);
}

// Updating rows in place is a shortcut, so after each step its result is compared with buildRows,
// which starts from nothing.
TEST_F(MessageListTest, FollowingReloadsShowWhatAFreshBuildShows) {
    const auto keys = [](const std::vector<Row>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.selectionKey);
        return out;
    };
    // A reference into the fixture's state, so the steps change what the next updateRuntime passes
    // on.
    auto& list = state.capturedMessages;
    std::uint64_t t = 5000;
    const auto mixed = [&] {
        // One message in three is a controller and the rest are notes. The rising time stamp gives
        // them all different keys.
        const std::uint8_t status = t % 3 == 0 ? 0xB0 : 0x90;
        const std::uint64_t at = t++;
        return CanvasCapturedMessage(voice(at, status, static_cast<std::uint8_t>(at % 128), 1));
    };
    // The steps run in order on the same list, so each one starts from what the one before left.
    // Moving one changes what the later ones test.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first captures",
         [&] {
             for (int i = 0; i < 30; ++i) list.push_back(mixed());
         }},
        {"new at the end",
         [&] {
             for (int i = 0; i < 4; ++i) list.push_back(mixed());
         }},
        {"oldest dropped", [&] { list.erase(list.begin(), list.begin() + 5); }},
        {"both",
         [&] {
             // Messages leave at the front and arrive at the end in one update, as in a capture
             // that is full.
             list.erase(list.begin(), list.begin() + 3);
             for (int i = 0; i < 6; ++i) list.push_back(mixed());
         }},
        {"an older one in the middle",
         [&] { list.insert(list.begin() + 10, CanvasCapturedMessage(voice(1, 0x90, 1, 1))); }},
        {"filter to controllers", [&] { node->messageFilter()->setFilterMask(MessageTypeMask::control); }},
        {"new ones, some filtered",
         [&] {
             for (int i = 0; i < 7; ++i) list.push_back(mixed());
         }},
        {"every row dropped", [&] { list.erase(list.begin(), list.end() - 2); }},
        {"all new",
         [&] {
             // None of the old messages remains, so the control must drop all its rows and format
             // the nine new ones.
             list.clear();
             for (int i = 0; i < 9; ++i) list.push_back(mixed());
         }},
        {"emptied", [&] { list.clear(); }},
    };
    for (const Step& step : steps) {
        step.change();
        control->updateRuntime(state);
        EXPECT_EQ(keys(control->rows()), keys(control->buildRows())) << step.what;
        EXPECT_TRUE(control->isAtBottom()) << step.what;
    }
}

TEST_F(MessageListTest, AFrozenListFormatsNothingNew) {
    capture(20);
    control->scrollWheel(0, 3, false);
    // The address of the row vector. Finding the same one afterwards shows that the frozen list
    // was neither rebuilt nor replaced, which equal texts alone would not show.
    const std::vector<Row>* frozen = &control->rows();
    const auto texts = dataTexts();
    capture(50, 20);
    EXPECT_EQ(&control->rows(), frozen);
    EXPECT_EQ(dataTexts(), texts);
}

// The canvas view: a layer host whose root holds the node's layer, which
// holds the control's layer below the node's 2-point top inset.
class MessageListCanvasTest : public MessageListTest {
protected:
    // The base set-up comes first because it makes the control whose layer is added here. The
    // popovers need the canvas view, so it is set before a test can click.
    void SetUp() override {
        MessageListTest::SetUp();
        canvas.resize(900, 600);
        nodeLayer->setFrame({{120, 80}, {520, 220}});
        canvas.rootLayer().addSublayer(nodeLayer);
        nodeLayer->addSublayer(control->layer());
        // Two points down inside the node, which is where the 2 in the expected anchor positions
        // comes from.
        control->layout(2, 520);
        control->setCanvasView(&canvas);
        canvas.show();
    }
    // Destroyed before the control, which belongs to the base fixture. TearDown has by then torn
    // the control down, and that lets go of the canvas view.
    ui::LayerHost canvas;
    std::shared_ptr<ui::Layer> nodeLayer = ui::Layer::make();
};

TEST_F(MessageListCanvasTest, TheDetailPopoverHangsAtTheDrawnRowAlsoAfterTheNodeMoved) {
    int made = 0;
    // The factory is shared by all controls and captures the local counter by reference, so it has
    // to be removed before this test ends.
    MessageListControl::setDetailViewFactory([&](const MessagePtr& m, int) {
        ++made;
        return std::make_unique<QLabel>(QString::fromStdString(messageTypeName(*m)));
    });
    capture(3);
    click(28 + 22 + 5);  // row 1
    ASSERT_TRUE(control->isDetailPopoverShown());
    // The row's top is the node's 80, the inset 2, the header 28 and one row of 22, which makes
    // 132.
    EXPECT_EQ(control->detailAnchorRect(1), (ui::Rect{{120, 80 + 2 + 28 + 22}, {520, 22}}));
    EXPECT_EQ(made, 1);
    QWidget* window = control->detailPopoverContent()->window();
    const QPoint before = window->pos();

    nodeLayer->setFrame({{200, 150}, {520, 220}});
    // Moving the node's layer alone does not tell the control. The update reloads the rows, and
    // that places the popover again.
    control->updateRuntime(state);
    EXPECT_EQ(control->detailAnchorRect(1), (ui::Rect{{200, 150 + 2 + 28 + 22}, {520, 22}}));
    EXPECT_TRUE(control->isDetailPopoverShown());
    EXPECT_EQ(made, 1);  // moved, not reopened
    // The node moved from (120, 80) to (200, 150), and the window moves by the same 80 and 70.
    EXPECT_EQ(window->pos(), before + QPoint(80, 70));

    click(28 + 22 + 5);
    EXPECT_FALSE(control->isDetailPopoverShown());
    MessageListControl::setDetailViewFactory(nullptr);
}

TEST_F(MessageListCanvasTest, AFlippedCanvasRootStillAnchorsInYDownViewCoordinates) {
    // Set before the node's frame, because from here on the same numbers count upwards from the
    // bottom edge.
    canvas.setFlippedRoot(true);
    // y up: the node sits 80 above the bottom edge.
    nodeLayer->setFrame({{120, 80}, {520, 220}});
    capture(2);
    // No row is selected here; the anchor can be asked for by row number alone.
    const auto r = control->detailAnchorRect(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size.height, 22);
    EXPECT_EQ(r->minX(), 120);
    // The same rectangle as ui space says, turned upside down: 600 - maxY.
    EXPECT_EQ(r->minY(), canvas.height() - (80 + 2 + 28 + 22));  // y up: the row top edge is its larger y
}

TEST_F(MessageListTest, TheMenuHidesAndShowsAllTypesIncludingKindsWithoutAnEntry) {
    add(voice(1, 0x90, 60, 1));
    add(voice(2, 0xD0, 3, 0));  // channel pressure: no entry of its own
    add(SystemCommonMessage::create(3, 0xF2, SystemCommonType::songPositionPointer, 1, 2));
    auto menu = control->makeFilterMenu();
    // The all-types item, the separator and at least eleven kinds.
    ASSERT_GE(menu->items().size(), 13u);
    EXPECT_EQ(menu->items()[0].title, "Hide All Types");
    EXPECT_EQ(menu->items()[1].kind, ui::MenuItem::Kind::separator);
    EXPECT_EQ(menu->items()[2].title, "Note On");
    // Hiding all types clears the whole mask, so the two messages whose kinds have no menu entry
    // disappear as well.
    ASSERT_TRUE(menu->perform(menu->items()[0].key()));
    EXPECT_EQ(control->filterMaskRaw(), 0u);
    EXPECT_TRUE(control->rows().empty());
    // A menu does not change after it is built, so a new one is made to see the other title.
    menu = control->makeFilterMenu();
    EXPECT_EQ(menu->items()[0].title, "Show All Types");
    // Starts after the all-types item and the separator, which are not kinds.
    for (std::size_t i = 2; i < menu->items().size(); ++i) EXPECT_EQ(menu->items()[i].checked, false);
    menu->perform(menu->items()[0].key());
    EXPECT_EQ(control->filterMaskRaw(), 0xFFFFFu);
    EXPECT_EQ(control->rows().size(), 3u);
    // One edit for each of the two menu actions; adding the three messages posted none.
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(decoded(commands[0]).filterMaskRaw, 0u);
    EXPECT_EQ(decoded(commands[1]).filterMaskRaw, 0xFFFFFu);
    EXPECT_EQ(decoded(commands[1]).channelMask, 0xFFFF);
    EXPECT_EQ(node->messageFilter()->filterMask().rawValue(), 0xFFFFFu);
}

TEST_F(MessageListTest, NoteOnOffFromAllLeavesEveryOtherBit) {
    auto menu = control->makeFilterMenu();
    menu->perform("monitor-filter-note-on");
    // The note-on kind is bit 0x1, and 0xFFFFF without it is 0xFFFFE.
    EXPECT_EQ(control->filterMaskRaw(), 0xFFFFEu);
    menu = control->makeFilterMenu();
    EXPECT_EQ(menu->items()[0].title, "Show All Types");
    EXPECT_EQ(menu->find("monitor-filter-note-on")->checked, false);
    EXPECT_EQ(menu->find("monitor-filter-note-off")->checked, true);
    control->toggleType(std::nullopt);  // no represented mask: ignored
    EXPECT_EQ(control->filterMaskRaw(), 0xFFFFEu);
}

TEST_F(MessageListTest, AStoredChannelMaskIsRewrittenWhenTheControlIsMade) {
    processor->modifyConfiguration([](MessageListProcessorConfig& c) {
        c.channelMask = 0x00FF;
        c.filterMaskRaw = 0x8;
    });
    // Empties the queue, so that the count below covers only what making the new control posts.
    drain();
    // The node's filter starts with a narrow channel mask too, so both copies have to be widened.
    node->messageFilter()->setChannelMask(0x0003);
    // The helper only sets the height and lays out, and neither of them syncs. The sync therefore
    // has to happen while the control is being made.
    auto fresh = make(processor);
    EXPECT_EQ(fresh->filterMaskRaw(), 0x8u);
    EXPECT_EQ(node->messageFilter()->filterMask().rawValue(), 0x8u);
    EXPECT_EQ(node->messageFilter()->channelMask(), 0xFFFF);
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(decoded(commands[0]).channelMask, 0xFFFF);
    // The edit changes the channel mask alone, so the stored kinds come through as they were.
    EXPECT_EQ(decoded(commands[0]).filterMaskRaw, 0x8u);
    fresh->teardown();
}

// The node is still there, so the choice reaches its filter, and only the posting has no target.
TEST_F(MessageListTest, WithoutProcessorNothingIsPostedAndTheChoiceStillFilters) {
    // The control from SetUp is torn down here because TearDown sees only the one that replaces
    // it.
    control->teardown();
    control = make(nullptr);
    capture(1);
    add(voice(9, 0xB0, 1, 2));
    control->applyFilterMask(MessageTypeMask::control.rawValue());
    // Without a processor the sync returns at once and leaves the chosen mask as it is.
    control->updateRuntime(state);  // nothing to sync from
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(control->rows().size(), 1u);
    EXPECT_EQ(control->rows()[0].valueText, "val:2");
}

TEST_F(MessageListTest, WithoutNodeEveryMessageShows) {
    control->teardown();
    // This filter lets nothing through. If the control without a node reached it by any path, the
    // list would be empty.
    node->messageFilter()->setFilterMask(MessageTypeMask(0));
    auto orphan = MessageListControl::make(nullptr, processor, engine);
    orphan->layout(0, 520);
    CanvasRuntimeStore::NodeState s;
    s.capturedMessages.emplace_back(voice(1, 0x90, 1, 1));
    s.capturedMessages.emplace_back(voice(2, 0xB0, 1, 1));
    orphan->updateRuntime(s);
    EXPECT_EQ(orphan->rows().size(), 2u);
    // Handed to the fixture so that TearDown tears it down.
    control = orphan;
}

TEST_F(MessageListCanvasTest, ThePopoverUncheckingAllHidesKindsWithoutEntryAndOneKindThenShowsAlone) {
    add(voice(1, 0x90, 60, 1));
    add(voice(2, 0xD0, 3, 0));
    add(SystemCommonMessage::create(3, 0xF2, SystemCommonType::songPositionPointer, 1, 2));
    add(voice(4, 0xB0, 7, 9));
    control->toggleFilterPopover({{300, 40}, {20, 20}}, &canvas);
    ASSERT_TRUE(control->isFilterPopoverShown());
    QWidget* content = control->filterPopoverContent();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->size(), QSize(210, 330));
    // qobject_cast gives null for a missing widget and for one of another type, so the single
    // assertion below covers both.
    auto* all = qobject_cast<QCheckBox*>(ui::testing::find(content, "monitor-filter-all-types"));
    auto* cc = qobject_cast<QCheckBox*>(ui::testing::find(content, "monitor-filter-cc"));
    ASSERT_TRUE(all && cc);
    EXPECT_TRUE(all->isChecked());
    EXPECT_TRUE(ui::testing::find(content, "monitor-filter-pitch-bend"));
    EXPECT_TRUE(ui::testing::find(content, "monitor-filter-close"));
    EXPECT_FALSE(ui::testing::grabPng(content, "message-list-filter-popover", QUORVANE_TEST_ARTIFACTS).empty());

    // From all kinds on, the click clears the mask to 0. The box for controllers must then show
    // unchecked without being clicked itself.
    ui::testing::click(all);
    EXPECT_EQ(control->filterMaskRaw(), 0u);
    EXPECT_TRUE(control->rows().empty());
    EXPECT_FALSE(cc->isChecked());
    // With the mask at 0 the result is just the controller bits, so one of the four messages is
    // left.
    ui::testing::click(cc);
    EXPECT_EQ(control->filterMaskRaw(), MessageTypeMask::control.rawValue());
    ASSERT_EQ(control->rows().size(), 1u);
    EXPECT_EQ(control->rows()[0].valueText, "val:9");
    EXPECT_FALSE(all->isChecked());

    ui::testing::click(ui::testing::find(content, "monitor-filter-close"));
    EXPECT_FALSE(control->isFilterPopoverShown());
}

// The same button call opens and closes in turn: shown, closed, shown again.
TEST_F(MessageListCanvasTest, TheFilterButtonClosesAShownPopoverAndOpensANewOneNext) {
    control->toggleFilterPopover({{300, 40}, {20, 20}}, &canvas);
    QWidget* first = control->filterPopoverContent();
    ASSERT_TRUE(first);
    control->toggleFilterPopover({{300, 40}, {20, 20}}, &canvas);
    EXPECT_FALSE(control->isFilterPopoverShown());
    control->toggleFilterPopover({{300, 40}, {20, 20}}, &canvas);
    EXPECT_TRUE(control->isFilterPopoverShown());
    // Tearing down with the popover open must close it and forget the canvas, so that neither is
    // used afterwards.
    control->teardown();
    EXPECT_FALSE(control->isFilterPopoverShown());
    EXPECT_FALSE(control->canvasView());
}

TEST_F(MessageListCanvasTest, GrabOfEightMixedMessages) {
    const MessagePtr messages[] = {
        voice(1'000'000'000, 0x90, 60, 100),
        voice(1'010'000'000, 0x80, 60, 0),
        voice(1'020'000'000, 0xB0, 74, 64),
        voice(1'030'000'000, 0xC1, 12, 0),
        voice(1'040'000'000, 0xE0, 0, 80),
        SystemExclusiveMessage::create(1'050'000'000, {0x7D, 0x01, 0x02}, true),
        SystemRealTimeMessage::create(1'060'000'000, SystemRealTimeType::clock),
        ValueUpdateMessage::create(1'070'000'000, 0.25, "LFO"),
    };
    for (const auto& m : messages) state.capturedMessages.emplace_back(m);
    // (186 - 28) / 22 leaves room for seven rows, one fewer than the eight messages, so the
    // picture also has a scrollbar and the offset becomes 1.
    control->setBodyHeight(186);
    control->layout(2, 520);
    nodeLayer->setFrame({{0, 0}, {520, 220}});
    canvas.rootLayer().setBackgroundColor(ui::Theme::windowBackground());
    control->updateRuntime(state);
    // A zero delta changes nothing, so the list stays at the newest row.
    control->scrollWheel(0, 0, false);
    // 49 / 22 rounds down to 2, and with the offset of 1 that selects row 3, the program change.
    click(28 + 22 * 2 + 5);  // a selected row shows its highlight
    canvas.resize(520, 220);
    EXPECT_FALSE(ui::testing::grabPng(&canvas, "message-list-eight-messages", QUORVANE_TEST_ARTIFACTS).empty());

    ui::RecordingPainter painter;
    std::static_pointer_cast<MessageListRenderLayer>(control->layer())->drawContents(painter);
    const std::string text = painter.text();
    for (const char* title : {"\"Time\"", "\"Type\"", "\"Ch\"", "\"Data\"", "\"Value\"", "\"Raw\""})
        EXPECT_NE(text.find(title), std::string::npos) << title;
    // The bend message is row 4, among the visible rows 1 to 7.
    EXPECT_NE(text.find("\"bend\""), std::string::npos);
    EXPECT_NE(text.find("fillRect 0 0 520 28"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv
