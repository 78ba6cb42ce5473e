/*
 * Lays out a title row above a hex dump and ties the copy button to a timed "Copied" label. A
 * click reads the bytes back from the dump view, which owns them, and hands them to the feedback
 * object; its change callback then shows or hides the label. Hiding the widget cancels the pending
 * reset, and the card behind the dump is painted by the section itself.
 */
#include "Quorvane/monitor/view/HexSectionView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Quorvane/monitor/view/HexView.h"
#include "Quorvane/monitor/view/MonitorViewSupport.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"

namespace qv::monitor {

namespace {

// A flat button whose symbol is rendered once, in the constructor, at the device pixel ratio the
// widget has at that moment.
class SymbolButton : public QToolButton {
public:
    SymbolButton(const std::string& symbol, double size, ui::Color color, QWidget* parent) : QToolButton(parent) {
        setIcon(QIcon(ui::QtPainter::symbolPixmap(symbol, size, color, devicePixelRatioF())));
        setIconSize(QSize(static_cast<int>(size), static_cast<int>(size)));
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet("QToolButton { border: none; background: transparent; padding: 0px; }");
    }
};

}  // namespace

HexSectionView::HexSectionView(Bytes data, bool showCopyButton, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard,
                               QWidget* parent)
    : QWidget(parent), pasteboard_(pasteboard), feedback_(mainQueue) {
    // Read before the buffer is moved into the dump view below, since the count label is built
    // from it.
    const std::size_t size = data.size();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* title = new QHBoxLayout();
    title->setSpacing(6);
    if (showCopyButton) {
        auto* button = new SymbolButton("doc.on.doc", 12, ui::Theme::secondaryLabel(), this);
        button->setToolTip("Copy hex to clipboard");
        button->setObjectName("hex-copy");
        ui::setAccessibilityLabel(button, "Copy hex to clipboard");
        connect(button, &QToolButton::clicked, this, [this] { copyHex(); });
        // Without a copy button both this pointer and copied_ stay null, which accessors and
        // callbacks have to allow for.
        copyButton_ = button;
        title->addWidget(button);
        copied_ = makeLabel("Copied", ui::Font::system(11, ui::FontWeight::medium), ui::Theme::secondaryLabel(), this);
        copied_->setVisible(false);
        title->addWidget(copied_);
    }
    title->addStretch(1);
    title->addWidget(
        makeLabel("HEX DUMP", ui::Font::system(10, ui::FontWeight::semibold), ui::Theme::tertiaryLabel(), this, 0.5));
    count_ = makeLabel(std::to_string(size) + " bytes", ui::Font::monospaced(11), ui::monitorText::detailNote(), this);
    title->addWidget(count_);
    column->addLayout(title);

    box_ = new QWidget(this);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    hex_ = new HexView(std::move(data), HexDump::sectionBytesPerRow, pasteboard_, box_);
    boxLayout->addWidget(hex_);
    column->addWidget(box_);

    // copyHex() can be called on a section without a button, so the label is tested before use.
    // The feedback object is a member, so the captured this is valid whenever it calls back.
    feedback_.setOnChange([this] {
        if (copied_) copied_->setVisible(feedback_.showCopied());
    });
}

const Bytes& HexSectionView::data() const {
    return hex_->data();
}

void HexSectionView::copyHex() {
    feedback_.copy(hex_->data(), pasteboard_);
}

void HexSectionView::hideEvent(QHideEvent* event) {
    // Cancelled here so that no reset fires for a section that is off screen; the base class still
    // gets the event.
    feedback_.disappear();
    QWidget::hideEvent(event);
}

void HexSectionView::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    ui::QtPainter painter(qp);
    // box_ is a direct child, so its geometry is already in this widget's coordinates. Qt paints a
    // parent before its children, which puts the card behind the dump text.
    const QRect r = box_->geometry();
    paintCard(painter, {{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}},
              ui::Theme::systemBlue(), 0.06, 0.15);
}

}  // namespace qv::monitor
