/*
 * Sets up a frameless dark line edit and passes its signals on to three callbacks given by the
 * owner. takeDown() is the one way out: it cuts the signals and empties the callbacks, and both
 * Escape and the destructor go through it.
 */
#include "Quorvane/window/ChromeTabRenameField.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"

namespace qv::window {

ChromeTabRenameField::ChromeTabRenameField(const std::string& text,
                                           std::function<void(const std::string&)> onTextChanged,
                                           std::function<void()> onCommit, std::function<void()> onCancel,
                                           QWidget* parent)
    : QLineEdit(QString::fromStdString(text), parent),
      onTextChanged_(std::move(onTextChanged)),
      onCommit_(std::move(onCommit)),
      onCancel_(std::move(onCancel)) {
    ui::setAccessibilityIdentifier(this, "tab-rename-field");
    setFont(ui::Fonts::qfont(ui::Font::system(12)));
    setFrame(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor::fromRgbF(0.18f, 0.18f, 0.18f, 1.0f));
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // textEdited reports only the user's typing; a setText() from code would not reach the
    // callback.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (onTextChanged_) onTextChanged_(value.toStdString());
    });
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (onCommit_) onCommit_();
    });
    // Focused and selected once the field is in its window.
    QPointer<ChromeTabRenameField> weak(this);
    // Taking the focus has to wait for the event loop, and by then the field may be taken down or
    // gone, hence both checks.
    QTimer::singleShot(0, this, [weak] {
        if (!weak || weak->isTakenDown()) return;
        weak->setFocus(Qt::OtherFocusReason);
        weak->selectAll();
    });
}

ChromeTabRenameField::~ChromeTabRenameField() {
    takeDown();
}

// Removes only the connections from the field to itself, which are the two made in the
// constructor. Emptying onCommit_ is what isTakenDown() tests. A second call does no harm.
void ChromeTabRenameField::takeDown() {
    disconnect(this, nullptr, this, nullptr);
    onTextChanged_ = nullptr;
    onCommit_ = nullptr;
    onCancel_ = nullptr;
}

void ChromeTabRenameField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Taken down before the cancel runs: the focus leaving the field
        // afterwards must not commit what was typed.
        auto cancel = std::move(onCancel_);
        takeDown();
        if (cancel) cancel();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace qv::window
