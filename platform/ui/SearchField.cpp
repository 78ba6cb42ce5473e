/*
 * A line edit styled for filtering, with a magnifier icon drawn in code and its own handling of
 * Esc.
 */
#include "platform/ui/SearchField.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "platform/ui/KitColors.h"

namespace qv::ui {

namespace {

QIcon magnifier() {
    QPixmap pixmap(16, 16);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kit::secondaryLabel(), 1.6));
    p.drawEllipse(QRectF(2.5, 2.5, 8, 8));
    // The handle starts about 4.2 from the circle's centre (6.5, 6.5), within the 1.6-wide ring of
    // radius 4, so the two join.
    p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
    return QIcon(pixmap);
}

}  // namespace

SearchField::SearchField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(true);
    addAction(magnifier(), QLineEdit::LeadingPosition);
    setStyleSheet(
        QStringLiteral("QLineEdit { background: rgb(44,44,46); color: rgba(255,255,255,217);"
                       " border: 1px solid rgba(255,255,255,30); border-radius: 6px; padding: 2px 4px; }"
                       "QLineEdit:focus { border: 1px solid rgb(10,132,255); }"));
}

void SearchField::keyPressEvent(QKeyEvent* event) {
    // Accepting the event keeps Esc from reaching a parent, such as a dialog that would close on
    // it; clear() emits textChanged, so a connected filter follows.
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace qv::ui
