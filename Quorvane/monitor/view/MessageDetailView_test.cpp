/*
 * Builds detail views from hand-made messages and checks the widgets they expose: the empty state,
 * the block limit with its dividers, the hex sections and the label text format. The fixture
 * creates each view in one step, and the tests read it back through its accessors. The last test
 * grabs a filled and an empty view and asks only that the results are not empty.
 */
#include "Quorvane/monitor/view/MessageDetailView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>

#include "Quorvane/monitor/view/HexSectionView.h"
#include "Quorvane/monitor/view/HexView.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "QuorvaneCore/Messages.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"

namespace qv::monitor {
namespace {

class MessageDetailViewTest : public ::testing::Test {
protected:
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;

    // The view stores references to queue and pasteboard; as fixture members they outlive the view
    // that a test body holds.
    std::unique_ptr<MessageDetailView> pane(std::vector<MessagePtr> messages, bool copy = true) {
        return std::make_unique<MessageDetailView>(std::move(messages), DetailZones{}, copy, queue, pasteboard);
    }
    // The notes differ only in pitch, from 60 upwards; up to n = 68 the pitch stays within 127.
    static std::vector<MessagePtr> notes(std::size_t n) {
        std::vector<MessagePtr> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(VoiceMessage::create(1, 0x90, static_cast<std::uint8_t>(60 + i), 100, "Keys"));
        return out;
    }
};

TEST_F(MessageDetailViewTest, EmptyTenAndElevenMessages) {
    auto empty = pane({});
    EXPECT_EQ(empty->scrollArea(), nullptr);
    ASSERT_NE(empty->emptyState(), nullptr);
    const auto labels = empty->emptyState()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Select a message");

    auto ten = pane(notes(10));
    ASSERT_NE(ten->scrollArea(), nullptr);
    EXPECT_EQ(ten->blocks().size(), 10u);
    // Ten blocks have indexes 0 to 9 and nothing follows the last, so 8 has a divider and 9 has
    // none.
    EXPECT_TRUE(ten->hasDividerAfter(8));
    EXPECT_FALSE(ten->hasDividerAfter(9));
    EXPECT_EQ(ten->moreSelectedLabel(), nullptr);

    auto eleven = pane(notes(11));
    EXPECT_EQ(eleven->blocks().size(), 10u);
    // Now the counter line follows block 9, so that block gains a divider; 11 - 10 leaves one
    // message to count.
    EXPECT_TRUE(eleven->hasDividerAfter(9));
    ASSERT_NE(eleven->moreSelectedLabel(), nullptr);
    EXPECT_EQ(eleven->moreSelectedLabel()->text(), "1 more selected");
}

TEST_F(MessageDetailViewTest, SysExWithoutEndByteAndPopoverHostsWithoutCopyButton) {
    const auto cut = SystemExclusiveMessage::create(1, {0x43, 0x10}, false, "Synth");
    const auto ended = SystemExclusiveMessage::create(1, {0x43}, true, "Synth");
    const auto invalid = InvalidMessage::create(1, {0xF5, 0x01});
    auto withCopy = pane({cut, ended, invalid});
    const auto sections = withCopy->hexSections();
    ASSERT_EQ(sections.size(), 3u);
    // Payloads are given without 0xF0, which the section's data adds. The closing 0xF7 appears
    // only where create was passed true, and invalid bytes come through unframed.
    EXPECT_EQ(sections[0]->data(), (Bytes{0xF0, 0x43, 0x10}));
    EXPECT_EQ(sections[1]->data(), (Bytes{0xF0, 0x43, 0xF7}));
    EXPECT_EQ(sections[2]->data(), (Bytes{0xF5, 0x01}));
    EXPECT_NE(sections[0]->copyButton(), nullptr);
    EXPECT_FALSE(sections[0]->showCopied());

    auto popover = pane({cut, invalid}, false);
    for (HexSectionView* s : popover->hexSections()) EXPECT_EQ(s->copyButton(), nullptr);
}

TEST_F(MessageDetailViewTest, EndpointNamesAreShownAsPlainText) {
    auto p = pane({VoiceMessage::create(1, 0x90, 60, 1, "<b>Keys</b>")});
    bool found = false;
    for (QLabel* label : p->findChildren<QLabel*>()) {
        // text() returns the source string in either mode, so the format has to be checked too:
        // QLabel's default detects such tags and renders them.
        if (label->text() == "<b>Keys</b>") {
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(MessageDetailViewTest, Grabs) {
    // Controllers 99 and 98 give the parameter, 1 * 128 + 2 = 130, and 6 and 38 the value, 64 *
    // 128 + 0 = 8192, matching the NRPN built below.
    std::vector<std::shared_ptr<const VoiceMessage>> raw{
        VoiceMessage::create(1, 0xB0, 99, 1, "Keys"), VoiceMessage::create(1, 0xB0, 98, 2, "Keys"),
        VoiceMessage::create(1, 0xB0, 6, 64, "Keys"), VoiceMessage::create(1, 0xB0, 38, 0, "Keys")};
    Bytes sysexData;
    for (int i = 0; i < 40; ++i) sysexData.push_back(static_cast<std::uint8_t>(0x20 + i * 2));
    auto p = pane({VoiceMessage::create(1, 0x90, 60, 100, "Keys"), VoiceMessage::create(1, 0xB0, 74, 90, "Keys"),
                   NRPNMessage::create(1, 130, 8192, raw, false, 1, "Keys"),
                   SystemExclusiveMessage::create(1, sysexData, true, "Synth")});
    p->resize(560, 1250);
    p->show();
    EXPECT_FALSE(testing::grabDark(p.get(), "detail-pane").empty());
    auto empty = pane({});
    empty->resize(320, 240);
    empty->show();
    EXPECT_FALSE(testing::grabDark(empty.get(), "detail-pane-empty").empty());
}

}  // namespace
}  // namespace qv::monitor
