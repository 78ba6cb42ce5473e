// ChromeTabRenameField: the line edit that edits a window tab's title in
// place. Every keystroke goes to `onTextChanged`; the end of editing (Return,
// Tab, focus loss) commits; Escape cancels. On the next loop turn it takes the
// focus and selects all of its text, so typing replaces the old title.
//
// After a cancel, and when the strip takes the field down, it is disconnected
// first: a hidden line edit that still has the focus reports the end of
// editing once more, and that must not commit.
#pragma once

#include <QLineEdit>

#include <functional>
#include <string>

namespace qv::window {

class ChromeTabRenameField : public QLineEdit {
    Q_OBJECT
public:
    ChromeTabRenameField(const std::string& text, std::function<void(const std::string&)> onTextChanged,
                         std::function<void()> onCommit, std::function<void()> onCancel, QWidget* parent = nullptr);
    ~ChromeTabRenameField() override;

    // Forgets the actions; every later notification does nothing.
    void takeDown();
    bool isTakenDown() const { return !onCommit_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void(const std::string&)> onTextChanged_;
    std::function<void()> onCommit_;
    std::function<void()> onCancel_;
};

}  // namespace qv::window
