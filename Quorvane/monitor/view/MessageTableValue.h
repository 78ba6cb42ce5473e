// MessageTableValue: what the activity tab hands its message table on every
// render. Cheap to copy: the rows are one shared, immutable list, and the
// bindings reach the host's own state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "platform/ui/core/Binding.h"

namespace qv {

using MessageList = std::vector<MessagePtr>;
using SharedMessageList = std::shared_ptr<const MessageList>;
using MessageIDSet = std::set<const Message*>;

struct MessageTableValue {
    // The rows to show, oldest first; null reads as empty.
    SharedMessageList messages;
    ui::Binding<MessageIDSet> selectedMessageIDs = ui::Binding<MessageIDSet>::constant({});
    // Written by the table: whether the newest row is in view.
    ui::Binding<bool> isAtBottom = ui::Binding<bool>::constant(true);
    // Set by the host to ask for a jump to the newest row; the table clears it.
    ui::Binding<bool> scrollToBottomRequest = ui::Binding<bool>::constant(false);
    // Every message ever added to the tab's history.
    std::int64_t totalAdded = 0;
    // Row limit of the frozen display: the history's capacity.
    std::int64_t lockBufferCap = 1000;
    // Written by the table: messages not shown while frozen.
    ui::Binding<std::int64_t> missedCount = ui::Binding<std::int64_t>::constant(0);
    std::function<void()> onClear;
    std::optional<MPEZone> lowerZone;
    std::optional<MPEZone> upperZone;
    // The controller-naming setting; the table only watches it for changes.
    std::int64_t ccNameDisplayMode = 0;

    const MessageList& rows() const;
    // The list as given, or a shared empty one.
    SharedMessageList sharedRows() const;
};

// A shared list made from a copy of `messages`.
SharedMessageList makeMessageList(MessageList messages);

}  // namespace qv
