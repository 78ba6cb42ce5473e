// ChatMessageList: the conversation as rows in a scroll view anchored at its
// bottom edge, so it opens on the newest entries and follows new ones. Rows
// are reconciled by entry id: a kept entry keeps its row.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "Quorvane/assistant/ChatMessage.h"

namespace qv {
namespace ui {
class BottomAnchoredScrollArea;
class KeyedChildren;
class Scheduler;
}  // namespace ui

class MessageRow;

class ChatMessageList : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageList(ui::Scheduler& scheduler, QWidget* parent = nullptr);
    ~ChatMessageList() override;

    void setMessages(const std::vector<ChatMessage>& messages);

    // In list order.
    std::vector<MessageRow*> rows() const;
    ui::BottomAnchoredScrollArea* scrollArea() const { return scroll_; }

private:
    ui::Scheduler& scheduler_;
    ui::BottomAnchoredScrollArea* scroll_ = nullptr;
    std::unique_ptr<ui::KeyedChildren> children_;
};

}  // namespace qv
