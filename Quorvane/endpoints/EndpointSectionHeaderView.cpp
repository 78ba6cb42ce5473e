/*
 * Builds one section title row from child labels and an optional tool button. The constructor
 * makes the children its arguments call for and then runs layoutContents, which places them by
 * hand from the current width rather than through a Qt layout; resizeEvent runs the same pass
 * again when the size changes. Subtitle and button pointers stay null when those parts are absent,
 * so the layout tests them before use. A click on the button goes through addPressed to the stored
 * action.
 */
#include "Quorvane/endpoints/EndpointSectionHeaderView.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "Quorvane/endpoints/EndpointRowModels.h"
#include "Quorvane/endpoints/EndpointViewParts.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {

constexpr int kContainerTop = 8;
constexpr int kContainerHeight = 14;
constexpr int kIconSize = 12;
constexpr int kBadgeMinWidth = 18;

QLabel* makeHeaderLabel(QWidget* parent, const QString& text, ui::Font font, ui::Color color) {
    auto* label = new QLabel(text, parent);  // owned by the header
    label->setFont(ui::Fonts::qfont(font));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::toQColor(color));
    label->setPalette(pal);
    return label;
}

}  // namespace

EndpointSectionHeaderView::EndpointSectionHeaderView(const std::string& title, const std::string& symbolName,
                                                     ui::Color tint, int count, std::optional<std::string> subtitle,
                                                     std::function<void()> addAction)
    : addAction_(std::move(addAction)) {
    // The test is whether a subtitle was passed, not whether it has text: an empty string still
    // gives the taller row and a label.
    setFixedHeight(static_cast<int>(subtitle ? kEndpointHeaderWithSubtitleHeight : kEndpointHeaderHeight));

    icon_ = new QLabel(this);
    icon_->setPixmap(ui::QtPainter::symbolPixmap(symbolName, kIconSize, tint));  // empty when unknown
    title_ = makeHeaderLabel(this, QString::fromStdString(title).toUpper(), ui::Font::system(10, ui::FontWeight::bold),
                             ui::Theme::secondaryLabel());
    badge_ = makeHeaderLabel(this, QString::number(count), ui::Font::monospacedDigit(9, ui::FontWeight::medium),
                             endpoints::readablePickerText(ui::Theme::tertiaryLabel()));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(255, 255, 255, 15); border-radius: 7px; }"));
    if (subtitle)
        subtitle_ =
            makeHeaderLabel(this, QString::fromStdString(*subtitle), ui::Font::system(11, ui::FontWeight::medium),
                            endpoints::readablePickerText(ui::Theme::quaternaryLabel()));
    if (addAction_) {
        add_ = new QToolButton(this);
        add_->setAutoRaise(true);
        add_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        add_->setIcon(QIcon(ui::QtPainter::symbolPixmap("plus.circle.fill", kIconSize, tint.withAlpha(0.7))));
        add_->setIconSize(QSize(kIconSize, kIconSize));
        add_->setCursor(Qt::PointingHandCursor);
        connect(add_, &QToolButton::clicked, this, [this] { addPressed(); });
    }
    // Qt holds back the resize event of a widget that is not shown yet, so the explicit layout
    // call below gives the children their places at once.
    resize(static_cast<int>(kEndpointDocumentWidth), height());
    layoutContents();
}

void EndpointSectionHeaderView::addPressed() {
    // The local copy keeps the callable alive while it runs, even if the action destroys this
    // header.
    if (auto action = addAction_) action();
}

void EndpointSectionHeaderView::resizeEvent(QResizeEvent*) {
    layoutContents();
}

void EndpointSectionHeaderView::layoutContents() {
    const int w = width();
    const int mid = kContainerTop + kContainerHeight / 2;
    icon_->setGeometry(10, mid - kIconSize / 2, kIconSize, kIconSize);
    const int titleX = 10 + kIconSize + 5;
    const int titleH = static_cast<int>(std::ceil(QFontMetricsF(title_->font()).height()));
    const int badgeText = static_cast<int>(std::ceil(QFontMetricsF(badge_->font()).horizontalAdvance(badge_->text())));
    // Placement runs from the right edge inwards. At a width of 320 with 6-wide digits, 6 + 8 = 14
    // is raised to 18, so the badge starts at 292, the add button at 270, and the title runs from
    // 27 to 266.
    const int badgeW = std::max(kBadgeMinWidth, badgeText + 8);
    const int badgeX = w - 10 - badgeW;
    badge_->setGeometry(badgeX, kContainerTop, badgeW, kContainerHeight);
    int titleRight = badgeX - 4;
    if (add_) {
        const int addX = badgeX - 8 - kContainerHeight;
        add_->setGeometry(addX, kContainerTop, kContainerHeight, kContainerHeight);
        titleRight = addX - 4;
    }
    // On a very narrow row the right limit can fall left of the title's start; the clamp turns
    // that into width 0.
    title_->setGeometry(titleX, mid - titleH / 2, std::max(0, titleRight - titleX), titleH);
    if (subtitle_) {
        const int subH = static_cast<int>(std::ceil(QFontMetricsF(subtitle_->font()).height()));
        subtitle_->setGeometry(10, kContainerTop + kContainerHeight + 2, std::max(0, w - 20), subH);
    }
}

}  // namespace qv
