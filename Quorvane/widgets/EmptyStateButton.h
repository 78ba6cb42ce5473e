// EmptyStateButton: the outlined call-to-action of an empty screen (an empty
// canvas, an empty chains list): the title in the tint colour inside a
// rounded outline of the tint, no fill.
#pragma once

#include <QAbstractButton>

#include <functional>
#include <string>

#include "platform/ui/core/Color.h"

namespace qv {

class EmptyStateButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 7;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kHorizontalPadding = 18;

    EmptyStateButton(const std::string& title, ui::Color tint, std::function<void()> action, QWidget* parent = nullptr);
    ui::Color tint() const { return tint_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Color tint_;
    std::function<void()> action_;
};

}  // namespace qv
