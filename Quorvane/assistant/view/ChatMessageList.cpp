/*
 * Groups a flat message list and shows it as rows in a scrolling column. The constructor builds
 * the column once; each setMessages call then reconciles the rows against the current ids,
 * building a row for a new id and handing a kept one its updated grouping. Both casts to
 * MessageRow rely on that factory creating nothing else.
 */
#include "Quorvane/assistant/view/ChatMessageList.h"

#include <QVBoxLayout>

#include <unordered_map>

#include "Quorvane/assistant/view/MessageRow.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/BottomAnchoredScrollArea.h"
#include "platform/ui/KeyedChildren.h"
#include "platform/ui/Theme.h"

namespace qv {

ChatMessageList::ChatMessageList(ui::Scheduler& scheduler, QWidget* parent) : QWidget(parent), scheduler_(scheduler) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new ui::BottomAnchoredScrollArea(this);
    ui::setAccessibilityIdentifier(scroll_, "aiChatMessageList");
    outer->addWidget(scroll_);

    auto* content = new QWidget;
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::controlBackground()));
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);
    // Short conversations sit at the bottom, next to the input.
    column->addStretch(1);
    // The stretch is item 0 of the column, so rows belong from index 1 on.
    children_ = std::make_unique<ui::KeyedChildren>(column, 1);
    scroll_->setWidget(content);
    scroll_->viewport()->setPalette(palette);
    scroll_->viewport()->setAutoFillBackground(true);
}

// Defined here because the header only forward-declares KeyedChildren, and unique_ptr needs the
// complete type to delete it.
ChatMessageList::~ChatMessageList() = default;

void ChatMessageList::setMessages(const std::vector<ChatMessage>& messages) {
    const auto grouped = groupMessages(messages);
    std::vector<std::string> ids;
    // Points into grouped, so the entries are valid only during this call; each row copies what it
    // keeps.
    std::unordered_map<std::string, const GroupedMessage*> byID;
    ids.reserve(grouped.size());
    for (const auto& gm : grouped) {
        ids.push_back(gm.message.id.string());
        byID.emplace(ids.back(), &gm);
    }
    children_->reconcile(
        ids,
        [&](const std::string& id) -> std::unique_ptr<QWidget> {
            return std::make_unique<MessageRow>(*byID.at(id), scheduler_);
        },
        [&](QWidget& widget, const std::string& id) { static_cast<MessageRow&>(widget).setGrouped(*byID.at(id)); });
}

std::vector<MessageRow*> ChatMessageList::rows() const {
    std::vector<MessageRow*> out;
    for (const auto& id : children_->ids()) out.push_back(static_cast<MessageRow*>(children_->child(id)));
    return out;
}

}  // namespace qv
