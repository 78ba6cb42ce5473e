// Switch: an on/off toggle drawn as a track with a knob, with an optional
// title before it. It is a checkable button, so accessibility reports it as a
// check box with its checked state.
#pragma once

#include <QAbstractButton>

namespace qv::ui {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(const QString& title = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

}  // namespace qv::ui
