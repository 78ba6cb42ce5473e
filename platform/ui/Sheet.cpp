/*
 * Keeps a window-modal dialog in step with a flag reached through two callbacks. sync() reads the
 * flag and opens or hides the dialog, and a dialog that finishes writes false back. dialog_ is a
 * QPointer, so it turns null by itself once Qt deletes the dialog.
 */
#include "platform/ui/Sheet.h"

#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>

namespace qv::ui {

Sheet::Sheet(QWidget* parentWindow, std::function<bool()> isPresented, std::function<void(bool)> setPresented,
             ContentBuilder content)
    : QObject(parentWindow),
      parent_(parentWindow),
      isPresented_(std::move(isPresented)),
      setPresented_(std::move(setPresented)),
      build_(std::move(content)) {}

Sheet::~Sheet() {
    // The dialog's parent is the window, not this object, so it would otherwise outlive the sheet.
    if (dialog_) dialog_->deleteLater();
}

QDialog* Sheet::dialog() const {
    return dialog_;
}

bool Sheet::isShown() const {
    return dialog_ && dialog_->isVisible();
}

void Sheet::sync() {
    const bool want = isPresented_ && isPresented_();
    if (want && !isShown()) open();
    if (!want && isShown()) dialog_->hide();
}

void Sheet::open() {
    if (!parent_) return;
    // A dialog that sync() only hid was never closed, so WA_DeleteOnClose has not removed it.
    if (dialog_) dialog_->deleteLater();
    auto* dialog = new QDialog(parent_->window(), Qt::Sheet);  // owned by the parent window
    dialog->setObjectName("sheet");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);  // owned by the dialog
    layout->setContentsMargins(0, 0, 0, 0);
    if (build_) {
        if (auto content = build_(*this)) layout->addWidget(content.release());  // the dialog owns it now
    }
    // Esc, the window's close button and dismiss() all end here.
    connect(dialog, &QDialog::finished, this, [this] {
        // Checked first, so a flag that is already false is not written again.
        if (setPresented_ && isPresented_ && isPresented_()) setPresented_(false);
    });
    dialog_ = dialog;
    dialog->open();
}

void Sheet::dismiss() {
    if (dialog_) dialog_->reject();
}

}  // namespace qv::ui
