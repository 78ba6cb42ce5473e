// SidebarSymbolButton: the small square buttons of the side panels: a white
// symbol centred on a filled rounded square (the collapse and expand
// chevrons on blue), or a bare symbol in a tinted rounded bar (Clear, Copy).
#pragma once

#include <QAbstractButton>

#include <string>

#include "platform/ui/core/Color.h"

namespace qv::window {

class SidebarSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        std::string symbol;
        double symbolSize = 12;
        double squareSize = 22;  // 0: the symbol in a bar filling the button
        double cornerRadius = 5;
        ui::Color fill;
        ui::Color symbolColor = ui::Color::white(1.0);
    };
    explicit SidebarSymbolButton(Look look, QWidget* parent = nullptr);
    const Look& look() const { return look_; }
    void setSymbolColor(ui::Color color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

}  // namespace qv::window
