/*
 * Builds the chat panel's widgets once and then redraws them from the logic object after its
 * change notices. A click or keystroke calls the logic, the logic changes its state and calls
 * back, and refresh() copies that state into the widgets. Because refresh() itself changes the
 * text and focus of the input field, refreshing_ marks that time so that the field's signals and
 * focus events are not taken for the person's actions. Hiding or destroying the panel cancels the
 * running request.
 */
#include "Quorvane/assistant/view/AIChatSidebarView.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Quorvane/assistant/view/ChatMessageList.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/GrowingTextField.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/RoundedBox.h"
#include "platform/ui/SymbolView.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {
namespace {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Theme;

// Style sheets take the colour channels as whole numbers up to 255 but the opacity here as a
// fraction. The cast cuts off decimals: a channel of 0.5 gives 127.5 and becomes 127.
QString rgba(Color c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(static_cast<int>(c.red * 255))
        .arg(static_cast<int>(c.green * 255))
        .arg(static_cast<int>(c.blue * 255))
        .arg(c.alpha);
}

QLabel* makeLabel(const QString& text, Font font, Color color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui::Fonts::qfont(font));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(color)));
    return label;
}

// A plain-style button drawn as its label on a rounded fill.
QPushButton* makePillButton(const QString& text, Font font, Color textColor, Color fill, int padH, int padV,
                            const std::string& id, const std::string& accessibilityLabel, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(ui::Fonts::qfont(font));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Style sheet padding names the vertical value first, so padH 10 and padV 5 become "5px 10px".
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                                         " padding: %3px %4px; }")
                              .arg(rgba(textColor), rgba(fill))
                              .arg(padV)
                              .arg(padH));
    ui::setAccessibilityIdentifier(button, id);
    ui::setAccessibilityLabel(button, accessibilityLabel);
    return button;
}

}  // namespace

// The position in this list becomes part of the chip's accessibility identifier in build(), so
// reordering the texts also moves the identifiers.
const std::vector<std::string>& AIChatSidebarView::suggestions() {
    static const std::vector<std::string> chips = {"What does CCMap do?", "Transpose +5 to output",
                                                   "Split keyboard to 2 outputs"};
    return chips;
}

AIChatSidebarView::AIChatSidebarView(std::shared_ptr<ActivityViewModel> viewModel, std::shared_ptr<Modular> modular,
                                     Logic::ServiceFactory makeService, ui::Scheduler* scheduler, QWidget* parent)
    : QWidget(parent),
      logic_(Logic::create(std::move(viewModel), std::move(modular), std::move(makeService))),
      scheduler_(scheduler ? scheduler : &ui::MainQueueScheduler::shared()) {
    // build() comes first because refresh() uses the widgets without checking for null. The
    // callback is set after it, and the explicit refresh() then draws the starting state, for
    // which no change notice comes.
    build();
    logic_->setOnChange([this] { refresh(); });
    refresh();
}

// The callback holds a bare this and cancelResponse() ends in a change notice, so the callback is
// removed first; otherwise refresh() would run on a panel being destroyed. The request is
// cancelled here as well as in hideEvent(), since virtual calls made by the base destructor no
// longer reach this class.
AIChatSidebarView::~AIChatSidebarView() {
    logic_->setOnChange(nullptr);
    logic_->cancelResponse();
}

void AIChatSidebarView::build() {
    ui::setAccessibilityIdentifier(this, "aiChatSidebar");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::toQColor(Theme::controlBackground()));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. The empty state or the conversation.
    empty_ = new QWidget(this);
    ui::setAccessibilityIdentifier(empty_, "aiChatEmptyState");
    {
        auto* stack = new QVBoxLayout(empty_);
        stack->setContentsMargins(20, 0, 20, 0);
        stack->setSpacing(10);
        stack->addStretch(1);
        stack->addWidget(new ui::SymbolView("sparkles", 26, Theme::tertiaryLabel(), empty_), 0, Qt::AlignHCenter);
        stack->addWidget(makeLabel(QStringLiteral("AI Studio Assistant"), Font::system(12, FontWeight::semibold),
                                   Theme::secondaryLabel(), empty_),
                         0, Qt::AlignHCenter);
        auto* line = makeLabel(QStringLiteral("Ask questions, get advice, or describe changes to your studio."),
                               Font::system(12), Theme::tertiaryLabel(), empty_);
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignHCenter);
        stack->addWidget(line);
        auto* chips = new QVBoxLayout;
        chips->setSpacing(5);
        chips->setContentsMargins(0, 6, 0, 0);
        for (std::size_t i = 0; i < suggestions().size(); ++i) {
            const std::string& text = suggestions()[i];
            auto* chip = makePillButton(QString::fromStdString(text), Font::system(11), Theme::secondaryLabel(),
                                        Theme::quaternaryLabel().withAlpha(Theme::quaternaryLabel().alpha * 0.6), 10, 5,
                                        "aiChatSuggestion" + std::to_string(i), text, empty_);
            // The lambda keeps its own copy of the text. The logic fills and focuses the field
            // through refresh(), so the chip does not touch the field itself.
            connect(chip, &QPushButton::clicked, this, [this, text] { logic_->chooseSuggestion(text); });
            chips->addWidget(chip, 0, Qt::AlignHCenter);
        }
        stack->addLayout(chips);
        stack->addStretch(1);
    }
    column->addWidget(empty_, 1);
    list_ = new ChatMessageList(*scheduler_, this);
    // Both widgets have stretch 1 in the same column, but refresh() shows one and hides the other,
    // so the visible one gets all the spare height.
    column->addWidget(list_, 1);

    // 2. The pending-change card.
    card_ = new QWidget(this);
    ui::setAccessibilityIdentifier(card_, "aiChatPendingChange");
    {
        auto* outer = new QVBoxLayout(card_);
        outer->setContentsMargins(10, 6, 10, 6);
        auto* box = new ui::RoundedBox(card_);
        box->setCornerRadius(10);
        box->setFill(Theme::accent().withAlpha(0.07));
        outer->addWidget(box);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(12, 12, 12, 12);
        stack->setSpacing(7);
        auto* header = new QHBoxLayout;
        header->setSpacing(4);
        header->addWidget(new ui::SymbolView("sparkles", 10, Theme::accent(), box), 0, Qt::AlignVCenter);
        header->addWidget(makeLabel(QStringLiteral("Studio change ready"), Font::system(11, FontWeight::semibold),
                                    Theme::accent(), box));
        header->addStretch(1);
        stack->addLayout(header);
        summary_ = makeLabel({}, Font::system(12), Theme::label(), box);
        summary_->setWordWrap(true);
        // The summary comes with the assistant's answer. Plain text keeps QLabel from detecting
        // markup in it and shows tags as they are written.
        summary_->setTextFormat(Qt::PlainText);
        stack->addWidget(summary_);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* apply = makePillButton(QStringLiteral("Apply"), Font::system(11, FontWeight::semibold), Color::white(),
                                     Theme::accent(), 14, 5, "aiChatApply", "Apply suggestion", box);
        auto* discard =
            makePillButton(QStringLiteral("Discard"), Font::system(11, FontWeight::medium), Theme::secondaryLabel(),
                           Theme::quaternaryLabel(), 14, 5, "aiChatDiscard", "Discard suggestion", box);
        connect(apply, &QPushButton::clicked, this, [this] {
            // The reference points into the logic's own pending change, which is cleared during
            // the call; applyPendingChange() therefore works on a copy.
            if (const auto& change = logic_->pendingChange()) logic_->applyPendingChange(*change);
        });
        connect(discard, &QPushButton::clicked, this, [this] { logic_->discardPendingChange(); });
        buttons->addWidget(apply);
        buttons->addWidget(discard);
        buttons->addStretch(1);
        stack->addLayout(buttons);
    }
    column->addWidget(card_);

    // 3. The divider.
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(rgba(Theme::separator())));
    column->addWidget(divider);

    // 4. The input bar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 12);
    bar->setSpacing(8);
    field_ = new ui::GrowingTextField(5, this);
    // 8 points around the text; the style's side padding adds 4 more at the sides.
    field_->document()->setDocumentMargin(8);
    field_->setFont(ui::Fonts::qfont(Font::system(13)));
    field_->setPlaceholder(QStringLiteral("Ask or describe changes..."));
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 18px; padding: 0px 4px; }"
                                         "QPlainTextEdit:focus { border: 1px solid %4; }")
                              .arg(rgba(Theme::textBackground().withAlpha(0.6)), rgba(Theme::label()),
                                   rgba(Theme::label().withAlpha(0.08)), rgba(Theme::accent().withAlpha(0.4))));
    ui::setAccessibilityIdentifier(field_, "aiChatInput");
    ui::setAccessibilityLabel(field_, "Chat message input");
    field_->installEventFilter(this);
    // Typing passes through here to the logic, which calls refresh() before this returns. Text
    // that refresh() sets itself is skipped, as it came from the prompt.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_) logic_->setPrompt(field_->toPlainText().toStdString());
    });
    // The submitted text is not needed, because textChanged has already brought the prompt up to
    // date. send() checks canSend(), so Return does nothing while a request is waiting.
    field_->setOnSubmit([this](const QString&) { logic_->send(); });
    bar->addWidget(field_, 1, Qt::AlignBottom);

    send_ = new QPushButton(this);
    send_->setFixedSize(28, 28);
    send_->setFlat(true);
    send_->setIconSize(QSize(14, 14));
    ui::setAccessibilityIdentifier(send_, "aiChatSend");
    ui::setAccessibilityLabel(send_, "Send message");
    connect(send_, &QPushButton::clicked, this, [this] { logic_->send(); });
    bar->addWidget(send_, 0, Qt::AlignBottom);
    column->addLayout(bar);
}

// Draws the whole state on each call instead of tracking what changed. The steps between setting
// and clearing refreshing_ may raise textChanged and focus events at once, and those must not flow
// back into the logic.
void AIChatSidebarView::refresh() {
    refreshing_ = true;
    const bool empty = logic_->messages().empty();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
    list_->setMessages(logic_->messages());

    const auto& pending = logic_->pendingChange();
    card_->setVisible(pending.has_value());
    if (pending) summary_->setText(QString::fromStdString(pending->summary));

    const QString prompt = QString::fromStdString(logic_->prompt());
    // Without this comparison every keystroke would reset the text and throw the cursor to the
    // end. Typing "a" sets the prompt to "a", so the field already matches and is left alone;
    // after a send the prompt is empty and the field is cleared.
    if (field_->toPlainText() != prompt) {
        field_->setPlainText(prompt);
        field_->moveCursor(QTextCursor::End);
    }
    // Disabling a focused field takes its focus away, but the focus event is ignored during a
    // refresh, so inputFocused() stays true. Once the proposal is gone, the next line gives the
    // focus back; that works because the field is enabled first.
    field_->setEnabled(!pending);
    if (logic_->inputFocused() && !field_->hasFocus() && field_->isEnabled()) field_->setFocus(Qt::OtherFocusReason);

    const bool canSend = logic_->canSend();
    send_->setEnabled(canSend);
    // lastCanSend_ starts false and an empty prompt cannot be sent, so the first refresh sees no
    // change; the missing icon is what makes it draw the button. Later refreshes restyle it when
    // the answer flips. The radius of 14 is half the fixed size of 28 and gives a circle.
    if (canSend != lastCanSend_ || send_->icon().isNull()) {
        lastCanSend_ = canSend;
        const Color circle = canSend ? Theme::accent() : Theme::label().withAlpha(0.12);
        const Color arrow = canSend ? Color::white() : Theme::label().withAlpha(0.3);
        send_->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; border: none; border-radius: 14px; }").arg(rgba(circle)));
        send_->setIcon(QIcon(ui::QtPainter::symbolPixmap("arrow.up", 14, arrow, devicePixelRatioF())));
    }
    refreshing_ = false;
}

void AIChatSidebarView::hideEvent(QHideEvent* event) {
    // The panel going away ends its request; a minimised window does not.
    if (!event->spontaneous()) logic_->cancelResponse();
    QWidget::hideEvent(event);
}

// Observes focus changes and passes the event on, so the field still handles it. On FocusOut the
// logic is told first, and the refresh that follows does not pull the focus back.
bool AIChatSidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && !refreshing_) {
        if (event->type() == QEvent::FocusIn) logic_->setInputFocused(true);
        if (event->type() == QEvent::FocusOut) logic_->setInputFocused(false);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qv
