// The plain coloured text buttons of the chains view's confirmations
// (Cancel in green, Remove in red, Convert in orange): the title in the
// system font at 14 points, medium, with small-control padding.
#pragma once

#include <QAbstractButton>

#include <memory>
#include <string>

#include "platform/ui/core/Color.h"

namespace qv {

class ChainsConfirmationButton : public QAbstractButton {
    Q_OBJECT
public:
    ChainsConfirmationButton(const std::string& title, ui::Color color, const std::string& id,
                             QWidget* parent = nullptr);
    ui::Color color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Color color_;
};

}  // namespace qv
