// SymbolView: one of the kit's symbols drawn at a fixed size in one colour,
// as an image in a stack (badges, labels with an icon).
#pragma once

#include <QWidget>

#include <string>

#include "platform/ui/core/Color.h"

namespace qv::ui {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    // `size`: the symbol's height in points (a font size stands in well).
    SymbolView(std::string name, double size, Color color, QWidget* parent = nullptr);

    const std::string& symbolName() const { return name_; }
    Color color() const { return color_; }
    void setColor(Color color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double size_;
    Color color_;
};

}  // namespace qv::ui
