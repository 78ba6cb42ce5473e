// RoundedBox: a plain container whose background is a filled rounded
// rectangle, each corner with its own radius, and an optional border drawn
// inside the edge. Its children lay out inside it as usual.
#pragma once

#include <QWidget>

#include "platform/ui/core/Color.h"
#include "platform/ui/core/UnevenRoundedRect.h"

namespace qv::ui {

class RoundedBox : public QWidget {
    Q_OBJECT
public:
    explicit RoundedBox(QWidget* parent = nullptr);

    void setFill(Color fill);
    void setCorners(CornerRadii corners);
    void setCornerRadius(double radius) { setCorners({radius, radius, radius, radius}); }
    void setBorder(Color color, double width);

    Color fill() const { return fill_; }
    const CornerRadii& corners() const { return corners_; }
    Color borderColor() const { return borderColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Color fill_;
    CornerRadii corners_;
    Color borderColor_;
    double borderWidth_ = 0;
};

}  // namespace qv::ui
