// MessageTableValue: what the activity tab hands its message table on every
// render. Cheap to copy: the rows are a shared window (MessageRows), and the
// bindings reach the host's own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "platform/ui/core/Binding.h"

namespace qv {

using MessageList = std::vector<MessagePtr>;
using MessageIDSet = std::set<const Message*>;

// The rows a table shows, oldest first: a window onto a shared store that
// only ever grows at its end. Copies share the store, and a window that ends
// where the store ends takes new rows in place, so following a stream costs
// the new rows, not the history; earlier windows keep seeing their own rows.
// References and iterators are valid until a window of the same store is
// extended. Main thread only.
class MessageRows {
public:
    using const_iterator = const MessagePtr*;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    MessageRows() = default;
    // A window over its own copy of the list.
    MessageRows(MessageList list);  // NOLINT: a list reads as its rows

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const MessagePtr& operator[](std::size_t i) const { return begin()[i]; }
    const MessagePtr& front() const { return *begin(); }
    const MessagePtr& back() const { return begin()[count_ - 1]; }
    const_iterator begin() const { return store_ ? store_->data() + first_ : nullptr; }
    const_iterator end() const { return begin() + count_; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    // True when both show the same messages in the same order.
    bool sameRows(const MessageList& list) const;
    friend bool operator==(const MessageRows& a, const MessageList& b) { return a.sameRows(b); }
    friend bool operator==(const MessageRows& a, const MessageRows& b);

    // These rows without the `drop` oldest and with [from, to) after the newest.
    MessageRows slid(std::size_t drop, const_iterator from, const_iterator to) const;
    // The rows of `list`, sharing this window's store when `list` is these
    // rows with some oldest dropped and new ones after the newest (a stream
    // followed); a copy otherwise (a filter change, a clear).
    MessageRows following(const MessageList& list) const;
    // Whether the two windows share one store (for tests and benchmarks).
    bool sharesStoreWith(const MessageRows& other) const { return store_ && store_ == other.store_; }

private:
    MessageRows(std::shared_ptr<MessageList> store, std::size_t first, std::size_t count)
        : store_(std::move(store)), first_(first), count_(count) {}

    std::shared_ptr<MessageList> store_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

struct MessageTableValue {
    // The rows to show, oldest first.
    MessageRows messages;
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

    const MessageRows& rows() const { return messages; }
    MessageRows sharedRows() const { return messages; }
};

// Rows over a copy of `messages`.
MessageRows makeMessageList(MessageList messages);

}  // namespace qv
