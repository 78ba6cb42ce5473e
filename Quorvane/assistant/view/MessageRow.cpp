/*
 * Builds the widgets for one message, chosen by its role, and keeps them apart from what grouping
 * can change. The constructor fixes side, text and colors once, then calls applyGroup for margins,
 * corners and the badge. setGrouped goes through applyGroup alone, so it suits a new position or
 * padding, while another role or text needs a new row.
 */
#include "Quorvane/assistant/view/MessageRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Quorvane/assistant/view/TypingIndicator.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/RoundedBox.h"
#include "platform/ui/SymbolView.h"
#include "platform/ui/Theme.h"

namespace qv {
namespace {

using Role = ChatMessage::Role;
constexpr int kAvatar = 26;
constexpr int kMinimumGap = 52;

// Scales the three color channels from 0..1 to 0..255, dropping the fraction, so 0.5 becomes 127;
// alpha goes through unscaled.
QString colorText(ui::Color c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(static_cast<int>(c.red * 255))
        .arg(static_cast<int>(c.green * 255))
        .arg(static_cast<int>(c.blue * 255))
        .arg(c.alpha);
}

QLabel* bubbleText(const std::string& text, double size, ui::Color color, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(ui::Fonts::qfont(ui::Font::system(size)));
    label->setWordWrap(true);
    // Without this QLabel would guess the format and could render markup in a message as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorText(color)));
    return label;
}

}  // namespace

MessageRow::MessageRow(const GroupedMessage& gm, ui::Scheduler& scheduler, QWidget* parent) : QWidget(parent), gm_(gm) {
    const ChatMessage& m = gm.message;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    row_ = new QHBoxLayout;
    row_->setSpacing(0);
    row_->setAlignment(Qt::AlignBottom);
    outer->addLayout(row_);

    if (m.role == Role::user) {
        // The stretch takes the spare width and pushes the bubble right; the fixed gap keeps 52
        // pixels free even when a long text leaves no spare width.
        row_->addStretch(1);
        row_->addSpacing(kMinimumGap);
    } else {
        // This fixed-size holder keeps its place in the row when the badge inside it is hidden, so
        // the bubbles of one group stay aligned.
        avatar_ = new QWidget(this);
        avatar_->setFixedSize(kAvatar, kAvatar);
        auto* badge = new ui::RoundedBox(avatar_);
        badge->setFixedSize(kAvatar, kAvatar);
        badge->setCornerRadius(kAvatar / 2.0);
        badge->setFill(ui::Theme::accent().withAlpha(0.15));
        auto* sparkle = new ui::SymbolView("sparkles", 10, ui::Theme::accent(), badge);
        sparkle->move((kAvatar - sparkle->width()) / 2, (kAvatar - sparkle->height()) / 2);
        badge_ = badge;
        row_->addSpacing(10);
        row_->addWidget(avatar_, 0, Qt::AlignBottom);
        row_->addSpacing(6);
    }

    bubble_ = new ui::RoundedBox(this);
    bubble_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* inside = new QHBoxLayout(bubble_);
    inside->setSpacing(6);
    // text_ stays null for loading and typing_ for the other roles, so callers of their getters
    // must check.
    switch (m.role) {
        case Role::user:
        case Role::assistant: {
            inside->setContentsMargins(12, 8, 12, 8);
            const bool user = m.role == Role::user;
            text_ = bubbleText(m.text, 13, user ? ui::Color::white() : ui::Theme::label(), bubble_);
            inside->addWidget(text_);
            bubble_->setFill(user ? ui::Theme::accent() : ui::Theme::label().withAlpha(0.07));
            break;
        }
        case Role::error: {
            inside->setContentsMargins(12, 8, 12, 8);
            inside->addWidget(new ui::SymbolView("exclamationmark.triangle.fill", 12, ui::Theme::systemRed(), bubble_),
                              0, Qt::AlignTop);
            text_ = bubbleText(m.text, 12, ui::Theme::systemRed(), bubble_);
            inside->addWidget(text_);
            bubble_->setFill(ui::Theme::systemRed().withAlpha(0.08));
            break;
        }
        case Role::loading:
            inside->setContentsMargins(14, 10, 14, 10);
            typing_ = new TypingIndicator(scheduler, bubble_);
            inside->addWidget(typing_);
            bubble_->setFill(ui::Theme::label().withAlpha(0.07));
            break;
    }
    if (const std::string label = bubbleAccessibilityLabel(m); !label.empty())
        ui::setAccessibilityLabel(bubble_, label);
    row_->addWidget(bubble_, 0, Qt::AlignBottom);

    if (m.role == Role::user) {
        row_->addSpacing(10);
    } else {
        row_->addSpacing(kMinimumGap);
        row_->addStretch(1);
    }
    // Comes last: applyGroup needs the bubble, the badge and the installed layout.
    applyGroup();
}

void MessageRow::setGrouped(const GroupedMessage& gm) {
    if (gm == gm_) return;
    gm_ = gm;
    applyGroup();
}

bool MessageRow::showsBadge() const {
    // isHidden reports the badge's own flag; isVisible would also be false while the row or a
    // parent is not shown yet.
    return badge_ && !badge_->isHidden();
}

void MessageRow::applyGroup() {
    layout()->setContentsMargins(2, static_cast<int>(gm_.topPadding), 2, 0);
    const auto c = bubbleCorners(gm_.message.role, gm_.position);
    bubble_->setCorners({c.topLeft, c.topRight, c.bottomLeft, c.bottomRight});
    // User rows have no badge. In a group of three other rows only the third shows one.
    if (badge_) badge_->setVisible(gm_.position == GroupPosition::single || gm_.position == GroupPosition::last);
}

}  // namespace qv
