/*
 * The field keeps its height equal to that of its wrapped lines, between one line and the maximum.
 * Text, width, font and style changes all lead to fit(), which counts the lines, sets the scroll
 * bar policy and fixes the height. Return is taken before the base class sees it and goes to the
 * submit handler, which gets the text; the field does not clear itself.
 */
#include "platform/ui/GrowingTextField.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace qv::ui {

// A maximum below one is raised to one, so the field keeps room for a line.
GrowingTextField::GrowingTextField(int maximumLines, QWidget* parent)
    : QPlainTextEdit(parent), maximumLines_(std::max(1, maximumLines)) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgb(44,44,46); color: rgba(255,255,255,217);"
                       " border: 1px solid rgba(255,255,255,30); border-radius: 6px; }"));
    connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextField::fit);
    fit();
}

int GrowingTextField::lineCount() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A block is one paragraph and may wrap to several lines. One without a layout, or not
        // laid out yet, counts as one: blocks of 1, 2 and 0 lines give 4.
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    return std::max(1, lines);
}

int GrowingTextField::heightFor(int lines) const {
    const int frame = 2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
    const int documentMargin = static_cast<int>(std::ceil(document()->documentMargin() * 2));
    return lines * fontMetrics().lineSpacing() + frame + documentMargin + 2;
}

QSize GrowingTextField::sizeHint() const {
    return {200, heightFor(std::min(lineCount(), maximumLines_))};
}

QSize GrowingTextField::minimumSizeHint() const {
    return {40, heightFor(1)};
}

void GrowingTextField::fit() {
    // Scrolling only once the text is taller than the field may grow.
    const bool overflow = lineCount() > maximumLines_;
    setVerticalScrollBarPolicy(overflow ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int h = heightFor(std::min(lineCount(), maximumLines_));
    // Setting the height causes a resize, which calls fit() again; the comparison ends that loop
    // once the height is right.
    if (h != height()) {
        setFixedHeight(h);
        updateGeometry();
    }
}

void GrowingTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fit();  // a new width can change the wrapping
}

void GrowingTextField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // A new font or style sheet changes the line height.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void GrowingTextField::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Other modifiers, such as Control, still submit. Without a handler the key is swallowed and
    // no break is inserted.
    if (isReturn && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        if (onSubmit_) onSubmit_(toPlainText());
        event->accept();
        return;
    }
    if (isReturn) {
        // A newline starts a new block, which lineCount() then counts.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace qv::ui
