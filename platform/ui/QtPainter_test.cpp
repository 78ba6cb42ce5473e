#include "platform/ui/QtPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/ui/Fonts.h"

namespace qv::ui {
namespace {

// The painter keeps single lines laid out; each must come out pixel for
// pixel where QPainter's own drawText puts it, clipping included.
TEST(QtPainter, KeptLinesOfTextPaintTheSamePixelsAsQtsOwnLayout) {
    const char* const texts[] = {"Note On", "15:25:29.923",   "90 3F 64",
                                 "D#4",     "Feeder",         "x",
                                 "\u2014",  "\u00c4 e\u0301", "\u05e9\u05dc\u05d5\u05dd",
                                 "a\tb",    " lead",          "two\nlines"};
    const Font fonts[] = {Font::system(8), Font::system(10, FontWeight::semibold), Font::system(12.5, FontWeight::bold),
                          Font::monospaced(8, FontWeight::bold), Font::monospaced(11)};
    const Rect rects[] = {{{3.3, 4.6}, {80, 17}}, {{0, 0}, {30, 30}}, {{10.5, 2.25}, {40.7, 13.1}}};
    for (const auto& font : fonts)
        for (const auto& rect : rects)
            for (const auto alignment : {TextAlignment::left, TextAlignment::center, TextAlignment::right})
                for (const bool centred : {false, true})
                    for (const char* text : texts) {
                        TextOptions options;
                        options.alignment = alignment;
                        options.verticallyCentered = centred;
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
                            qp.drawText(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), flags,
                                        QString::fromUtf8(text));
                        }
                        EXPECT_EQ(kept[0], own) << text << " at size " << font.size;
                        EXPECT_EQ(kept[1], own) << text << " at size " << font.size << ", kept";
                    }
}

}  // namespace
}  // namespace qv::ui
