/*
 * Animates the dots with a timer tied to visibility: showEvent starts it, hideEvent and the
 * destructor cancel it. Each tick moves phase_ and asks for a repaint, and paintEvent reads phase_
 * to pick the stronger dot.
 */
#include "Quorvane/assistant/view/TypingIndicator.h"

#include <QPainter>
#include <QPointer>

#include "platform/ui/Theme.h"

namespace qv {
namespace {
constexpr int kDot = 6;
constexpr int kSpacing = 4;
}  // namespace

TypingIndicator::TypingIndicator(ui::Scheduler& scheduler, QWidget* parent) : QWidget(parent), scheduler_(scheduler) {
    setFixedSize(sizeHint());
}

TypingIndicator::~TypingIndicator() {
    stop();
}

QSize TypingIndicator::sizeHint() const {
    return {3 * kDot + 2 * kSpacing, kDot};
}

void TypingIndicator::start() {
    // Cancels a running timer first, so a repeated start never leaves two advancing the phase.
    stop();
    phase_ = 1;
    update();
    // Becomes null when the widget is destroyed, so a late tick does nothing.
    QPointer<TypingIndicator> self(this);
    timer_ = scheduler_.repeating(kInterval, [self] {
        if (self) self->advance();
    });
}

void TypingIndicator::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void TypingIndicator::advance() {
    phase_ = (phase_ + 1) % 3;
    update();
}

void TypingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start();
}

void TypingIndicator::hideEvent(QHideEvent* event) {
    stop();
    QWidget::hideEvent(event);
}

void TypingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(ui::toQColor(ui::Theme::label().withAlpha(i == phase_ ? 0.7 : 0.25)));
        // Dots start at x 0, 10 and 20; the last ends at 26, the width from sizeHint.
        painter.drawEllipse(QRectF(i * (kDot + kSpacing), 0, kDot, kDot));
    }
}

}  // namespace qv
