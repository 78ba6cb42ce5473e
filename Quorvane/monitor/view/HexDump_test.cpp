/*
 * Checks the dump texts as pure functions first, then the widgets that show them, driven by a
 * virtual clock, an in-memory pasteboard and a recording analytics sink. The widget tests follow
 * the two copy routes: the section's own copy, which confirms and records an event, and the
 * context menu, which does neither. Time moves only through the scheduler's advance, so the reset
 * can be checked without waiting.
 */
#include "Quorvane/monitor/view/HexDump.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/monitor/view/HexSectionView.h"
#include "Quorvane/monitor/view/HexView.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"

namespace qv::monitor {
namespace {

// Fills n consecutive values from first; the cast wraps past 0xFF, so 17 bytes from 0xF0 end with
// 0x00.
Bytes bytes(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

TEST(HexDump, RowsTextsAndAccessibility) {
    const Bytes empty;
    EXPECT_TRUE(HexDump::rows(empty, 16).empty());
    EXPECT_EQ(HexDump::hexText({}, 16), "");
    EXPECT_EQ(HexDump::accessibilityLabel(empty), "Hex dump, 0 bytes");
    EXPECT_EQ(HexDump::accessibilityValue(empty), "");

    const Bytes sixteen = bytes(16);
    const auto one = HexDump::rows(sixteen, 16);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(HexDump::offsetText(one[0].offset), "0000");
    EXPECT_EQ(HexDump::hexText(one, 16), "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F ");
    EXPECT_EQ(HexDump::accessibilityValue(sixteen), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

    // The sixteenth byte is FF and closes the accessibility text, while the wrapped 00 stands
    // alone in the second row.
    const Bytes seventeen = bytes(17, 0xF0);
    const auto two = HexDump::rows(seventeen, 16);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(HexDump::offsetText(two[1].offset), "0010");
    const std::string text = HexDump::hexText(two, 16);
    const auto lineBreak = text.find('\n');
    ASSERT_NE(lineBreak, std::string::npos);
    // The short last line is padded to the full width.
    EXPECT_EQ(text.substr(lineBreak + 1), "00" + std::string(47, ' '));
    // Both lines are 49 characters long; the short one is two digits and 47 spaces.
    EXPECT_EQ(text.size() - lineBreak - 1, lineBreak);
    EXPECT_TRUE(HexDump::accessibilityValue(seventeen).ends_with("FF..."));

    EXPECT_EQ(HexDump::offsetText(0x10000), "10000");
    // 0x20 and 0x7E are the two ends of the printable range and 0x7F lies just past it.
    const Bytes chars{0x7F, 0x20, 'A', 0x00, 0x7E};
    EXPECT_EQ(HexDump::asciiText(chars), ". A.~");
    // Below one byte per row counts as one.
    EXPECT_EQ(HexDump::rows(chars, 0).size(), 5u);
}

TEST(HexSectionView, CopiesKeepTheConfirmationUntilOneAndAHalfSecondsAfterTheLast) {
    qv::testing::ScopedRecordingAnalytics analytics;
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    const Bytes data{0xF0, 0x7E, 0x7F, 0xF7};
    HexSectionView section(data, true, queue, pasteboard);
    ASSERT_NE(section.copyButton(), nullptr);
    EXPECT_FALSE(section.showCopied());

    section.copyHex();
    EXPECT_EQ(pasteboard.string(), "F0 7E 7F F7");
    EXPECT_TRUE(section.showCopied());
    // The first copy's reset is due at 1.5 s and the second's at 2.5 s. Advancing to 2.4 s passes
    // the first deadline with the confirmation still up, and the last 0.1 s reaches the second.
    queue.advance(1.0);
    section.copyHex();
    queue.advance(1.4);
    EXPECT_TRUE(section.showCopied());
    EXPECT_EQ(queue.pendingCount(), 1u);  // the first reset was cancelled
    queue.advance(0.1);
    EXPECT_FALSE(section.showCopied());
    EXPECT_EQ(queue.pendingCount(), 0u);
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "hex_copied");
    EXPECT_TRUE(events[0].properties.empty());

    // Leaving the screen while "Copied" shows cancels its reset.
    section.show();
    section.copyHex();
    section.hide();
    EXPECT_FALSE(section.feedback().hasPendingReset());
    // An empty queue shows that hiding removed the scheduled task itself and not just the
    // section's handle to it.
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(HexSectionView, ContextMenuCopiesTheWholeBufferSilentlyAndTheButtonCanBeLeftOut) {
    qv::testing::ScopedRecordingAnalytics analytics;
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    const Bytes data = bytes(20);
    HexSectionView section(data, false, queue, pasteboard);
    EXPECT_EQ(section.copyButton(), nullptr);
    EXPECT_EQ(section.countLabel()->text(), "20 bytes");
    HexView* hex = section.hexView();
    EXPECT_EQ(hex->offsetColumnText(), "0000\n0010");
    // The values 0x00 to 0x13 are below the printable range, so the rows read as 16 and 4 dots.
    EXPECT_EQ(hex->asciiColumnText(), "................\n....");
    EXPECT_TRUE(hex->hexLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Two characters are selected to prove that the menu ignores the selection and copies the full
    // 20 bytes.
    hex->hexLabel()->setSelection(0, 2);
    const auto menu = hex->contextMenu();
    ASSERT_EQ(menu->items().size(), 1u);
    EXPECT_TRUE(menu->perform("Copy Hex"));
    EXPECT_EQ(pasteboard.string(), HexDump::copyText(data));
    EXPECT_EQ(pasteboard.clearCount(), 1);
    // The menu writes to the pasteboard without going through the feedback object, hence no event
    // and no confirmation.
    EXPECT_TRUE(analytics.events().empty());
    EXPECT_FALSE(section.showCopied());
}

}  // namespace
}  // namespace qv::monitor
