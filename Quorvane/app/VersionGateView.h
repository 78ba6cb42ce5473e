// VersionGateView: the full-window notice shown while the version gate blocks
// the running build. A dark gradient covers everything; centred on it, a
// waving hand, the title, the message (or the default text), the update
// button and a footer. It has no way out of its own: it goes when the gate
// lifts the block.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;

namespace qv::app {

class VersionGateView : public QWidget {
public:
    static constexpr double kMessageWidth = 440;

    // The text the notice shows for `message`: the message itself, verbatim,
    // unless it is empty.
    static std::string displayedMessage(std::string_view message);

    VersionGateView(std::string message, std::function<void()> checkForUpdates, QWidget* parent = nullptr);

    void setMessage(std::string message);
    const std::string& message() const { return message_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QPushButton* updateButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string message_;
    std::function<void()> checkForUpdates_;
    QLabel* messageLabel_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace qv::app
