// AIChatSidebarView: the assistant chat panel of one studio. The empty state
// offers suggestion chips; a conversation shows as the message list; a
// proposed change shows as a card with Apply and Discard above the input bar.
// The rules live in AIChatSidebarLogic; this view draws it and passes the
// person's actions on. Hiding the panel ends a running request.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/assistant/view/AIChatSidebarLogic.h"

class QLabel;
class QPushButton;

namespace qv {
namespace ui {
class GrowingTextField;
class Scheduler;
}  // namespace ui

class ActivityViewModel;
class ChatMessageList;
class Modular;

class AIChatSidebarView : public QWidget {
    Q_OBJECT
public:
    using Logic = AIChatSidebarLogic;
    using PendingChange = AIChatSidebarLogic::PendingChange;

    static const std::vector<std::string>& suggestions();

    // Null factory: an AIService over the standard defaults. Null scheduler:
    // the main queue.
    AIChatSidebarView(std::shared_ptr<ActivityViewModel> viewModel, std::shared_ptr<Modular> modular,
                      Logic::ServiceFactory makeService = nullptr, ui::Scheduler* scheduler = nullptr,
                      QWidget* parent = nullptr);
    ~AIChatSidebarView() override;

    Logic& logic() const { return *logic_; }
    ui::GrowingTextField* inputField() const { return field_; }
    QPushButton* sendButton() const { return send_; }
    ChatMessageList* messageList() const { return list_; }
    QWidget* emptyState() const { return empty_; }
    QWidget* pendingCard() const { return card_; }
    QLabel* pendingSummary() const { return summary_; }

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();

    std::shared_ptr<Logic> logic_;
    ui::Scheduler* scheduler_;
    ChatMessageList* list_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* summary_ = nullptr;
    ui::GrowingTextField* field_ = nullptr;
    QPushButton* send_ = nullptr;
    bool refreshing_ = false;
    bool lastCanSend_ = false;
};

}  // namespace qv
