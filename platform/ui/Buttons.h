// Buttons of the dark look: bordered (the default push button), plain (only
// its content), borderless (content with a hover highlight) and prominent
// (accent filled, for the default action). Click handlers are tied to a guard
// object: once the guard is gone, the handler never runs.
#pragma once

#include <QPushButton>

#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QObject;

namespace qv::ui {

enum class ButtonStyle { bordered, plain, borderless, prominent };

class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(const QString& text, ButtonStyle style = ButtonStyle::bordered, QWidget* parent = nullptr);

    ButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(ButtonStyle style);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ButtonStyle style_;
    bool hovered_ = false;
};

// Runs `handler` on each click while `guard` lives.
void onClick(QAbstractButton* button, QObject* guard, std::function<void()> handler);

// A new button with an id (its object name and accessibility identifier).
std::unique_ptr<Button> makeButton(const std::string& title, ButtonStyle style, const std::string& id = {});

}  // namespace qv::ui
