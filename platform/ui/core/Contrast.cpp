#include "platform/ui/core/Contrast.h"

#include <algorithm>
#include <cmath>

namespace qv::ui {
namespace {

double linear(double channel) {
    const double c = std::clamp(channel, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Color over(Color top, Color bottom) {
    const double a = std::clamp(top.alpha, 0.0, 1.0);
    return {top.red * a + bottom.red * (1 - a), top.green * a + bottom.green * (1 - a),
            top.blue * a + bottom.blue * (1 - a), 1};
}

}  // namespace

double relativeLuminance(Color color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(Color text, Color background) {
    const double a = relativeLuminance(over(text, background));
    const double b = relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

Color readableOn(Color text, Color background, double ratio) {
    if (contrastRatio(text, background) >= ratio) return text;
    // The contrast grows with the alpha here: the text is lighter (or
    // darker) than the background throughout, or cannot get there at all.
    double low = std::clamp(text.alpha, 0.0, 1.0), high = 1;
    if (contrastRatio(text.withAlpha(high), background) < ratio) return text.withAlpha(high);
    for (int i = 0; i < 30; ++i) {
        const double middle = (low + high) / 2;
        (contrastRatio(text.withAlpha(middle), background) >= ratio ? high : low) = middle;
    }
    return text.withAlpha(high);
}

Color readableTint(Color text, Color background, double ratio) {
    const Color opaque = readableOn(text, background, ratio);
    if (contrastRatio(opaque, background) >= ratio) return opaque;
    const Color end = relativeLuminance(background) < 0.18 ? Color::white() : Color::black();
    const auto mixed = [&](double t) {
        const auto mix = [t](double a, double b) { return a + (b - a) * t; };
        return Color{mix(opaque.red, end.red), mix(opaque.green, end.green), mix(opaque.blue, end.blue), 1};
    };
    double low = 0, high = 1;
    for (int i = 0; i < 30; ++i) {
        const double middle = (low + high) / 2;
        (contrastRatio(mixed(middle), background) >= ratio ? high : low) = middle;
    }
    return mixed(high);
}

}  // namespace qv::ui
