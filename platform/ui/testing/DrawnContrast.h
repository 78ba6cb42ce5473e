// Contrast as drawn: text is judged on the pixels a view put on screen, at
// the size and with the antialiasing it was drawn with, not on the colour it
// was asked for. Thin glyphs of a small font never reach their colour, so a
// text that reads on paper may not on screen.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/LayerHost.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/Contrast.h"

namespace qv::ui::testing {

struct DrawnText {
    double ratio = 1;     // the text's best pixel against the background
    QColor text;          // that pixel
    QColor background;    // the box's most common colour
    int inkedPixels = 0;  // pixels that differ visibly from the background
    std::string describe() const {
        return text.name().toStdString() + " on " + background.name().toStdString() + " at " + std::to_string(ratio) +
               ":1 (" + std::to_string(inkedPixels) + " inked pixels)";
    }
};

// Of the pixels in `box` (one line of text on one surface): the background is
// the most common colour, the text the pixel of highest contrast against it.
inline DrawnText drawnContrast(const QImage& image, QRect box) {
    DrawnText out;
    box &= image.rect();
    if (box.isEmpty()) return out;
    const QImage pixels = image.copy(box).convertToFormat(QImage::Format_RGB32);
    std::unordered_map<QRgb, int> counts;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) ++counts[pixels.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts) {
        if (n > most) {
            most = n;
            background = rgb;
        }
    }
    const auto color = [](QRgb rgb) { return Color::rgb(qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0); };
    const Color bg = color(background);
    out.background = QColor::fromRgb(background);
    out.text = out.background;
    for (const auto& [rgb, n] : counts) {
        const double ratio = contrastRatio(color(rgb), bg);
        if (ratio >= 1.3) out.inkedPixels += n;
        if (ratio > out.ratio) {
            out.ratio = ratio;
            out.text = QColor::fromRgb(rgb);
        }
    }
    return out;
}

struct DrawnLayerText {
    const TextLayer* layer = nullptr;
    std::string text;
    QRect box;           // in the host's widget coordinates
    double opacity = 1;  // with its superlayers': below 1, dimmed on purpose (idle, fading)
    DrawnText drawn;
};

// Every shown, non-empty text layer of the host, measured in `grab` (the
// host's own pixels, as QWidget::grab gives them): what a layer tree draws.
inline std::vector<DrawnLayerText> drawnTextLayers(const LayerHost& host, const QImage& grab) {
    std::vector<DrawnLayerText> out;
    std::function<void(const Layer&, double)> visit = [&](const Layer& layer, double opacity) {
        opacity *= layer.opacity();
        if (layer.isHidden() || opacity <= 0) return;
        if (const auto* text = dynamic_cast<const TextLayer*>(&layer); text && !text->string().empty()) {
            // The layer's bounds, up through its superlayers to the root's space.
            const Rect b = layer.bounds();
            Point a = b.origin, z{b.maxX(), b.maxY()};
            for (const Layer* l = &layer; l->superlayer(); l = l->superlayer()) {
                a = l->convertToSuperlayer(a);
                z = l->convertToSuperlayer(z);
            }
            if (host.isFlippedRoot()) {
                a.y = host.height() - a.y;
                z.y = host.height() - z.y;
            }
            const QRect box =
                QRectF(QPointF(std::min(a.x, z.x), std::min(a.y, z.y)), QPointF(std::max(a.x, z.x), std::max(a.y, z.y)))
                    .toAlignedRect();
            out.push_back({text, text->string(), box, opacity, drawnContrast(grab, box)});
        }
        for (const auto& sub : layer.sublayers()) visit(*sub, opacity);
    };
    visit(host.rootLayer(), 1);
    return out;
}

}  // namespace qv::ui::testing
