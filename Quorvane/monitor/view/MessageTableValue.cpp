#include "Quorvane/monitor/view/MessageTableValue.h"

#include <algorithm>

namespace qv {

MessageRows::MessageRows(MessageList list)
    : store_(list.empty() ? nullptr : std::make_shared<MessageList>(std::move(list))),
      count_(store_ ? store_->size() : 0) {}

bool MessageRows::sameRows(const MessageList& list) const {
    return list.size() == count_ &&
           std::equal(begin(), end(), list.begin(), [](const auto& a, const auto& b) { return a.get() == b.get(); });
}

bool operator==(const MessageRows& a, const MessageRows& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

MessageRows MessageRows::slid(std::size_t drop, const_iterator from, const_iterator to) const {
    drop = std::min(drop, count_);
    const auto added = static_cast<std::size_t>(to - from);
    const std::size_t kept = count_ - drop;
    if (kept + added == 0) return {};
    // A range out of the store itself could move while the store grows.
    const bool fromStore = store_ && from >= store_->data() && from < store_->data() + store_->size();
    const bool atTip = store_ && first_ + count_ == store_->size() && !fromStore;
    // Rows that left stay in the store until they outweigh a quarter of the
    // live ones; then the live rows move to a fresh store, so each row is
    // copied a bounded number of times and the store stays near the window.
    const std::size_t dead = first_ + drop;
    const std::size_t live = kept + added;
    if (atTip && (dead <= live / 4 || dead < 1024)) {
        store_->insert(store_->end(), from, to);
        return MessageRows(store_, dead, live);
    }
    auto fresh = std::make_shared<MessageList>();
    fresh->reserve(live + live / 4);
    fresh->insert(fresh->end(), begin() + drop, end());
    fresh->insert(fresh->end(), from, to);
    return MessageRows(std::move(fresh), 0, live);
}

MessageRows MessageRows::following(const MessageList& list) const {
    if (list.empty()) return {};
    if (!empty()) {
        // The newest row shown, looked for from the end: after it come the
        // new rows, which are few.
        const auto at =
            std::find_if(list.rbegin(), list.rend(), [&](const MessagePtr& m) { return m.get() == back().get(); });
        if (at != list.rend()) {
            const auto kept = static_cast<std::size_t>(list.rend() - at);
            // The rows up to it must be these rows' newest, the same objects in order.
            if (kept <= count_ && std::equal(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept),
                                             end() - static_cast<std::ptrdiff_t>(kept),
                                             [](const auto& a, const auto& b) { return a.get() == b.get(); })) {
                return slid(count_ - kept, list.data() + kept, list.data() + list.size());
            }
        }
    }
    return MessageRows(list);
}

MessageRows makeMessageList(MessageList messages) {
    return MessageRows(std::move(messages));
}

}  // namespace qv
