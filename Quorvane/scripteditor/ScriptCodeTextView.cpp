/*
 * Builds a plain-text code editor with a strip of line numbers beside it. The strip is a child
 * widget lying in the left margin that the viewport gives up, and it stores no numbers: each paint
 * works them out from the text blocks then on screen. Text changes and viewport updates, scrolling
 * included, only ask it to repaint. Text changes then also reach the owner through the callback.
 */
#include "Quorvane/scripteditor/ScriptCodeTextView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv {

ScriptCodeTextView::ScriptCodeTextView(QWidget* parent) : QPlainTextEdit(parent) {
    const ScriptEditorTheme& theme = ScriptEditorTheme::shared();
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setTabChangesFocus(false);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    // No predictive text or automatic capitals from an input method.
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
    document()->setDocumentMargin(kTextInset);
    const QFont code = ui::Fonts::qfont(theme.font);
    setFont(code);
    document()->setDefaultFont(code);
    QPalette p = palette();
    // All three colour groups get the same colours, so the code and its selection look the same
    // when the view loses focus or is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, ui::toQColor(theme.codeBackground));
        p.setColor(group, QPalette::Window, ui::toQColor(theme.codeBackground));
        p.setColor(group, QPalette::Text, ui::toQColor(theme.text));
        p.setColor(group, QPalette::Highlight, ui::toQColor(theme.selection));
        p.setColor(group, QPalette::HighlightedText, ui::toQColor(theme.text));
    }
    setPalette(p);
    setCursorWidth(2);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The ruler must exist before the connections below use it. Its parent is the view, not the
    // viewport, because a child is clipped to its parent and the margin lies outside the viewport.
    ruler_ = new ScriptLineNumberRulerView(this);  // owned by this view
    setViewportMargins(ScriptLineNumberRulerView::kThickness, 0, 0, 0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { didChangeText(); });
    connect(this, &QPlainTextEdit::updateRequest, ruler_, [this](const QRect&, int) { ruler_->update(); });
}

ScriptCodeTextView::~ScriptCodeTextView() = default;

// Inserting through the cursor replaces a selection and inserts the spaces as one undo step.
void ScriptCodeTextView::insertTab() {
    textCursor().insertText(QStringLiteral("    "));
}

void ScriptCodeTextView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out so that it cannot stop a plain Tab from matching. Tab with
    // another modifier goes on to the base class.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Tab && mods == Qt::NoModifier) {
        insertTab();
        event->accept();
        return;
    }
    // Shift-Tab would type a tab character; the code holds spaces only.
    if (event->key() == Qt::Key_Backtab) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ScriptCodeTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    ruler_->setGeometry(area.left(), area.top(), ScriptLineNumberRulerView::kThickness, area.height());
}

void ScriptCodeTextView::didChangeText() {
    ruler_->update();
    if (onTextDidChange) onTextDidChange();
}

// --- ruler ---------------------------------------------------------------

ScriptLineNumberRulerView::ScriptLineNumberRulerView(ScriptCodeTextView* textView)
    : QWidget(textView), textView_(textView) {}

// Walks the blocks down from the first visible one and stops at the first below the viewport, so
// the cost follows the window height and not the script length.
std::vector<ScriptLineNumberRulerView::Label> ScriptLineNumberRulerView::visibleLabels() const {
    std::vector<Label> labels;
    ScriptCodeTextView* view = textView_;
    if (!view) return labels;
    const QTextDocument* document = view->document();
    const int textLength = document->characterCount() - 1;  // without the final paragraph mark
    const double visibleHeight = view->viewport()->height();
    const QPointF offset = view->contentOffset();
    for (QTextBlock block = view->firstVisibleBlock(); block.isValid(); block = block.next()) {
        // For "x" and a line break, characterCount() is 3 and textLength 2: block 0 at position 0
        // is numbered, the empty block at position 2 is not. An empty script gives 0 and no label.
        if (block.position() >= textLength) break;
        const QRectF bounds = view->blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > visibleHeight) break;
        if (bounds.bottom() < 0) continue;
        double lineTop = bounds.top();
        // A block without laid-out lines keeps its own top as the label position.
        if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0)
            lineTop += layout->lineAt(0).y();
        labels.push_back(Label{block.blockNumber() + 1, lineTop + 1});
    }
    return labels;
}

void ScriptLineNumberRulerView::paintEvent(QPaintEvent*) {
    const ScriptEditorTheme& theme = ScriptEditorTheme::shared();
    QPainter painter(this);
    painter.fillRect(rect(), ui::toQColor(theme.rulerBackground));
    const ui::Font font = ui::Font::monospacedDigit(10, ui::FontWeight::medium);
    painter.setFont(ui::Fonts::qfont(font));
    painter.setPen(ui::toQColor(theme.lineNumber));
    const double lineHeight = ui::Fonts::lineHeight(font);
    for (const Label& label : visibleLabels()) {
        // The box ends kRightMargin before the edge, 42 - 7 = 35, so right-aligned numbers of
        // different lengths share their last column.
        const QRectF box(0, label.y, width() - kRightMargin, lineHeight);
        painter.drawText(box, Qt::AlignRight | Qt::AlignTop, QString::number(label.number));
    }
}

}  // namespace qv
