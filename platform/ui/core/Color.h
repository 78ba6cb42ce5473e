// A colour as models and layers hold it: sRGB components and alpha, 0...1.
// Qt-free so that models can store colours; the kit converts to QColor.
#pragma once

namespace qv::ui {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;  // the default colour is clear

    bool operator==(const Color&) const = default;

    static constexpr Color rgb(double r, double g, double b, double a = 1.0) { return {r, g, b, a}; }
    static constexpr Color white(double a = 1.0) { return {1, 1, 1, a}; }
    static constexpr Color black(double a = 1.0) { return {0, 0, 0, a}; }
    static constexpr Color clear() { return {}; }

    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
    constexpr bool isClear() const { return alpha <= 0; }
};

}  // namespace qv::ui
