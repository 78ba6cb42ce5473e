/*
 * Builds a full-size notice out of a column of labels and one button, painted over a gradient. The
 * constructor stores the message and the action, creates the children and ends in setMessage(),
 * the one path by which text reaches the message label. An empty message is stored as empty and
 * swapped for the default text only on display, so message() and the label can differ. A click
 * runs the stored action if there is one.
 */
#include "Quorvane/app/VersionGateView.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"

namespace qv::app {
namespace {

constexpr const char* kDefaultMessage =
    "This copy of quorvane has gotten a little dusty. We've shipped some improvements (and squashed a few bugs "
    "that were quietly judging you) since this version.\n\nGrab the latest \u2014 it's free, it's quick, and your "
    "MIDI will thank you.";

QLabel* makeLabel(const QString& text, const ui::Font& font, double whiteAlpha, QWidget* parent) {
    auto* label = new QLabel(text, parent);  // owned by the parent
    // The message comes from the network: never rich text, never links.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFont(ui::Fonts::qfont(font));
    label->setAlignment(Qt::AlignHCenter);
    // A changed copy of the palette is set back on the label. The alpha dims white text against
    // the dark gradient: 0.75 for the message, 0.45 for the footer.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, static_cast<float>(whiteAlpha)));
    label->setPalette(palette);
    return label;
}

}  // namespace

std::string VersionGateView::displayedMessage(std::string_view message) {
    return message.empty() ? std::string(kDefaultMessage) : std::string(message);
}

VersionGateView::VersionGateView(std::string message, std::function<void()> checkForUpdates, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), checkForUpdates_(std::move(checkForUpdates)) {
    ui::setAccessibilityIdentifier(this, "version-gate-notice");
    // Tells Qt not to clear the background before painting. This holds only while paintEvent()
    // fills the whole rectangle; a part left unpainted would keep stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(22);
    // This stretch and the equal one at the end share the spare height, which keeps the column
    // vertically centred.
    layout->addStretch(1);

    auto* hand = makeLabel(QString::fromUtf8("\U0001F44B"), ui::Font::system(64), 1.0, this);
    layout->addWidget(hand, 0, Qt::AlignHCenter);
    auto* title = makeLabel("Time for a fresh build!",
                            ui::Font::style(ui::TextStyle::title).weighted(ui::FontWeight::bold), 1.0, this);
    ui::setAccessibilityIdentifier(title, "version-gate-title");
    layout->addWidget(title, 0, Qt::AlignHCenter);

    // Starts without text, because the wrapped height can only be worked out once the fixed width
    // below is set.
    messageLabel_ = makeLabel({}, ui::Font::style(ui::TextStyle::body), 0.75, this);
    messageLabel_->setWordWrap(true);
    // A fixed column: a wrapped label centred by the layout would otherwise be
    // given its one-line height and lose the lines below.
    messageLabel_->setFixedWidth(static_cast<int>(kMessageWidth));
    ui::setAccessibilityIdentifier(messageLabel_, "version-gate-message");
    layout->addWidget(messageLabel_, 0, Qt::AlignHCenter);

    layout->addSpacing(6);
    button_ = new QPushButton("Get the latest version", this);
    ui::setAccessibilityIdentifier(button_, "version-gate-update");
    button_->setFont(ui::Fonts::qfont(ui::Font::style(ui::TextStyle::headline)));
    button_->setCursor(Qt::PointingHandCursor);
    button_->setStyleSheet(
        "QPushButton { background: white; color: black; border: none; border-radius: 6px; padding: 10px 28px; }"
        "QPushButton:pressed { background: #d9d9d9; }");
    // The view is the connection's context, so the lambda is never called after the view is gone.
    // The check matters because calling an empty std::function throws.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (checkForUpdates_) checkForUpdates_();
    });
    layout->addWidget(button_, 0, Qt::AlignHCenter);

    layout->addSpacing(4);
    auto* footer = makeLabel(QString::fromUtf8("Thanks for keeping Quorvane up to date \U0001F49B"),
                             ui::Font::style(ui::TextStyle::footnote), 0.45, this);
    ui::setAccessibilityIdentifier(footer, "version-gate-footer");
    layout->addWidget(footer, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Has to come last: setMessage() uses messageLabel_ and its final width. The argument is a
    // copy of message_, so moving it back into the member is harmless.
    setMessage(message_);
}

void VersionGateView::setMessage(std::string message) {
    message_ = std::move(message);
    messageLabel_->setText(QString::fromStdString(displayedMessage(message_)));
    // A centred item gets no height-for-width from the box: give it the
    // height of the wrapped text so no line is cut off.
    messageLabel_->setMinimumHeight(messageLabel_->heightForWidth(messageLabel_->width()));
}

void VersionGateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Taken from the current rectangle on each paint, so the gradient runs from corner to corner
    // after a resize too.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.16f, 0.18f, 0.24f));
    gradient.setColorAt(1, QColor::fromRgbF(0.10f, 0.11f, 0.16f));
    painter.fillRect(rect(), gradient);
}

}  // namespace qv::app
