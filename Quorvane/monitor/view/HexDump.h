// The texts of a hex dump, free of Qt: rows of (offset, bytes), the padded hex
// column, the character column, the accessibility texts and the copy text.
// HexView draws them; the copy confirmation of HexSectionView is
// HexCopyFeedback below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QuorvaneCore/Message.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::ui {
class Pasteboard;
}

namespace qv::monitor {

struct HexRow {
    std::size_t offset = 0;
    Bytes bytes;
    bool operator==(const HexRow&) const = default;
};

namespace HexDump {

inline constexpr std::size_t sectionBytesPerRow = 16;

// One row per multiple of bytesPerRow below the size (bytesPerRow below 1 counts as 1).
std::vector<HexRow> rows(ByteSpan data, std::size_t bytesPerRow);
// "%04X": four digits at least, more when the offset needs them.
std::string offsetText(std::size_t offset);
// Every row padded to full width, two spaces after the eighth column, one after
// every other; lines joined by "\n".
std::string hexText(const std::vector<HexRow>& rows, std::size_t bytesPerRow);
// Printable ASCII as itself, anything else as ".", unpadded.
std::string asciiText(ByteSpan bytes);
// The bytes as two upper-case digits joined by single spaces.
std::string copyText(ByteSpan data);
// "Hex dump, <n> bytes".
std::string accessibilityLabel(ByteSpan data);
// The first 16 bytes as copyText, then "..." when there are more.
std::string accessibilityValue(ByteSpan data);
// Clears the pasteboard and puts copyText on it as a plain string.
void copyHex(ByteSpan data, ui::Pasteboard& pasteboard);

}  // namespace HexDump

// The copy button's confirmation: each copy shows "Copied" and schedules one
// reset 1.5 s later on the main queue, cancelling the reset of an earlier copy.
class HexCopyFeedback {
public:
    static constexpr double resetSeconds = 1.5;

    explicit HexCopyFeedback(ui::Scheduler& mainQueue) : mainQueue_(mainQueue) {}
    ~HexCopyFeedback() { disappear(); }
    HexCopyFeedback(const HexCopyFeedback&) = delete;
    HexCopyFeedback& operator=(const HexCopyFeedback&) = delete;

    // Copies, sends "hex_copied", shows the confirmation and (re)schedules its reset.
    void copy(ByteSpan data, ui::Pasteboard& pasteboard);
    // The section left the screen: the pending reset never runs.
    void disappear();

    bool showCopied() const { return showCopied_; }
    bool hasPendingReset() const { return pending_.isLive(); }
    // Called whenever showCopied changes.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    void setShowCopied(bool shown);

    ui::Scheduler& mainQueue_;
    bool showCopied_ = false;
    ui::Cancellable pending_;
    std::function<void()> onChange_;
};

}  // namespace qv::monitor
