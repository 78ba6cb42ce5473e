// GrowingTextField: a text field that wraps its text and grows one line at a
// time up to a number of lines, then scrolls. Return submits (onSubmit);
// Shift-Return or Alt-Return inserts a line break.
#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace qv::ui {

class GrowingTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit GrowingTextField(int maximumLines = 5, QWidget* parent = nullptr);

    void setOnSubmit(std::function<void(const QString&)> handler) { onSubmit_ = std::move(handler); }
    void setPlaceholder(const QString& text) { setPlaceholderText(text); }
    int lineCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    int heightFor(int lines) const;

    int maximumLines_;
    std::function<void(const QString&)> onSubmit_;
};

}  // namespace qv::ui
