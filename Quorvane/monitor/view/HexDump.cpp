/*
 * Turns a byte span into the strings a hex dump shows and copies, and runs the timed confirmation
 * that follows a copy. Splitting into rows comes first; the offset, hex and character texts are
 * then formatted from those rows without any shared state. A confirmed copy writes the pasteboard,
 * records a usage event, raises a flag and queues the flag's reset on the scheduler, which must
 * therefore outlive the feedback object.
 */
#include "Quorvane/monitor/view/HexDump.h"

#include <algorithm>
#include <cstdio>

#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/ui/core/Pasteboard.h"

namespace qv::monitor {

namespace HexDump {

std::vector<HexRow> rows(ByteSpan data, std::size_t bytesPerRow) {
    const std::size_t per = std::max<std::size_t>(1, bytesPerRow);
    std::vector<HexRow> out;
    // Rounds the row count up: 17 bytes at 16 per row give (17 + 15) / 16 = 2.
    out.reserve((data.size() + per - 1) / per);
    for (std::size_t offset = 0; offset < data.size(); offset += per) {
        const std::size_t end = std::min(data.size(), offset + per);
        out.push_back({offset, Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                     data.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    return out;
}

std::string offsetText(std::size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "%04zX", offset);
    return text;
}

std::string hexText(const std::vector<HexRow>& rows, std::size_t bytesPerRow) {
    const std::size_t per = std::max<std::size_t>(1, bytesPerRow);
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += '\n';
        for (std::size_t c = 0; c < per; ++c) {
            if (c < rows[r].bytes.size()) {
                const std::uint8_t b = rows[r].bytes[c];
                text += digits[b >> 4];
                text += digits[b & 0x0F];
            } else {
                text += "  ";
            }
            // Padding cells get their gap as well, so lines at 16 per row have 16 * 3 + 1 = 49
            // characters, trailing space included.
            text += c == 7 ? "  " : " ";
        }
    }
    return text;
}

std::string asciiText(ByteSpan bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t b : bytes) text += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    return text;
}

std::string copyText(ByteSpan data) {
    std::string text;
    for (const std::string& byte : hexByteStrings(data)) {
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text;
}

std::string accessibilityLabel(ByteSpan data) {
    return "Hex dump, " + std::to_string(data.size()) + " bytes";
}

std::string accessibilityValue(ByteSpan data) {
    std::string value = copyText(data.first(std::min<std::size_t>(16, data.size())));
    if (data.size() > 16) value += "...";
    return value;
}

void copyHex(ByteSpan data, ui::Pasteboard& pasteboard) {
    pasteboard.clearContents();
    pasteboard.setString(copyText(data));
}

}  // namespace HexDump

void HexCopyFeedback::copy(ByteSpan data, ui::Pasteboard& pasteboard) {
    HexDump::copyHex(data, pasteboard);
    trackUsageEvent("hex_copied");
    setShowCopied(true);
    // Cancelling before the handle is replaced keeps an earlier reset from cutting the new
    // confirmation short.
    pending_.cancel();
    pending_ = mainQueue_.after(resetSeconds, [this] {
        // The handle is dropped before the change callback runs, so a listener no longer sees a
        // pending reset.
        pending_ = {};
        setShowCopied(false);
    });
}

void HexCopyFeedback::disappear() {
    // The queued lambda captures this, so the destructor relies on this cancel too.
    pending_.cancel();
    pending_ = {};
}

void HexCopyFeedback::setShowCopied(bool shown) {
    if (showCopied_ == shown) return;
    showCopied_ = shown;
    if (onChange_) onChange_();
}

}  // namespace qv::monitor
