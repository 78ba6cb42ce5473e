// SearchField: a one-line text field for filtering, with a magnifier before
// the text, a placeholder ("Search" unless told otherwise) and a clear button
// once there is text. Esc clears the text (a second Esc is left to others).
#pragma once

#include <QLineEdit>

namespace qv::ui {

class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(const QString& placeholder = QStringLiteral("Search"), QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace qv::ui
