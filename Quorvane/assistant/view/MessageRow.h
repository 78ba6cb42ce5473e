// MessageRow: one entry of the conversation. User bubbles stand at the
// right; every other role at the left after an avatar column whose badge
// marks the last bubble of a group. A row keeps its widgets when its group
// position changes (rows are reused by entry id).
#pragma once

#include <QWidget>

#include "Quorvane/assistant/ChatMessage.h"

class QHBoxLayout;
class QLabel;

namespace qv {
namespace ui {
class RoundedBox;
class Scheduler;
}  // namespace ui

class TypingIndicator;

class MessageRow : public QWidget {
    Q_OBJECT
public:
    MessageRow(const GroupedMessage& gm, ui::Scheduler& scheduler, QWidget* parent = nullptr);

    const GroupedMessage& grouped() const { return gm_; }
    // A new position or top padding for the same entry.
    void setGrouped(const GroupedMessage& gm);

    ui::RoundedBox* bubble() const { return bubble_; }
    // Null for user rows; the badge or the clear placeholder otherwise.
    QWidget* avatar() const { return avatar_; }
    bool showsBadge() const;
    QLabel* textLabel() const { return text_; }
    TypingIndicator* typingIndicator() const { return typing_; }

private:
    void applyGroup();

    GroupedMessage gm_;
    QHBoxLayout* row_ = nullptr;
    ui::RoundedBox* bubble_ = nullptr;
    QWidget* avatar_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* text_ = nullptr;
    TypingIndicator* typing_ = nullptr;
};

}  // namespace qv
