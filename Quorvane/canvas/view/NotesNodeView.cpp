// Processor headers before Qt's (its `emit` macro).
#include "Quorvane/processors/messages/NotesProcessor.h"

#include "Quorvane/canvas/view/NotesNodeView.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv {

// The editor is made without a parent because setWidget below hands it to the scroll area. The
// textChanged link is made last and kept in delegate_, so that invalidate() and the destructor can
// cut it by handle.
NotesNodeView::NotesNodeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    scrollView_ = new QScrollArea(this);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setWidgetResizable(true);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setStyleSheet("QScrollArea { background: transparent; }");
    scrollView_->viewport()->setAutoFillBackground(false);
    ui::setAccessibilityIdentifier(scrollView_, "notes-scroll");

    // The editor scrolls its own text vertically; the area above only frames it.
    textView_ = new QPlainTextEdit;
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textView_->setFont(ui::Fonts::qfont(ui::Font::monospaced(12)));
    const QColor label = ui::toQColor(ui::Theme::label());
    // No background; the caret takes the text colour, near white in the dark look.
    textView_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }").arg(label.name(QColor::HexArgb)));
    textView_->viewport()->setAutoFillBackground(false);
    ui::setAccessibilityIdentifier(textView_, "notes-text");
    ui::setAccessibilityLabel(textView_, "Notes Text");
    scrollView_->setWidget(textView_);
    delegate_ = connect(textView_, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
}

// Child widgets are deleted in the base destructor, after this class's members are gone, so a late
// textChanged must not reach textDidChange(). Cutting a link that invalidate() already cut does
// nothing.
NotesNodeView::~NotesNodeView() {
    QObject::disconnect(delegate_);
}

void NotesNodeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollView_->setGeometry(rect());
}

void NotesNodeView::configure(const CanvasNode& node, const std::shared_ptr<EngineThread>& engine) {
    auto notes = std::dynamic_pointer_cast<NotesProcessor>(node.processor());
    if (!notes) return;
    processor_ = notes;
    engine_ = engine;
    nodeID_ = node.id();
    // As last set: an edit posted a moment ago is not undone by the older text in force.
    const QString text = QString::fromStdString(configurationAsLastSet(*notes, node.id()).text);
    // setPlainText would also clear the undo history, so it runs only for text that differs.
    if (textView_->toPlainText() == text) return;
    // textChanged fires inside setPlainText, so without the flag textDidChange() would post the
    // loaded text back as if the user had typed it.
    settingText_ = true;
    textView_->setPlainText(text);
    settingText_ = false;
}

void NotesNodeView::textDidChange() {
    if (settingText_ || isInvalidated_) return;
    // The lock keeps the processor alive for the length of the call; if it has gone, the edit is
    // dropped.
    const auto notes = processor_.lock();
    if (!notes || !nodeID_) return;
    std::string text = textView_->toPlainText().toStdString();
    (void)postConfigEdit(
        notes, engine_.lock(), *nodeID_, [&text](NotesProcessorConfig& config) { config.text = std::move(text); },
        false);
}

void NotesNodeView::invalidate() {
    if (isInvalidated_) return;
    // Set first and never cleared: later calls return at once, and textDidChange() stays silent
    // even if configure() binds the view again.
    isInvalidated_ = true;
    QObject::disconnect(delegate_);
    // takeWidget gives up the scroll area's ownership. Making the editor a hidden child of this
    // view keeps textView() valid and still has it deleted with the view.
    if (scrollView_->widget() == textView_) {
        QWidget* taken = scrollView_->takeWidget();
        taken->setParent(this);
        taken->hide();
    }
    processor_.reset();
    engine_.reset();
    nodeID_.reset();
}

bool NotesNodeView::event(QEvent* event) {
    // Before the platform's own handling, as the view leaves its parent or window.
    if (event->type() == QEvent::ParentChange && !parentWidget()) invalidate();
    // Qt hides the children when a parent is hidden, so a hidden parent here means the whole
    // surrounding went away. Hiding just this view leaves the parent visible and the links intact,
    // and a spontaneous hide, which comes from the window system, as on minimising, is ignored
    // too.
    if (event->type() == QEvent::Hide && !event->spontaneous() && parentWidget() && !parentWidget()->isVisible())
        invalidate();
    return QWidget::event(event);
}

}  // namespace qv
