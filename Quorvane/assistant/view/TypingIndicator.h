// TypingIndicator: three dots that stand in for a reply while a request
// runs; the highlighted dot moves on every 0.5 s while the indicator is shown.
#pragma once

#include <QWidget>

#include <optional>

#include "platform/ui/core/Scheduler.h"

namespace qv {

class TypingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr double kInterval = 0.5;

    explicit TypingIndicator(ui::Scheduler& scheduler, QWidget* parent = nullptr);
    ~TypingIndicator() override;

    // The highlighted dot, 0 to 2.
    int phase() const { return phase_; }
    bool hasTimer() const { return timer_.has_value(); }

    // Shown: a fresh timer from phase 1. Hidden: no timer.
    void start();
    void stop();
    void advance();

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Scheduler& scheduler_;
    int phase_ = 0;
    std::optional<ui::Cancellable> timer_;
};

}  // namespace qv
