/*
 * Shows the tools as titled sections of rows in a scrolling list, from which a tool is added by
 * double click, key or screen reader, or dragged out as a pasteboard item. Each row handles its
 * own pointer and painting, and reports activation through a callback that the palette forwards
 * with the row's tool type. For the arrow, page, Home and End keys a row looks up its palette
 * among its parents and lets it choose the next row. The palette keeps a single row in the Tab
 * order, and whichever row gains focus becomes that one. New sections rebuild all the rows, so row
 * pointers must not be kept across setSections.
 */
#include "Quorvane/canvas/view/ToolPaletteView.h"

#include <QDrag>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <QFontMetricsF>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Pasteboard.h"

namespace qv {

namespace {

// One runner shared by all rows. It is empty until a test sets it, and it stays set until
// replaced; setting an empty one brings back the real drag.
PaletteItemRow::DragRunner& paletteDragRunner() {
    static PaletteItemRow::DragRunner runner;
    return runner;
}

QFont paletteDragFont() {
    return ui::Fonts::qfont(ui::Font::system(12));
}

}  // namespace

PaletteItemRow::PaletteItemRow(ToolType type, std::function<void()> onDoubleTap, QWidget* parent)
    : QWidget(parent), type_(type), onDoubleTap_(std::move(onDoubleTap)) {
    const std::string name(displayName(type));
    ui::setAccessibilityIdentifier(this, "palette-" + name);
    ui::setAccessibilityLabel(this, name);
    ui::setAccessibilityRole(this, ui::AccessibilityRole::button);
    // A screen reader's press adds the tool, as a double click does.
    ui::addAccessibilityAction(this, "press", [this] {
        if (onDoubleTap_) onDoubleTap_();
    });
    setToolTip(kToolTip);
    setFixedHeight(26);
    setAttribute(Qt::WA_Hover);
    // The widget's cursor shows exactly while the pointer is over the row.
    ui::setCursor(*this, ui::Cursor::openHand);
}

void PaletteItemRow::setDragRunnerForTesting(DragRunner runner) {
    paletteDragRunner() = std::move(runner);
}

QPixmap PaletteItemRow::dragImage(const std::string& displayName) {
    const QFont font = paletteDragFont();
    const QString text = QString::fromStdString(displayName);
    // Ten points of margin on each side of the text. The sum is rounded up so the last glyph is
    // not cut: a text 61.3 wide gives 81.3, hence an image 82 wide.
    const double w = QFontMetricsF(font).horizontalAdvance(text) + 20;
    QPixmap image(QSize(static_cast<int>(std::ceil(w)), kDragImageHeight));
    // A new pixmap's content is undefined, and the corners outside the rounded plate are never
    // painted.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(0, 0, image.width(), image.height()), 5, 5);
    p.fillPath(plate, ui::toQColor(ui::Theme::controlBackground().withAlpha(0.95)));
    p.setFont(font);
    p.setPen(ui::toQColor(ui::Theme::label()));
    // The text's top 4 points below the plate's top, 10 in from its left.
    p.drawText(QRectF(10, 4, w - 10, kDragImageHeight - 4), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

void PaletteItemRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Hover and focus share the same plate; focus adds a ring around it, so the keyboard's row
    // stands out from the one under the pointer.
    if (hovered_ || hasFocus()) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 5, 5);
        p.fillPath(bg, ui::toQColor(ui::Color::white(0.06)));
        if (hasFocus()) {
            QPen ring(ui::toQColor(ui::Theme::accent()));
            ring.setWidthF(2);
            p.strokePath(bg, ring);
        }
    }
    const QColor label = ui::toQColor(ui::Theme::label());
    // The 14-point icon is centred vertically: in a row 26 high it starts at y 6.
    ui::QtPainter::paintSymbol(p, std::string(iconName(type_)), QRectF(12, (height() - 14) / 2.0, 14, 14),
                               ui::toQColor(ui::Theme::secondaryLabel()));
    p.setFont(ui::Fonts::qfont(ui::Font::system(12)));
    p.setPen(label);
    // The text starts at 34 and its box ends 6 short of the right edge, as 34 + (width - 40) =
    // width - 6. The name is converted by its length, so it needs no terminating zero.
    p.drawText(QRectF(34, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromUtf8(displayName(type_).data(), static_cast<qsizetype>(displayName(type_).size())));
}

// Only the left button arms a drag. The start point is kept so that mouseMoveEvent can measure the
// distance from it.
void PaletteItemRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    mouseDownPoint_ = event->position();
    hasBegunDrag_ = false;
}

void PaletteItemRow::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || hasBegunDrag_) return;
    const QPointF d = event->position() - mouseDownPoint_;
    // Straight-line distance, so 3 across and 4 down counts as 5. Small jitters during a click
    // start no drag.
    if (std::hypot(d.x(), d.y()) < kDragThreshold) return;
    beginDrag(event->position());
}

void PaletteItemRow::mouseReleaseEvent(QMouseEvent*) {
    pressed_ = false;
    hasBegunDrag_ = false;
}

void PaletteItemRow::beginDrag(QPointF) {
    // Set before the drag runs, so that further moves of the same press cannot start a second one.
    hasBegunDrag_ = true;
    // One item: the tool's raw id under the palette's type, nothing else.
    auto* mime = new QMimeData;
    const auto raw = rawValue(type_);
    mime->setData(ui::QtPasteboard::mimeType(ui::kPaletteToolType),
                  QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    QDrag drag(this);
    // The drag owns the mime data from here on.
    drag.setMimeData(mime);
    const QPixmap image = dragImage(std::string(displayName(type_)));
    drag.setPixmap(image);
    // Centred on the pointer.
    drag.setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    // A runner takes the place of exec, which blocks until the drop or the cancel.
    if (const auto& runner = paletteDragRunner()) {
        runner(drag, kDragOperations);
        return;
    }
    // Copy only: a target that only moves or links refuses it.
    drag.exec(kDragOperations, Qt::CopyAction);
}

// Qt sends the second press of a double click here and not to mousePressEvent. Clearing pressed_
// keeps a move with the button still down from turning into a drag.
void PaletteItemRow::mouseDoubleClickEvent(QMouseEvent* event) {
    pressed_ = false;
    if (event->button() == Qt::LeftButton && onDoubleTap_) onDoubleTap_();
}

void PaletteItemRow::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}
void PaletteItemRow::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

namespace {

// Rows sit several parents below the palette, inside the content widget and the viewport, so the
// whole chain is walked. Null for a row used outside a palette.
ToolPaletteView* paletteOf(const QWidget* row) {
    for (QWidget* w = row->parentWidget(); w; w = w->parentWidget())
        if (auto* palette = qobject_cast<ToolPaletteView*>(w)) return palette;
    return nullptr;
}

}  // namespace

void PaletteItemRow::keyPressEvent(QKeyEvent* event) {
    ToolPaletteView* palette = paletteOf(this);
    // Keypad keys carry a modifier of their own, which is masked out so the keypad's Enter works
    // like Return. With Shift, Ctrl or the like, the key goes to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain) return QWidget::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A held key adds the tool once; its repeats are swallowed, not passed on.
            if (!event->isAutoRepeat() && onDoubleTap_) onDoubleTap_();
            return event->accept();
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (palette) palette->moveKeyboard(this, event->key() == Qt::Key_Up ? -1 : 1);
            return event->accept();
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (palette) palette->moveKeyboard(this, event->key() == Qt::Key_PageUp ? -10 : 10);
            return event->accept();
        case Qt::Key_Home:
        case Qt::Key_End:
            if (palette) palette->moveKeyboardToEnd(event->key() == Qt::Key_End);
            return event->accept();
        default:
            return QWidget::keyPressEvent(event);
    }
}

// Runs however the focus arrived, by Tab or by setFocus, so the palette's choice of row and its
// scrolling follow from here.
void PaletteItemRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (ToolPaletteView* palette = paletteOf(this)) palette->keyboardReached(this);
    update();
}

void PaletteItemRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

ToolPaletteView::ToolPaletteView(std::vector<PaletteSection> sections, DoubleTap onDoubleTap, QWidget* parent)
    : QScrollArea(parent), sections_(std::move(sections)), onDoubleTap_(std::move(onDoubleTap)) {
    setObjectName("tool-palette");
    setFrameShape(QFrame::NoFrame);
    // The rows are the keyboard's stop, not the list around them.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 50); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    build();
}

// Equal sections keep the existing rows, and with them the focus and the scroll position.
void ToolPaletteView::setSections(std::vector<PaletteSection> sections) {
    if (sections == sections_) return;
    sections_ = std::move(sections);
    build();
}

// content_ points to the new widget before setWidget deletes the old one. rows() searches
// content_, so choosing the keyboard row near the end touches only new rows.
void ToolPaletteView::build() {
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(0);
    for (const auto& section : sections_) {
        auto* title = new QLabel(QString::fromStdString(section.category), content_);
        title->setObjectName("palette-section-title");
        title->setFont(ui::Fonts::qfont(ui::Font::system(11, ui::FontWeight::semibold)));
        title->setStyleSheet(QString("color: %1; padding: 8px 12px 2px 12px;")
                                 .arg(ui::toQColor(ui::Theme::secondaryLabel()).name(QColor::HexArgb)));
        column->addWidget(title);
        for (ToolType t : section.kinds)
            column->addWidget(new PaletteItemRow(
                t,
                [this, t] {
                    // Reads the palette's callback when the row is activated; the tool type is
                    // captured by value because the loop variable ends with each pass.
                    if (onDoubleTap_) onDoubleTap_(t);
                },
                content_));
    }
    // Takes up spare height, so a short list stays packed at the top.
    column->addStretch(1);
    const auto made = content_->findChildren<PaletteItemRow*>();
    for (auto* row : made) row->setFocusPolicy(Qt::NoFocus);
    // The first row starts as the Tab stop; a palette without rows has none.
    if (!made.isEmpty()) makeKeyboardRow(made.front());
    setWidget(content_);                     // deletes the old content
    content_->setAutoFillBackground(false);  // setWidget turns it on; the glass shows through
}

std::vector<std::string> ToolPaletteView::sectionTitles() const {
    std::vector<std::string> out;
    for (const auto& s : sections_) out.push_back(s.category);
    return out;
}

// The current row is not stored but found by its focus policy, so it cannot disagree with what Tab
// does. Null when there are no rows.
PaletteItemRow* ToolPaletteView::keyboardRow() const {
    for (auto* row : rows())
        if (row->focusPolicy() != Qt::NoFocus) return row;
    return nullptr;
}

void ToolPaletteView::makeKeyboardRow(PaletteItemRow* row) {
    // One stop for the whole list: only this row takes Tab.
    for (auto* other : rows())
        if (other != row && other->focusPolicy() != Qt::NoFocus) other->setFocusPolicy(Qt::NoFocus);
    // TabFocus, not StrongFocus: a click on the row does not take the focus.
    if (row->focusPolicy() != Qt::TabFocus) row->setFocusPolicy(Qt::TabFocus);
}

void ToolPaletteView::keyboardReached(PaletteItemRow* row) {
    makeKeyboardRow(row);
    // The margin of 30 is a little more than a row's 26, so the neighbouring row comes into view
    // as well.
    ensureWidgetVisible(row, 0, 30);
}

void ToolPaletteView::moveKeyboard(PaletteItemRow* from, int by) {
    const auto all = rows();
    const auto it = std::find(all.begin(), all.end(), from);
    if (it == all.end()) return;
    // Steps past an end stop there: among 12 rows, 10 down from index 5 gives 15, held to 11, and
    // 10 up gives -5, held to 0. The arithmetic must stay signed for the second case.
    const auto at = std::clamp<std::ptrdiff_t>((it - all.begin()) + by, 0, std::ssize(all) - 1);
    PaletteItemRow* to = all[static_cast<std::size_t>(at)];
    // Chosen before setFocus, since the focus event comes later if the window is inactive. When it
    // comes, keyboardReached repeats the choice without effect and scrolls to the row.
    makeKeyboardRow(to);
    to->setFocus(Qt::OtherFocusReason);
}

void ToolPaletteView::moveKeyboardToEnd(bool last) {
    const auto all = rows();
    // front() and back() are undefined on an empty list.
    if (all.empty()) return;
    PaletteItemRow* to = last ? all.back() : all.front();
    makeKeyboardRow(to);
    to->setFocus(Qt::OtherFocusReason);
}

// findChildren lists direct children in the order they were added, which build() makes the order
// on screen. moveKeyboard and moveKeyboardToEnd rely on that.
std::vector<PaletteItemRow*> ToolPaletteView::rows() const {
    std::vector<PaletteItemRow*> out;
    for (auto* r : content_->findChildren<PaletteItemRow*>()) out.push_back(r);
    return out;
}

}  // namespace qv
