/*
 * Checks that drawing through QtPainter gives exactly the pixels a plain QPainter gives for the
 * same text or shape. Each test paints one image through QtPainter and a reference image through
 * Qt directly, with the same background, font, colour and geometry, then compares the two with no
 * tolerance. The QPainters live in inner scopes, so painting has ended before an image is
 * compared. Repeated draws, repeated fonts and whole-pixel shifts exercise the reuse of earlier
 * work as well as the first drawing.
 */
#include "platform/ui/QtPainter.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <random>

#include "platform/ui/Fonts.h"
#include "platform/ui/Theme.h"

namespace qv::ui {
namespace {

// The painter keeps single lines laid out; each must come out pixel for
// pixel where QPainter's own drawText puts it, clipping and eliding included.
TEST(QtPainter, KeptLinesOfTextPaintTheSamePixelsAsQtsOwnLayout) {
    // Besides ordinary labels, the list holds a lone character, a decomposed accent, right-to-left
    // Hebrew, a tab, a newline, and leading and trailing spaces, which can each affect shaping,
    // eliding or alignment.
    const char* const texts[] = {"Note On", "15:25:29.923",   "90 3F 64",
                                 "D#4",     "Feeder",         "x",
                                 "\u2014",  "\u00c4 e\u0301", "\u05e9\u05dc\u05d5\u05dd",
                                 "a\tb",    " lead",          "two\nlines",
                                 "trail "};
    const Font fonts[] = {Font::system(8), Font::system(10, FontWeight::semibold), Font::system(12.5, FontWeight::bold),
                          Font::monospaced(8, FontWeight::bold), Font::monospaced(11)};
    // The fractions test placement within a pixel, and the narrower widths, 30 and 40.7, make the
    // longer texts overflow.
    const Rect rects[] = {{{3.3, 4.6}, {80, 17}}, {{0, 0}, {30, 30}}, {{10.5, 2.25}, {40.7, 13.1}}};
    // 5 fonts, 3 rects, 3 alignments, 2 vertical placements, 2 truncation settings and 13 texts
    // make 2340 combinations, each painted three times, so an added entry costs many more
    // paintings.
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
                                // A new QImage has undefined contents; without the fill, the
                                // comparison would see leftover memory.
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
                                // TextSingleLine treats the tab and the newline as spaces, so the
                                // text with a line break stays on one line.
                                const int flags = (alignment == TextAlignment::left     ? Qt::AlignLeft
                                                   : alignment == TextAlignment::center ? Qt::AlignHCenter
                                                                                        : Qt::AlignRight) |
                                                  (centred ? Qt::AlignVCenter : Qt::AlignTop) | Qt::TextSingleLine;
                                const QString whole = QString::fromUtf8(text);
                                // QPainter clips to the rect but does not elide, so the reference
                                // shortens the text itself first, to the rect's full width.
                                qp.drawText(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height),
                                            flags,
                                            cut ? QFontMetricsF(Fonts::qfont(font))
                                                      .elidedText(whole, Qt::ElideRight, rect.size.width)
                                                : whole);
                            }
                            // Both passes are compared separately, so a failure tells whether the
                            // first layout or its reuse went astray.
                            EXPECT_EQ(kept[0], own) << text << " at size " << font.size << (cut ? ", cut" : "");
                            EXPECT_EQ(kept[1], own)
                                << text << " at size " << font.size << (cut ? ", cut" : "") << ", kept";
                        }
}

// Times and counts in a monospaced font are placed from a kept glyph form
// once the font's layout of them proved regular: each must still come out
// pixel for pixel where QPainter's own drawText puts it.
TEST(QtPainter, TimesInAMonospacedFontPaintTheSamePixelsAsQtsOwnLayout) {
    // The fixed seed repeats the same texts on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(105);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const Font fonts[] = {Font::monospaced(13), Font::monospaced(12), Font::monospaced(11, FontWeight::bold)};
    const Rect rects[] = {{{4, 7.5}, {98, 16}}, {{0.5, 2.25}, {70.3, 13.1}}};
    // The count runs on for the whole process, so only the difference from here belongs to this
    // test.
    const std::size_t before = QtPainter::glyphFormLineCount();
    // Font and rect repeat together every six rounds, and the kind of text every two, so each font
    // and rect pair keeps one kind: round 0 and round 6 both give a time in the first font and
    // first rect. Centring, every fifth round, falls on all the pairs in turn.
    for (int round = 0; round < 400; ++round) {
        std::string text;
        if (round % 2 == 0) {
            char time[32];
            // The fields are zero-padded, as in "05:09:07.042", so a time is 12 characters long
            // and fits the buffer with its terminator.
            std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", pick(0, 23), pick(0, 59), pick(0, 59),
                          pick(0, 999));
            text = time;
        } else {
            // Indexes 0 to 11 cover the ten digits, the colon and the point, and stop short of the
            // terminator. The result need not look like a time: "::3." is possible.
            static const char characters[] = "0123456789:.";
            for (int i = pick(1, 12); i > 0; --i) text += characters[pick(0, 11)];
        }
        const Font& font = fonts[round % 3];
        const Rect& rect = rects[(round / 3) % 2];
        TextOptions options;
        options.alignment = round % 5 == 0 ? TextAlignment::center : TextAlignment::left;
        options.verticallyCentered = true;
        options.truncation = Truncation::tail;
        QImage kept(110, 30, QImage::Format_ARGB32_Premultiplied);
        kept.fill(Qt::black);
        {
            QPainter qp(&kept);
            QtPainter(qp).drawText(text, rect, font, Color::rgb(0.8, 0.9, 1), options);
        }
        QImage own(110, 30, QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::black);
        {
            QPainter qp(&own);
            // No Antialiasing hint is set here: it governs the edges of shapes, while text
            // smoothing is a separate hint that QPainter has on by default.
            qp.setFont(Fonts::qfont(font));
            qp.setPen(toQColor(Color::rgb(0.8, 0.9, 1)));
            const QString whole = QString::fromUtf8(text.c_str());
            qp.drawText(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height),
                        (options.alignment == TextAlignment::center ? Qt::AlignHCenter : Qt::AlignLeft) |
                            Qt::AlignVCenter | Qt::TextSingleLine,
                        QFontMetricsF(Fonts::qfont(font)).elidedText(whole, Qt::ElideRight, rect.size.width));
        }
        // Stops at the first mismatch, unlike the test above, which reports every differing
        // combination.
        ASSERT_EQ(kept, own) << text << " at size " << font.size;
    }
    // Most of them came from a kept form.
    EXPECT_GT(QtPainter::glyphFormLineCount() - before, 200u);
}

// A table draws row after row on one painter, its fonts in turn and the same
// font again and again: each text still comes out as in a painter given its
// font anew.
TEST(QtPainter, TextsInTurnOnOnePainterPaintAsEachGivenItsFontAnew) {
    // Paired with the texts by index. The same font comes twice running, then others follow, and
    // it returns at the end, so both skipping a font change and missing one would show.
    const Font fonts[] = {Font::monospaced(13), Font::monospaced(13),
                          Font::system(13),     Font::system(13, FontWeight::semibold),
                          Font::monospaced(12), Font::monospaced(13)};
    const std::string texts[] = {"12:00:01.250", "12:00:01.251", "Midi Through Port-0",
                                 "Note On",      "90 3C 64",     "12:00:01.252"};
    QImage kept(240, 16 * 6, QImage::Format_ARGB32_Premultiplied), own = kept;
    kept.fill(Qt::black);
    own.fill(Qt::black);
    {
        QPainter qp(&kept);
        for (int i = 0; i < 6; ++i) {
            TextOptions options;
            options.verticallyCentered = true;
            options.truncation = Truncation::tail;
            // A new QtPainter is made for each text, so only the QPainter underneath carries state
            // from row to row. The reference does not elide, so each text has to fit the 200 width
            // or the images would differ.
            QtPainter(qp).drawText(texts[i], {{4, 16.0 * i}, {200, 16}}, fonts[i], Color::rgb(0.8, 0.9, 1), options);
        }
    }
    {
        QPainter qp(&own);
        qp.setPen(toQColor(Color::rgb(0.8, 0.9, 1)));
        for (int i = 0; i < 6; ++i) {
            qp.setFont(Fonts::qfont(fonts[i]));
            qp.drawText(QRectF(4, 16.0 * i, 200, 16), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        QString::fromStdString(texts[i]));
        }
    }
    EXPECT_EQ(kept, own);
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
    // The shapes range from a plain rectangle with radius 0 to a sliver 0.8 wide, which runs from
    // 66.7 to 67.5 and so touches two pixel columns. The colours include both translucent and
    // opaque ones.
    const Case cases[] = {
        {{{2, 0.5}, {61.3, 19.2}}, 5, Color::rgb(0.9, 0.3, 0.2, 0.12)},
        {{{4, 7.6015625}, {90, 22}}, 5, Color::rgb(0.2, 0.8, 0.4, 0.15)},
        {{{66.25, 8}, {56, 8}}, 4, Color::white(0.25)},
        {{{66.7, 8}, {0.8, 8}}, 4, Color::rgb(0.3, 0.5, 1, 0.75)},
        {{{10.33, 3.71}, {33.3, 17.9}}, 9, Color::rgb(1, 1, 0, 1)},
        {{{0, 0}, {40, 12}}, 0, Color::rgb(0.5, 0.1, 0.9, 0.6)},
    };
    // Both copies of a shape must stay inside the 200 by 80 image to be compared whole. The
    // tightest is the 56 wide bar: 66.25 + 56 + 17.125 + 60 = 199.375.
    const Point offsets[] = {{0, 0}, {3, 24}, {0.5, 0.25}, {17.125, 33.3}};
    QImage background(200, 80, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x)
            background.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y) % 256));
    // The first pass blends over opaque, varied pixels, the second over fully clear ones, where
    // the resulting alpha has to match too.
    for (const bool translucent : {false, true}) {
        QImage target = background;
        if (translucent) target.fill(Qt::transparent);
        for (const auto& c : cases)
            for (const auto& at : offsets) {
                // Each case starts from its own copy of the target, so fills do not pile up from
                // one case to the next.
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
                    // Built from the same Path and converted by QtPainter's own function, so the
                    // two images differ only in how the shape is filled.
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
