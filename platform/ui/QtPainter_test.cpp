#include "platform/ui/QtPainter.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::ui {
namespace {

// The painter keeps single lines laid out; each must come out pixel for
// pixel where QPainter's own drawText puts it, clipping and eliding included.
TEST(QtPainter, KeptLinesOfTextPaintTheSamePixelsAsQtsOwnLayout) {
    const char* const texts[] = {"Note On", "15:25:29.923",   "90 3F 64",
                                 "D#4",     "Feeder",         "x",
                                 "\u2014",  "\u00c4 e\u0301", "\u05e9\u05dc\u05d5\u05dd",
                                 "a\tb",    " lead",          "two\nlines",
                                 "trail "};
    const Font fonts[] = {Font::system(8), Font::system(10, FontWeight::semibold), Font::system(12.5, FontWeight::bold),
                          Font::monospaced(8, FontWeight::bold), Font::monospaced(11)};
    const Rect rects[] = {{{3.3, 4.6}, {80, 17}}, {{0, 0}, {30, 30}}, {{10.5, 2.25}, {40.7, 13.1}}};
    for (const auto& font : fonts)
        for (const auto& rect : rects)
            for (const auto alignment : {TextAlignment::left, TextAlignment::center, TextAlignment::right})
                for (const bool centred : {false, true})
                    for (const bool cut : {false, true})
                        for (const char* text : texts) {
                            TextOptions options;
                            options.alignment = alignment;
                            options.verticallyCentered = centred;
                            if (cut) options.truncation = Truncation::tail;
                            // Twice: laid out, then from the kept line.
                            QImage kept[2];
                            for (auto& image : kept) {
                                image = QImage(100, 40, QImage::Format_ARGB32_Premultiplied);
                                image.fill(Qt::black);
                                QPainter qp(&image);
                                qp.setRenderHint(QPainter::Antialiasing);
                                QtPainter(qp).drawText(text, rect, font, Color::rgb(1, 1, 1), options);
                            }
                            QImage own(100, 40, QImage::Format_ARGB32_Premultiplied);
                            own.fill(Qt::black);
                            {
                                QPainter qp(&own);
                                qp.setRenderHint(QPainter::Antialiasing);
                                qp.setFont(Fonts::qfont(font));
                                qp.setPen(Qt::white);
                                const int flags = (alignment == TextAlignment::left     ? Qt::AlignLeft
                                                   : alignment == TextAlignment::center ? Qt::AlignHCenter
                                                                                        : Qt::AlignRight) |
                                                  (centred ? Qt::AlignVCenter : Qt::AlignTop) | Qt::TextSingleLine;
                                const QString whole = QString::fromUtf8(text);
                                qp.drawText(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height),
                                            flags,
                                            cut ? QFontMetricsF(Fonts::qfont(font))
                                                      .elidedText(whole, Qt::ElideRight, rect.size.width)
                                                : whole);
                            }
                            EXPECT_EQ(kept[0], own) << text << " at size " << font.size << (cut ? ", cut" : "");
                            EXPECT_EQ(kept[1], own)
                                << text << " at size " << font.size << (cut ? ", cut" : "") << ", kept";
                        }
}

// Kept fills are blended as images; each must give the pixels filling the
// path gives, over any background, at any offset within a pixel, and again
// when the same shape comes back a whole number of pixels away.
TEST(QtPainter, KeptFillsPaintTheSamePixelsAsFillingThePath) {
    struct Case {
        Rect rect;
        double radius;
        Color color;
    };
    const Case cases[] = {
        {{{2, 0.5}, {61.3, 19.2}}, 5, Color::rgb(0.9, 0.3, 0.2, 0.12)},
        {{{4, 7.6015625}, {90, 22}}, 5, Color::rgb(0.2, 0.8, 0.4, 0.15)},
        {{{66.25, 8}, {56, 8}}, 4, Color::white(0.25)},
        {{{66.7, 8}, {0.8, 8}}, 4, Color::rgb(0.3, 0.5, 1, 0.75)},
        {{{10.33, 3.71}, {33.3, 17.9}}, 9, Color::rgb(1, 1, 0, 1)},
        {{{0, 0}, {40, 12}}, 0, Color::rgb(0.5, 0.1, 0.9, 0.6)},
    };
    const Point offsets[] = {{0, 0}, {3, 24}, {0.5, 0.25}, {17.125, 33.3}};
    QImage background(200, 80, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x)
            background.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y) % 256));
    for (const bool translucent : {false, true}) {
        QImage target = background;
        if (translucent) target.fill(Qt::transparent);
        for (const auto& c : cases)
            for (const auto& at : offsets) {
                QImage kept = target, filled = target;
                {
                    QPainter qp(&kept);
                    QtPainter p(qp);
                    p.setKeepsSmallFills(true);
                    p.translate(at.x, at.y);
                    p.fillRoundedRect(c.rect, c.radius, c.color);
                    // The same shape a whole number of pixels away, from the kept image.
                    p.translate(60, 0);
                    p.fillRoundedRect(c.rect, c.radius, c.color);
                }
                {
                    QPainter qp(&filled);
                    qp.setRenderHint(QPainter::Antialiasing);
                    qp.translate(at.x, at.y);
                    const QPainterPath path = QtPainter::toQPainterPath(Path::roundedRect(c.rect, c.radius));
                    qp.fillPath(path, toQColor(c.color));
                    qp.translate(60, 0);
                    qp.fillPath(path, toQColor(c.color));
                }
                EXPECT_EQ(kept, filled) << c.rect.origin.x << "," << c.rect.origin.y << " at " << at.x << "," << at.y
                                        << (translucent ? " over clear" : "");
            }
    }
}

}  // namespace
}  // namespace qv::ui
