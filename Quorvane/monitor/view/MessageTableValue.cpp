#include "Quorvane/monitor/view/MessageTableValue.h"

namespace qv {
namespace {

const SharedMessageList& emptyList() {
    static const SharedMessageList empty = std::make_shared<const MessageList>();
    return empty;
}

}  // namespace

const MessageList& MessageTableValue::rows() const {
    return messages ? *messages : *emptyList();
}

SharedMessageList MessageTableValue::sharedRows() const {
    return messages ? messages : emptyList();
}

SharedMessageList makeMessageList(MessageList messages) {
    return std::make_shared<const MessageList>(std::move(messages));
}

}  // namespace qv
