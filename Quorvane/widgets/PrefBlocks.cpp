/*
 * Builds the preference blocks from box layouts and a little painting, with colours from
 * ui::Theme. Label colours are put into a palette when stylePrefLabel runs, while the card body
 * and the divider ask the theme again at each paint. Rows and dividers share one inset, so the
 * line starts exactly where a row's label does.
 */
#include "Quorvane/widgets/PrefBlocks.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::widgets {
namespace {

constexpr int kPrefRowInset = 14;

// The card's body paints its own rounded fill and outline.
class PrefCardBody : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side centres the outline on whole pixels: a 100-wide body gives
        // a path from 0.5 to 99.5, and the 1-wide stroke then covers 0 to 1 and 99 to 100 without
        // being clipped.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, 10, 10);
        p.fillPath(shape, ui::toQColor(ui::Theme::controlBackground()));
        p.setPen(QPen(ui::toQColor(ui::Theme::label().withAlpha(0.07)), 1));
        p.drawPath(shape);
    }
};

}  // namespace

void stylePrefLabel(QLabel* label, double size, bool semibold, bool secondary) {
    label->setFont(
        ui::Fonts::qfont(ui::Font::system(size, semibold ? ui::FontWeight::semibold : ui::FontWeight::regular)));
    // Starts from the label's own palette, so the other colour roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(secondary ? ui::Theme::secondaryLabel() : ui::Theme::label()));
    label->setPalette(palette);
}

PrefCard::PrefCard(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setObjectName("prefs.card." + title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new QLabel(title.toUpper());
    // QLabel's default guesses whether a text is rich; plain text shows markup characters in a
    // title as they are.
    header_->setTextFormat(Qt::PlainText);
    stylePrefLabel(header_, 10, true, true);
    header_->setContentsMargins(4, 0, 0, 6);
    layout->addWidget(header_);
    body_ = new PrefCardBody;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    layout->addWidget(body_);
}

void PrefCard::add(QWidget* view) {
    bodyLayout_->addWidget(view);
}

// QBoxLayout's rules hold for the index: a negative one appends.
void PrefCard::insert(int index, QWidget* view) {
    bodyLayout_->insertWidget(index, view);
}

// Counts whatever is stacked in the body, dividers included, so the result is also the index just
// past the last view.
int PrefCard::count() const {
    return bodyLayout_->count();
}

PrefRow::PrefRow(const QString& label, QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPrefRowInset, 9, kPrefRowInset, 9);
    label_ = new QLabel(label);
    label_->setTextFormat(Qt::PlainText);
    stylePrefLabel(label_, 13, false, false);
    layout->addWidget(label_);
    layout->addStretch(1);
    // The layout gives the control this row as its parent. A null control leaves the label and the
    // stretch.
    if (content_) layout->addWidget(content_, 0, Qt::AlignVCenter);
}

QString PrefRow::label() const {
    return label_->text();
}

PrefDivider::PrefDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PrefDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Inset on the left only: at a width of 400 the line runs from 14 to the right edge, 386 long.
    p.fillRect(QRect(kPrefRowInset, 0, width() - kPrefRowInset, 1), ui::toQColor(ui::Theme::separator()));
}

PrefHelpText::PrefHelpText(const QString& text, QWidget* parent) : QLabel(text, parent) {
    stylePrefLabel(this, 11, false, true);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setContentsMargins(12, 0, 12, 8);
}

}  // namespace qv::widgets
