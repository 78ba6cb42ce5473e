/*
 * Checks the symbol glyphs and the fonts by what they put on real images and by measured widths.
 * The symbol tests render through QtPainter into pixmaps or images and read alpha values back, so
 * they cover the glyph table and the drawing together. One test draws all the listed names on a
 * sheet and saves it as a picture. The font test pins family names, pixel sizes and width
 * relations that layouts can rely on.
 */
#include "platform/ui/Symbols.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::ui {
namespace {

// The symbol names the views use.
const char* const usedNames[] = {
    "arrow.counterclockwise",
    "arrow.down.circle",
    "arrow.down.circle.fill",
    "arrow.right.to.line",
    "arrow.up.circle",
    "cable.connector",
    "chart.bar.fill",
    "checkmark.circle.fill",
    "chevron.down",
    "chevron.left",
    "chevron.right",
    "circle",
    "circle.grid.3x3.fill",
    "clock",
    "curlybraces",
    "dial.medium",
    "doc.fill",
    "doc.on.doc",
    "dot.radiowaves.left.and.right",
    "dot.radiowaves.right",
    "exclamationmark.triangle",
    "folder.fill",
    "forward.fill",
    "gearshape.fill",
    "hand.point.up.left",
    "line.3.horizontal",
    "list.number",
    "magnifyingglass",
    "menubar.dock.rectangle",
    "menubar.rectangle",
    "metronome",
    "music.mic",
    "music.note.list",
    "music.quarternote.3",
    "paintpalette.fill",
    "photo.fill",
    "photo.on.rectangle.angled",
    "pianokeys",
    "play.circle.fill",
    "play.fill",
    "plus",
    "point.3.connected.trianglepath.dotted",
    "rectangle.3.group",
    "rectangle.3.group.fill",
    "rectangle.stack",
    "slider.horizontal.3",
    "slider.vertical.3",
    "square.and.arrow.down",
    "stop.fill",
    "tablecells",
    "trash",
    "tuningfork",
    "waveform",
    "waveform.path.ecg",
    "wrench.and.screwdriver",
    "xmark",
    "xmark.circle.fill",
};

// Counts pixels that are more than half opaque, each comparison adding 0 or 1. Colour is ignored,
// and faint antialiased edges do not count.
int inkedPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 128;
    }
    return n;
}

// Bounds the ink from both sides: a glyph that draws nothing fails the lower limit, one that
// floods its box the upper. An unknown name is tried through all three entry points.
TEST(Symbols, EveryUsedNameHasAGlyphThatInksAndUnknownNamesDoNot) {
    for (const char* name : usedNames) {
        // ASSERT ends the test at the first missing name, as its picture would be of no use; the
        // ink checks below use EXPECT and go on to the next name.
        ASSERT_TRUE(Symbols::isAvailable(name)) << name;
        const QImage img = QtPainter::symbolPixmap(name, 24, Color::white()).toImage();
        const int ink = inkedPixels(img);
        // Something, but not a filled square.
        EXPECT_GT(ink, 20) << name;
        // Evaluated left to right in integers: 576 * 3 / 4 = 432. Written as 3 / 4 * 576 it would
        // be 0.
        EXPECT_LT(ink, 24 * 24 * 3 / 4) << name;
    }
    EXPECT_FALSE(Symbols::isAvailable("no.such.symbol"));
    EXPECT_TRUE(QtPainter::symbolPixmap("no.such.symbol", 24, Color::white()).isNull());
    // The painter is declared after the image and so is destroyed before it, as QPainter needs its
    // device to outlive it.
    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    EXPECT_FALSE(QtPainter::paintSymbol(p, "no.such.symbol", QRectF(0, 0, 24, 24), Qt::white));
}

TEST(Symbols, CutOutsKnockHolesAndLaterFeaturesCanAddGlyphs) {
    // The cross of xmark.circle.fill is a hole: the centre shows through.
    const QImage img = QtPainter::symbolPixmap("xmark.circle.fill", 48, Color::white()).toImage();
    // At 48 pixels one grid unit is 2 pixels, so (24, 24) is the grid's centre, in the cross, and
    // (24, 8) is (12, 4), in the disc above it. The limits 40 and 200 leave room for antialiasing.
    EXPECT_LT(qAlpha(img.pixel(24, 24)), 40);
    EXPECT_GT(qAlpha(img.pixel(24, 8)), 200);

    SymbolGlyph square;
    square.parts.push_back({SymbolGlyph::Part::Kind::fill, Path::rect({{4, 4}, {16, 16}}), 0});
    // Nothing takes the glyph out again, so the name stays known to tests that run later in the
    // same process.
    Symbols::add("test.square", square);
    EXPECT_TRUE(Symbols::isAvailable("test.square"));
    // The square grid takes the shorter side, 20, and is centred along the longer one: (40 - 20) /
    // 2 = 10.
    EXPECT_EQ(Symbols::fitted({{0, 0}, {40, 20}}), (Rect{{10, 0}, {20, 20}}));
}

TEST(Symbols, GlyphSheetIsGrabbed) {
    const int cell = 56, columns = 8;
    const int count = static_cast<int>(std::size(usedNames));
    // Rounds up so that a partly filled last row gets its space: 57 names give (57 + 7) / 8 = 8
    // rows.
    const int rows = (count + columns - 1) / columns;
    QImage sheet(columns * cell * 2, rows * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(toQColor(Theme::windowBackground()));
    QPainter p(&sheet);
    QtPainter painter(p);
    for (int i = 0; i < count; ++i) {
        // Cells are twice as wide as high, to fit the names. Both divisions are on integers: index
        // 9 is column 1, row 1, at (112, 56).
        const double x = (i % columns) * cell * 2, y = (i / columns) * cell;
        painter.drawSymbol(usedNames[i], {{x + cell - 14, y + 6}, {28, 28}}, Theme::label());
        painter.drawText(usedNames[i], {{x + 2, y + 38}, {cell * 2.0 - 4, 14}}, Font::system(9),
                         Theme::secondaryLabel(), {TextAlignment::center, Truncation::middle});
    }
    // Painting has to be finished before the image is saved. The only thing asserted is that the
    // file could be written; the look of the glyphs is not judged here.
    p.end();
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    EXPECT_TRUE(sheet.save(QString(QUORVANE_TEST_ARTIFACTS) + "/symbol-glyphs.png"));
}

TEST(Fonts, DejaVuFamiliesWithStableMetrics) {
    EXPECT_TRUE(Fonts::qfont(Font::system(13)).family().startsWith("DejaVu Sans"));
    EXPECT_EQ(Fonts::qfont(Font::monospaced(11)).family(), "DejaVu Sans Mono");
    EXPECT_EQ(Fonts::qfont(Font::system(13)).pixelSize(), 13);
    // Equal widths for the narrowest and widest letters show a fixed pitch; the next line expects
    // the opposite of the system font.
    EXPECT_EQ(Fonts::textWidth("iiii", Font::monospaced(11)), Fonts::textWidth("MMMM", Font::monospaced(11)));
    EXPECT_LT(Fonts::textWidth("iiii", Font::system(11)), Fonts::textWidth("MMMM", Font::system(11)));
    EXPECT_GT(Fonts::textWidth("Bold", Font::system(13, FontWeight::bold)), Fonts::textWidth("Bold", Font::system(13)));
    const std::string cut = Fonts::truncated("A rather long device name", Font::system(13), 80, Truncation::tail);
    EXPECT_LE(Fonts::textWidth(cut, Font::system(13)), 80);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes and not the last
    // character.
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    EXPECT_EQ(Font::style(TextStyle::headline), Font::system(13, FontWeight::bold));
}

}  // namespace
}  // namespace qv::ui
