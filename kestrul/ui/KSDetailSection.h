// KSDetailSection: the rows selected in the message table as cards (at most
// five, oldest first): the type in its kind's colour, the time, the status
// byte, a copy button and the decoded fields. One copied flag serves every
// card; each copy turns it on and schedules its own reset 1.5 s later.
#pragma once

#include <QAbstractButton>
#include <QScrollArea>

#include <memory>
#include <string>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "platform/ui/Painter.h"

namespace qv::ui {
class Pasteboard;
class Scheduler;
}  // namespace qv::ui

namespace qv::kestrul {

// A plain button that shows one symbol.
class KSSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    KSSymbolButton(std::string symbol, double pointSize, ui::Color color, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double size_;
    ui::Color color_;
};

class KSDetailCard : public QWidget {
    Q_OBJECT
public:
    KSDetailCard(KSMessage message, QWidget* parent = nullptr);
    const KSMessage& message() const { return message_; }
    void setShowCopied(bool copied);
    const std::string& copySymbol() const { return copyButton_->symbol(); }
    KSSymbolButton* copyButton() const { return copyButton_; }
    // Everything but the copy button.
    void draw(ui::Painter& p) const;
    QSize sizeHint() const override;
    static double cardHeight(std::size_t detailRowCount);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KSMessage message_;
    KSSymbolButton* copyButton_;
};

class KSDetailSection : public QScrollArea {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxCards = 5;
    static constexpr double kResetSeconds = 1.5;

    KSDetailSection(std::vector<KSMessage> messages, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard,
                    QWidget* parent = nullptr);
    ~KSDetailSection() override;

    // New selected rows; the cards follow by id, the copied flag stays.
    void setMessages(std::vector<KSMessage> messages);
    const std::vector<KSMessage>& messages() const { return messages_; }
    void copyMessage(const KSMessage& m);
    bool showCopied() const { return showCopied_; }
    const std::vector<KSDetailCard*>& cards() const { return cards_; }

private:
    bool built() const;
    void rebuild();
    void setShowCopied(bool copied);

    std::vector<KSMessage> messages_;
    ui::Scheduler& mainQueue_;
    ui::Pasteboard& pasteboard_;
    bool showCopied_ = false;
    std::vector<KSDetailCard*> cards_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::kestrul
