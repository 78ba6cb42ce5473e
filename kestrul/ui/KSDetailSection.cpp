/*
 * Shows messages as a scrolling column of painted cards, each with a button that copies its
 * message. New messages pass through setMessages(), which trims them and rebuilds the column only
 * if the ids differ. A click leads to copyMessage(), which writes to the pasteboard and switches
 * the symbol on all cards until a timer on the main queue switches it back. The card's height,
 * button position and drawing are computed in separate methods from the same constants, so a
 * change to one of them must be carried into the others.
 */
#include "kestrul/ui/KSDetailSection.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSDetailRows.h"
#include "kestrul/ui/KSPaintedView.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Pasteboard.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::kestrul {

using ui::Font;
using ui::FontWeight;

namespace {
constexpr Font kTitleFont = Font::system(12, FontWeight::semibold);
constexpr Font kTimeFont = Font::monospaced(9);
constexpr Font kDetailBadgeFont = Font::monospaced(10, FontWeight::medium);
constexpr Font kLabelFont = Font::system(9, FontWeight::medium);
constexpr Font kDetailValueFont = Font::monospaced(11, FontWeight::medium);
constexpr double kPadding = 10;
constexpr double kHeaderHeight = 28;
constexpr double kCopySize = 14;

// The taller of the two fonts sets the height of each table row. cardHeight() and draw() both use
// it, which keeps the table inside the card.
double lineHeight() {
    return std::max(ui::Fonts::lineHeight(kLabelFont), ui::Fonts::lineHeight(kDetailValueFont)) + 10;
}
}  // namespace

KSSymbolButton::KSSymbolButton(std::string symbol, double pointSize, ui::Color color, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(pointSize), color_(color) {
    setCursor(Qt::ArrowCursor);
}

void KSSymbolButton::setSymbol(std::string symbol) {
    if (symbol_ == symbol) return;
    symbol_ = std::move(symbol);
    update();
}

QSize KSSymbolButton::sizeHint() const {
    // A point size of 10 gives a side of 14, the same as kCopySize.
    const int side = static_cast<int>(std::ceil(size_ + 4));
    return {side, side};
}

void KSSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    // Centres the symbol in whatever size the button has been given.
    p.drawSymbol(symbol_, {{(width() - size_) / 2, (height() - size_) / 2}, {size_, size_}}, color_);
}

KSDetailCard::KSDetailCard(KSMessage message, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      copyButton_(new KSSymbolButton("doc.on.doc", 10, ui::Theme::secondaryLabel(), this)) {
    copyButton_->setObjectName("copy");
    copyButton_->setToolTip("Copy to clipboard");
    copyButton_->resize(static_cast<int>(kCopySize), static_cast<int>(kCopySize));
    setFixedHeight(static_cast<int>(std::ceil(cardHeight(detailRows(message_).size()))));
}

double KSDetailCard::cardHeight(std::size_t detailRowCount) {
    // Mirrors the vertical layout in draw(): 10 padding, 28 header, 10 gap, the rows, 10 padding.
    // Four rows of 24 make 58 + 96 = 154.
    return kPadding + kHeaderHeight + 10 + lineHeight() * static_cast<double>(detailRowCount) + kPadding;
}

QSize KSDetailCard::sizeHint() const {
    return {480, static_cast<int>(std::ceil(cardHeight(detailRows(message_).size())))};
}

void KSDetailCard::setShowCopied(bool copied) {
    copyButton_->setSymbol(copied ? "checkmark" : "doc.on.doc");
}

// The badge is painted but the button is a real child widget, so its place has to be worked out
// again from the badge width whenever the card is resized. At a width of 480 with badge text 24
// wide, x is 480 - 10 - 34 - 8 - 14 = 414, and y is 10 + (28 - 14) / 2 = 17.
void KSDetailCard::resizeEvent(QResizeEvent*) {
    const std::string badge = statusBadgeText(message_.s0);
    const double badgeW = ui::Fonts::textWidth(badge, kDetailBadgeFont) + 10;
    const double x = width() - kPadding - badgeW - 8 - kCopySize;
    copyButton_->move(static_cast<int>(x), static_cast<int>(kPadding + (kHeaderHeight - kCopySize) / 2));
}

void KSDetailCard::draw(ui::Painter& p) const {
    const double w = width();
    const ui::Color c = toColor(messageTypeColor(message_));
    // Header row: colour bar, title and time, then the status badge at the end.
    p.fillRoundedRect({{kPadding, kPadding}, {3, kHeaderHeight}}, 2, c);
    const double titleH = ui::Fonts::lineHeight(kTitleFont), timeH = ui::Fonts::lineHeight(kTimeFont);
    // Centres the title, a gap of 2 and the time as one block within the header height.
    const double stackTop = kPadding + (kHeaderHeight - (titleH + 2 + timeH)) / 2;
    const std::string title = typeName(message_);
    p.drawText(title, {{kPadding + 11, stackTop}, {ui::Fonts::textWidth(title, kTitleFont), titleH}}, kTitleFont, c);
    const std::string time = formatTimestamp(message_.ts);
    p.drawText(time, {{kPadding + 11, stackTop + titleH + 2}, {ui::Fonts::textWidth(time, kTimeFont), timeH}},
               kTimeFont, ui::Theme::tertiaryLabel());
    const std::string badge = statusBadgeText(message_.s0);
    const double badgeTextW = ui::Fonts::textWidth(badge, kDetailBadgeFont),
                 badgeTextH = ui::Fonts::lineHeight(kDetailBadgeFont);
    // Leaves 5 beside and 2 above and below the text. The extra 10 in width must match the one in
    // resizeEvent(), or the copy button drifts from the badge.
    const ui::Rect badgeRect{{w - kPadding - badgeTextW - 10, kPadding + (kHeaderHeight - badgeTextH - 4) / 2},
                             {badgeTextW + 10, badgeTextH + 4}};
    p.fillRoundedRect(badgeRect, 4, c.withAlpha(0.1));
    p.drawText(badge, {{badgeRect.minX() + 5, badgeRect.minY() + 2}, {badgeTextW, badgeTextH}}, kDetailBadgeFont,
               ui::Theme::secondaryLabel());

    // The detail table.
    const auto rows = detailRows(message_);
    const double lh = lineHeight();
    const ui::Rect table{{kPadding, kPadding + kHeaderHeight + 10}, {w - 2 * kPadding, lh * rows.size()}};
    p.fillRoundedRect(table, 6, c.withAlpha(0.1));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double y = table.minY() + lh * static_cast<double>(i);
        ui::TextOptions centred;
        centred.verticallyCentered = true;
        centred.truncation = ui::Truncation::tail;
        p.drawText(rows[i].label, {{table.minX() + 8, y}, {60, lh}}, kLabelFont, ui::Theme::secondaryLabel(), centred);
        // The value starts at 8 + 60 + 6 = 74, and taking 82 off the width leaves 8 free on the
        // right. Longer values are cut at the tail.
        p.drawText(rows[i].value, {{table.minX() + 8 + 60 + 6, y}, {table.size.width - 82, lh}}, kDetailValueFont,
                   ui::Theme::label(), centred);
        // Lines go between rows only, so the last row has none against the border.
        if (i + 1 < rows.size())
            p.fillRect({{table.minX() + 8, y + lh - 0.5}, {table.size.width - 8, 0.5}}, ui::Theme::separator());
    }
    ui::StrokeStyle border;
    border.color = c.withAlpha(0.25);
    border.width = 0.5;
    // Moved in by half the 0.5 stroke width, so the whole border falls inside the table.
    const ui::Rect inset{{table.minX() + 0.25, table.minY() + 0.25}, {table.size.width - 0.5, table.size.height - 0.5}};
    p.strokePath(ui::Path::roundedRect(inset, 6), border);
}

void KSDetailCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::QtPainter p(painter);
    draw(p);
}

KSDetailSection::KSDetailSection(std::vector<KSMessage> messages, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard,
                                 QWidget* parent)
    : QScrollArea(parent), mainQueue_(mainQueue), pasteboard_(pasteboard) {
    setObjectName("detailSection");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::toQColor(grey(0.09)));
    pal.setColor(QPalette::Base, ui::toQColor(grey(0.09)));
    setPalette(pal);
    viewport()->setAutoFillBackground(true);
    setMessages(std::move(messages));
}

KSDetailSection::~KSDetailSection() = default;

void KSDetailSection::setMessages(std::vector<KSMessage> messages) {
    // Keeps the first kMaxCards. Trimming comes before the comparison because messages_ holds an
    // already trimmed list.
    if (messages.size() > kMaxCards) messages.resize(kMaxCards);
    // The built() test makes the first call build a column even for an empty list, which would
    // otherwise equal the empty messages_. This form of std::equal also returns false when the
    // lengths differ. An unchanged selection thus keeps its cards and the scroll position.
    const bool same = built() && std::equal(messages.begin(), messages.end(), messages_.begin(), messages_.end(),
                                            [](const KSMessage& a, const KSMessage& b) { return a.id == b.id; });
    messages_ = std::move(messages);
    if (!same) rebuild();
}

bool KSDetailSection::built() const {
    // The scroll area has no widget until the first rebuild() sets one.
    return widget() != nullptr;
}

void KSDetailSection::rebuild() {
    // The old cards live on until setWidget() below, but they must not be reached through this
    // list any more.
    cards_.clear();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        auto* card = new KSDetailCard(messages_[i], column);
        // Cards built while the check marks are showing start with one too, and the pending timer
        // resets them along with the rest.
        card->setShowCopied(showCopied_);
        // The click handler keeps its own copy, because messages_ is replaced by later
        // setMessages() calls.
        const KSMessage row = messages_[i];
        connect(card->copyButton(), &QAbstractButton::clicked, this, [this, row] { copyMessage(row); });
        layout->addWidget(card);
        cards_.push_back(card);
        // Three cards get two dividers, none after the last.
        if (i + 1 < messages_.size()) {
            auto* divider = new KSPaintedView(
                [](ui::Painter& p, ui::Size s) {
                    p.fillRect({{10, 0}, {s.width - 20, s.height}}, ui::Theme::separator());
                },
                column);
            divider->setFixedHeight(1);
            layout->addWidget(divider);
        }
    }
    layout->addStretch(1);
    setWidget(column);  // deletes the old column
}

void KSDetailSection::setShowCopied(bool copied) {
    showCopied_ = copied;
    for (auto* card : cards_) card->setShowCopied(copied);
}

void KSDetailSection::copyMessage(const KSMessage& m) {
    pasteboard_.writeString(copyText(m));
    setShowCopied(true);
    // Never cancelled: a second copy within 1.5 s is reset by the first.
    std::weak_ptr<bool> alive = alive_;
    // The timer can outlive the section, so it touches this only while alive_ still exists. With
    // copies at 0 s and 1 s, the marks go at 1.5 s, and the second timer at 2.5 s finds the
    // symbols already reset.
    mainQueue_.after(kResetSeconds, [this, alive] {
        if (alive.lock()) setShowCopied(false);
    });
}

}  // namespace qv::kestrul
