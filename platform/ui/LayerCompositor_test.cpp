#include "platform/ui/LayerCompositor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/PixelBlend.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"

namespace qv::ui {
namespace {

constexpr Size viewSize{240, 160};

QString artifact(const char* name) {
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    return QString(QUORVANE_TEST_ARTIFACTS) + "/" + name;
}

// The tree painted the plain way, every primitive straight into the image.
QImage renderedDirectly(const Layer& root, bool flipped, double dpr = 1) {
    QImage image(static_cast<int>(viewSize.width * dpr), static_cast<int>(viewSize.height * dpr),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter qp(&image);
    qp.scale(dpr, dpr);
    if (flipped) {
        qp.translate(0, viewSize.height);
        qp.scale(1, -1);
    }
    QtPainter painter(qp);
    root.render(painter, flipped);
    return image;
}

// The largest difference of one colour channel between two images (rounding
// of kept images may differ by a unit or two; a wrong pixel by far more).
int largestDifference(const QImage& a, const QImage& b, int allowed = 2) {
    if (a.size() != b.size()) return 256;
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x])), std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))});
            if (d > worst) worst = d, wx = x, wy = y;
        }
    }
    if (worst > allowed) ADD_FAILURE() << "pixels differ by " << worst << " at " << wx << ", " << wy;
    return worst;
}

struct Sample {
    std::shared_ptr<Layer> root = Layer::make();
    std::shared_ptr<Layer> card = Layer::make();
    std::shared_ptr<TextLayer> title = TextLayer::make();
    std::shared_ptr<Layer> badge = Layer::make();
    std::shared_ptr<ShapeLayer> wire = ShapeLayer::make();
    std::shared_ptr<Layer> clipped = Layer::make();

    Sample() {
        root->setFrame({{0, 0}, viewSize});
        root->setBackgroundColor(Color::rgb(0.12, 0.12, 0.14));
        card->setFrame({{16, 12}, {120, 80}});
        card->setBackgroundColor(Color::rgb(0.25, 0.25, 0.3));
        card->setCornerRadius(10);
        card->setBorderWidth(2);
        card->setBorderColor(Color::white(0.4));
        card->setOpacity(0.8);
        root->addSublayer(card);
        title->setFrame({{8, 6}, {70, 16}});
        title->setString("A rather long title");
        title->setFont(Font::system(12, FontWeight::semibold));
        title->setTruncation(Truncation::tail);
        title->setBackgroundColor(Color::rgb(0.5, 0.1, 0.1, 0.7));
        card->addSublayer(title);
        badge->setFrame({{96, 50}, {40, 40}});
        badge->setBackgroundColor(Color::rgb(0.1, 0.6, 0.9));
        badge->setCornerRadius(20);
        badge->setOpacity(0.6);
        card->addSublayer(badge);
        auto hidden = Layer::make();
        hidden->setFrame({{0, 0}, {50, 50}});
        hidden->setBackgroundColor(Color::rgb(1, 0, 0));
        hidden->setHidden(true);
        card->addSublayer(hidden);
        wire->setFrame({{0, 0}, viewSize});
        wire->setPath(Path().moveTo({136, 40}).curveTo({180, 40}, {150, 130}, {220, 130}));
        wire->setFillColor(Color::clear());
        wire->setStrokeColor(Color::rgb(0.2, 0.9, 0.3, 0.8));
        wire->setLineWidth(3);
        wire->setLineCap(LineCap::round);
        root->addSublayer(wire);
        clipped->setFrame({{150, 20}, {70, 50}});
        clipped->setBackgroundColor(Color::rgb(0.9, 0.8, 0.2));
        clipped->setCornerRadius(6);
        clipped->setMasksToBounds(true);
        clipped->setTransform(AffineTransform::rotation(0.2));
        auto inside = TextLayer::make();
        inside->setFrame({{-10, 10}, {120, 30}});
        inside->setString("Clipped text");
        inside->setForegroundColor(Color::black());
        clipped->addSublayer(inside);
        root->addSublayer(clipped);
    }
};

// A layer as large as the view, filled with `background`.
std::shared_ptr<Layer> viewRoot(Color background) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(background);
    return root;
}

bool drew(const LayerCompositor& c, const Layer& l) {
    const auto& d = c.lastStats().drawnLayers;
    return std::find(d.begin(), d.end(), &l) != d.end();
}

TEST(LayerCompositor, KeptImagesPaintWhatThePlainRenderPaints) {
    for (double dpr : {1.0, 2.0}) {
        for (bool flipped : {false, true}) {
            Sample s;
            const QImage expected = renderedDirectly(*s.root, flipped, dpr);
            LayerCompositor c;
            c.update(*s.root, viewSize, dpr, flipped);
            EXPECT_LE(largestDifference(c.image(), expected), 2)
                << "first frame, dpr " << dpr << " flipped " << flipped;
            // The second full frame comes from kept images.
            c.invalidate();
            c.update(*s.root, viewSize, dpr, flipped);
            EXPECT_GT(c.lastStats().imagesMade, 0);
            c.invalidate();
            c.update(*s.root, viewSize, dpr, flipped);
            EXPECT_EQ(c.lastStats().imagesMade, 0);
            EXPECT_EQ(c.lastStats().groupsMade, 0);
            EXPECT_EQ(c.lastStats().groupsCopied, 1);  // the card with its sublayers
            EXPECT_GE(c.lastStats().imagesCopied, 1);  // the wire
            EXPECT_LE(largestDifference(c.image(), expected), 2)
                << "kept images, dpr " << dpr << " flipped " << flipped;
            if (dpr == 1 && flipped) c.image().save(artifact("LayerCompositor-flipped.png"));

            // Changes repaint only their pixels, and the result is the plain
            // render of the changed tree.
            s.card->setPosition({s.card->position().x + 7, s.card->position().y + 3});
            s.badge->setOpacity(0.3);
            s.title->setString("Short");
            s.wire->setStrokeColor(Color::rgb(0.9, 0.3, 0.2));
            c.update(*s.root, viewSize, dpr, flipped);
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, flipped, dpr)), 2)
                << "after changes, dpr " << dpr << " flipped " << flipped;
        }
    }
}

TEST(LayerCompositor, EachContentPropertyDrawsTheLayerAgainAndMovingDoesNot) {
    struct Case {
        const char* what;
        std::function<void(Sample&)> change;
        bool redraws;
    };
    const Case cases[] = {
        {"background", [](Sample& s) { s.title->setBackgroundColor(Color::rgb(0, 0, 1)); }, true},
        {"border width", [](Sample& s) { s.title->setBorderWidth(1); }, true},
        {"corner radius", [](Sample& s) { s.title->setCornerRadius(3); }, true},
        {"size",
         [](Sample& s) {
             s.title->setBounds({{0, 0}, {60, 16}});
         },
         true},
        {"string", [](Sample& s) { s.title->setString("Other"); }, true},
        {"font", [](Sample& s) { s.title->setFont(Font::system(10)); }, true},
        {"text colour", [](Sample& s) { s.title->setForegroundColor(Color::rgb(1, 1, 0)); }, true},
        {"alignment", [](Sample& s) { s.title->setAlignment(TextAlignment::right); }, true},
        {"symbol",
         [](Sample& s) {
             s.title->setSymbolContents(Layer::SymbolContents{"plus", Color::white()});
         },
         true},
        {"needs display", [](Sample& s) { s.title->setNeedsDisplay(); }, true},
        {"opacity", [](Sample& s) { s.title->setOpacity(0.5); }, true},
        {"position",
         [](Sample& s) {
             s.title->setPosition({s.title->position().x + 5, s.title->position().y});
         },
         false},
        {"frame origin",
         [](Sample& s) {
             s.title->setFrame({{2, 30}, s.title->bounds().size});
         },
         false},
        {"superlayer moved",
         [](Sample& s) {
             s.card->setPosition({100, 80});
         },
         false},
        {"z position", [](Sample& s) { s.title->setZPosition(5); }, false},
    };
    for (const Case& k : cases) {
        Sample s;
        LayerCompositor c;
        c.update(*s.root, viewSize, 1, false);
        c.invalidate();
        c.update(*s.root, viewSize, 1, false);  // keeps images of what drew twice
        k.change(s);
        c.update(*s.root, viewSize, 1, false);
        EXPECT_EQ(drew(c, *s.title), k.redraws) << k.what;
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2) << k.what;
    }
}

TEST(LayerCompositor, ShapeLayerPropertiesDrawItAgain) {
    const std::function<void(ShapeLayer&)> changes[] = {
        [](ShapeLayer& w) {
            w.setPath(Path().moveTo({10, 10}).lineTo({100, 100}));
        },
        [](ShapeLayer& w) { w.setFillColor(Color::rgb(1, 0, 0, 0.2)); },
        [](ShapeLayer& w) { w.setLineWidth(5); },
        [](ShapeLayer& w) {
            w.setLineDashPattern({4, 2});
        },
        [](ShapeLayer& w) { w.setLineCap(LineCap::square); },
    };
    for (const auto& change : changes) {
        Sample s;
        LayerCompositor c;
        c.update(*s.root, viewSize, 1, false);
        c.update(*s.root, viewSize, 1, false);
        EXPECT_FALSE(drew(c, *s.wire));  // nothing changed, nothing drawn
        EXPECT_TRUE(c.update(*s.root, viewSize, 1, false).isEmpty());
        change(*s.wire);
        c.update(*s.root, viewSize, 1, false);
        EXPECT_TRUE(drew(c, *s.wire));
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2);
    }
}

TEST(LayerCompositor, AChangeRepaintsTheOldAndNewPlaceOnly) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::black());
    auto a = Layer::make();
    a->setFrame({{10, 10}, {20, 20}});
    a->setBackgroundColor(Color::white());
    a->setCornerRadius(4);
    root->addSublayer(a);
    auto far = Layer::make();
    far->setFrame({{200, 120}, {20, 20}});
    far->setBackgroundColor(Color::white());
    far->setCornerRadius(4);
    root->addSublayer(far);
    LayerCompositor c;
    c.update(*root, viewSize, 1, false);

    a->setPosition({a->position().x + 30, a->position().y});
    const QRegion damage = c.update(*root, viewSize, 1, false);
    EXPECT_TRUE(damage.contains(QRect(10, 10, 20, 20)));
    EXPECT_TRUE(damage.contains(QRect(40, 10, 20, 20)));
    EXPECT_LE(damage.boundingRect().width(), 52 + 2);
    EXPECT_FALSE(drew(c, *far));

    // Hiding repaints its place and drops what was kept of it.
    c.invalidate();
    c.update(*root, viewSize, 1, false);
    c.invalidate();
    c.update(*root, viewSize, 1, false);
    const std::size_t kept = c.lastStats().cacheImages;
    ASSERT_GE(kept, 2u);
    far->setHidden(true);
    EXPECT_TRUE(c.update(*root, viewSize, 1, false).contains(QRect(200, 120, 20, 20)));
    EXPECT_EQ(c.lastStats().cacheImages, kept - 1);
    EXPECT_EQ(c.image().pixelColor(210, 130), QColor(0, 0, 0));
    // Removing does the same.
    a->removeFromSuperlayer();
    EXPECT_TRUE(c.update(*root, viewSize, 1, false).contains(QRect(40, 10, 20, 20)));
    EXPECT_EQ(c.lastStats().cacheImages, 0u);
    EXPECT_EQ(c.image().pixelColor(50, 20), QColor(0, 0, 0));
}

// A dot spawning or expiring in front of a card (wires' particles are painted
// before the nodes) repaints the dot's place only; a card that changes places
// with one it overlaps still repaints where they meet.
TEST(LayerCompositor, ALayerThatComesOrGoesRepaintsItsPlaceAndALayerThatMovesInOrderRepaintsItsOwn) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::black());
    const auto square = [&](Rect frame, Color color) {
        auto l = Layer::make();
        l->setFrame(frame);
        l->setBackgroundColor(color);
        l->setCornerRadius(2);
        return l;
    };
    auto card = square({{100, 50}, {80, 40}}, Color::white());
    auto other = square({{160, 70}, {40, 40}}, Color::rgb(1, 0, 0));
    root->addSublayer(card);
    root->addSublayer(other);
    LayerCompositor c;
    c.update(*root, viewSize, 1, false);
    const QRect cardArea(100, 50, 80, 40);

    auto dot = square({{10, 10}, {4, 4}}, Color::white());
    root->insertSublayer(dot, 0);
    QRegion damage = c.update(*root, viewSize, 1, false);
    EXPECT_TRUE(damage.contains(QRect(10, 10, 4, 4)));
    EXPECT_FALSE(damage.intersects(cardArea));
    EXPECT_FALSE(drew(c, *card));
    dot->removeFromSuperlayer();
    damage = c.update(*root, viewSize, 1, false);
    EXPECT_TRUE(damage.contains(QRect(10, 10, 4, 4)));
    EXPECT_FALSE(damage.intersects(cardArea));
    EXPECT_EQ(c.image().pixelColor(12, 12), QColor(0, 0, 0));

    // The card goes above the other one: their overlap shows it.
    card->removeFromSuperlayer();
    root->addSublayer(card);
    damage = c.update(*root, viewSize, 1, false);
    EXPECT_TRUE(damage.contains(QRect(160, 70, 20, 20)));
    EXPECT_EQ(c.image().pixelColor(170, 80), QColor(255, 255, 255));
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
}
// Wires' dots run under the nodes' cards: one that moves, comes or goes
// where an unchanged opaque card hides it changes no pixel and repaints
// nothing; where it shows (past the card, in a rounded corner, under a
// translucent card, above the card) it repaints as before.
TEST(LayerCompositor, AChangeUnderAnUnchangedOpaqueCardRepaintsNothing) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::black());
    auto dots = Layer::make();
    dots->setFrame({{0, 0}, viewSize});
    auto nodes = Layer::make();
    nodes->setFrame({{0, 0}, viewSize});
    root->addSublayer(dots);
    root->addSublayer(nodes);
    auto card = Layer::make();
    card->setFrame({{40, 30}, {120, 80}});
    card->setBackgroundColor(Color::rgb(0.2, 0.2, 0.2));
    card->setCornerRadius(8);
    card->setBorderColor(Color::rgb(0.5, 0.5, 0.5, 0.3));
    card->setBorderWidth(0.5);
    card->setMasksToBounds(true);
    nodes->addSublayer(card);
    auto dot = Layer::make();
    dot->setFrame({{60, 50}, {6, 6}});
    dot->setBackgroundColor(Color::rgb(0, 1, 0));
    dot->setCornerRadius(3);
    dots->addSublayer(dot);
    LayerCompositor c;
    c.update(*root, viewSize, 1, false);
    const auto moveTo = [&](double x, double y) {
        dot->setPosition({x + 3, y + 3});
        return c.update(*root, viewSize, 1, false);
    };

    EXPECT_TRUE(moveTo(90, 60).isEmpty());
    EXPECT_TRUE(moveTo(100.5, 70.25).isEmpty()) << "off the pixel grid";
    dot->setOpacity(0.5);
    EXPECT_TRUE(c.update(*root, viewSize, 1, false).isEmpty());
    dot->removeFromSuperlayer();
    EXPECT_TRUE(c.update(*root, viewSize, 1, false).isEmpty());
    dots->addSublayer(dot);
    EXPECT_TRUE(c.update(*root, viewSize, 1, false).isEmpty());
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);

    struct Case {
        const char* name;
        double x, y;
    };
    for (const Case& at : {Case{"past the card", 10, 10}, Case{"across its edge", 37, 60},
                           Case{"in its rounded corner", 41, 31}, Case{"back under it", 90, 60}}) {
        EXPECT_FALSE(moveTo(at.x, at.y).isEmpty()) << at.name;
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << at.name;
    }
    // Under a card that is not opaque the dot shows through.
    card->setBackgroundColor(Color::rgb(0.2, 0.2, 0.2, 0.9));
    c.update(*root, viewSize, 1, false);
    EXPECT_FALSE(moveTo(100, 60).isEmpty());
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
    card->setBackgroundColor(Color::rgb(0.2, 0.2, 0.2));
    c.update(*root, viewSize, 1, false);
    // Above the card it shows wherever it goes, and its old place shows the card again.
    dot->removeFromSuperlayer();
    nodes->addSublayer(dot);
    EXPECT_FALSE(c.update(*root, viewSize, 1, false).isEmpty());
    EXPECT_FALSE(moveTo(110, 70).isEmpty());
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
    // Moved under it again, its old place above the card is repainted.
    dot->removeFromSuperlayer();
    dots->addSublayer(dot);
    EXPECT_TRUE(c.update(*root, viewSize, 1, false).contains(QRect(110, 70, 6, 6)));
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);

    // The same with y up, on a high-density screen, and zoomed as a canvas is.
    nodes->setTransform({1.5, 0, 0, 1.5, -20, -10});
    dots->setTransform({1.5, 0, 0, 1.5, -20, -10});
    LayerCompositor hi;
    hi.update(*root, viewSize, 2, true);
    dot->setPosition({93, 63});
    EXPECT_TRUE(hi.update(*root, viewSize, 2, true).isEmpty());
    dot->setPosition({170, 60});
    EXPECT_FALSE(hi.update(*root, viewSize, 2, true).isEmpty());
    EXPECT_LE(largestDifference(hi.image(), renderedDirectly(*root, true, 2)), 2);
}

// A wire's dot fades as it arrives: a fill alone keeps its image through the
// fade, copied at each opacity, and looks as the plain render has it.
TEST(LayerCompositor, AFadingFillKeepsItsImage) {
    // A small fill is kept as an image from its first frame, and copied at
    // each step of a fade by its opacity or by its colour's alpha (a released
    // chip's glow), cut by its card's rounded corner or not.
    for (bool byColour : {false, true}) {
        for (bool inCard : {false, true}) {
            auto root = Layer::make();
            root->setFrame({{0, 0}, viewSize});
            root->setBackgroundColor(Color::black());
            auto card = Layer::make();
            card->setFrame({{30, 20}, {68, 32}});
            card->setBackgroundColor(Color::white(0.1));
            card->setCornerRadius(inCard ? 4 : 0);
            card->setMasksToBounds(inCard);
            root->addSublayer(card);
            auto dot = Layer::make();
            dot->setFrame(inCard ? Rect{{0, 0}, {3, 32}} : Rect{{10, 10}, {6, 6}});
            dot->setCornerRadius(inCard ? 0 : 3);
            const Color colour = Color::rgb(0.4, 0.9, 0.5);
            dot->setBackgroundColor(colour);
            card->addSublayer(dot);
            const std::string what = std::string(byColour ? "colour" : "opacity") + (inCard ? " in a card" : "");
            LayerCompositor c;
            c.update(*root, viewSize, 1, false);
            EXPECT_TRUE(drew(c, *dot)) << what;
            EXPECT_GE(c.lastStats().imagesMade, 1) << what;
            for (double f = 0.9; f > 0.05; f -= 0.2) {
                if (byColour) {
                    dot->setBackgroundColor(colour.withAlpha(f * 0.8));
                } else {
                    dot->setOpacity(f);
                }
                c.update(*root, viewSize, 1, false);
                EXPECT_FALSE(drew(c, *dot)) << what << " " << f;
                // The corner's edge pixels are rounded twice through the cut image.
                const int allowed = inCard ? 3 : 2;
                EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false), allowed), allowed)
                    << what << " " << f;
            }
        }
    }
}

class SnappingDot : public Layer {
public:
    bool drawsAsPlainLayer() const override { return true; }
    bool snapsToDevicePixels() const override { return true; }
};

// A dot that travels by fractions of a pixel is painted on whole pixels: its
// kept image is copied at each step, where a plain dot on the rounded place
// would be.
TEST(LayerCompositor, ALayerThatSnapsToPixelsIsCopiedWhereverItMoves) {
    const auto scene = [](std::shared_ptr<Layer> dot) {
        auto root = Layer::make();
        root->setFrame({{0, 0}, viewSize});
        root->setBackgroundColor(Color::black());
        dot->setCornerRadius(3);
        dot->setBackgroundColor(Color::rgb(0.4, 0.9, 0.5));
        root->addSublayer(dot);
        return root;
    };
    auto dot = std::make_shared<SnappingDot>();
    dot->setFrame({{40, 30}, {6, 6}});
    auto root = scene(dot);
    LayerCompositor c;
    c.update(*root, viewSize, 2, false);
    c.invalidate();
    c.update(*root, viewSize, 2, false);
    for (double x = 40.3; x < 44; x += 0.6) {
        dot->setPosition({x + 3, 33.1});
        c.update(*root, viewSize, 2, false);
        EXPECT_FALSE(drew(c, *dot)) << x;
        EXPECT_EQ(c.lastStats().imagesCopied, 1) << x;
        auto plain = Layer::make();
        plain->setFrame({{std::round(x * 2) / 2, std::round(30.1 * 2) / 2}, {6, 6}});
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*scene(plain), false, 2)), 2) << x;
    }
}

// A view's own layer class: the kit cannot tell which of its changes alter
// what it draws.
class SwatchLayer : public Layer {
public:
    static std::shared_ptr<SwatchLayer> make() { return std::shared_ptr<SwatchLayer>(new SwatchLayer()); }
    void setSwatch(Color c) {
        swatch_ = c;
        changed();
    }
    mutable int draws = 0;

protected:
    void draw(Painter& painter, bool) const override {
        ++draws;
        // Past its bounds on purpose: such content has no known box.
        painter.fillRect({{-10, -10}, {40, 40}}, swatch_);
    }

private:
    Color swatch_ = Color::rgb(1, 0, 0);
};

TEST(LayerCompositor, LayersItCannotSeeIntoAreDrawnAgainOnAnyChange) {
    Sample s;
    auto swatch = SwatchLayer::make();
    swatch->setFrame({{200, 110}, {20, 20}});
    s.root->addSublayer(swatch);
    int outside = 0;
    auto custom = Layer::make();
    custom->setFrame({{180, 90}, {10, 10}});
    custom->setDrawFunction([&](Painter& p, const Layer&) {
        ++outside;
        p.fillRect({{0, 0}, {10, 10}}, Color::rgb(0, 0, 1));
    });
    s.root->addSublayer(custom);
    LayerCompositor c;
    c.update(*s.root, viewSize, 1, false);
    c.update(*s.root, viewSize, 1, false);
    EXPECT_EQ(swatch->draws, 1);  // nothing changed: nothing drawn
    swatch->setSwatch(Color::rgb(0, 1, 0));
    c.update(*s.root, viewSize, 1, false);
    EXPECT_EQ(swatch->draws, 2);
    EXPECT_EQ(c.image().pixelColor(195, 105), QColor(0, 255, 0));
    EXPECT_EQ(outside, 2);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2);
}

// A roll-like layer: it draws only what it was given, inside its bounds.
class StripesLayer : public Layer {
public:
    static std::shared_ptr<StripesLayer> make() { return std::shared_ptr<StripesLayer>(new StripesLayer()); }
    bool drawsRetainedContent() const override { return true; }
    void light(int column) {
        lit_ = column;
        setNeedsDisplay();
    }
    mutable int draws = 0;

protected:
    void draw(Painter& painter, bool) const override {
        ++draws;
        for (int k = 0; k < 10; ++k)
            painter.fillRect({{k * 10.0 + 1, 0}, {8, 40}}, k == lit_ ? Color::white() : Color::rgb(0.2, 0.2, 0.6));
    }

private:
    int lit_ = -1;
};

TEST(LayerCompositor, RetainedLayersRepaintTheirBoxOnlyWhenTheyChange) {
    Sample s;
    auto stripes = StripesLayer::make();
    stripes->setFrame({{130, 116}, {100, 40}});
    s.root->addSublayer(stripes);
    LayerCompositor c;
    c.update(*s.root, viewSize, 1, false);
    // Changes elsewhere leave it alone: its box is known.
    s.badge->setOpacity(0.3);
    c.update(*s.root, viewSize, 1, false);
    EXPECT_FALSE(drew(c, *stripes));
    EXPECT_EQ(stripes->draws, 1);
    // Its own change repaints its box, nothing far from it.
    stripes->light(3);
    const QRegion damage = c.update(*s.root, viewSize, 1, false);
    EXPECT_TRUE(damage.contains(QRect(130, 116, 100, 40)));
    EXPECT_LE(damage.boundingRect().width(), 102);
    EXPECT_FALSE(drew(c, *s.title));
    EXPECT_EQ(c.image().pixelColor(165, 136), QColor(255, 255, 255));
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2);
    // Moved unchanged, it is drawn once more into a kept image, then copied.
    stripes->setPosition({stripes->position().x, stripes->position().y - 2});
    c.update(*s.root, viewSize, 1, false);
    const int kept = stripes->draws;
    stripes->setPosition({stripes->position().x, stripes->position().y - 2});
    c.update(*s.root, viewSize, 1, false);
    EXPECT_EQ(stripes->draws, kept);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2);
    // Nothing changed: nothing is walked or drawn.
    const int drawn = stripes->draws;  // the plain render drew it too
    EXPECT_TRUE(c.update(*s.root, viewSize, 1, false).isEmpty());
    EXPECT_TRUE(c.lastStats().drawnLayers.empty());
    EXPECT_EQ(stripes->draws, drawn);
}

TEST(LayerCompositor, KeptImagesStayUnderTheLimit) {
    Sample s;
    LayerCompositor c;
    c.update(*s.root, viewSize, 1, false);
    c.invalidate();
    c.update(*s.root, viewSize, 1, false);
    ASSERT_GT(c.lastStats().cacheBytes, 0u);
    const std::size_t limit = c.lastStats().cacheBytes / 2;
    c.setCacheLimit(limit);
    c.invalidate();
    c.update(*s.root, viewSize, 1, false);
    EXPECT_LE(c.lastStats().cacheBytes, limit);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2);
}

// A card that clips to its rounded corners, with a header band across them:
// the band's kept image holds the cut of the corners.
struct ClippedCard {
    std::shared_ptr<Layer> root = Layer::make();
    std::shared_ptr<Layer> card = Layer::make();
    std::shared_ptr<Layer> header = Layer::make();
    std::shared_ptr<TextLayer> label = TextLayer::make();
    std::shared_ptr<Layer> far = Layer::make();

    ClippedCard() {
        root->setFrame({{0, 0}, viewSize});
        root->setBackgroundColor(Color::rgb(0.1, 0.1, 0.12));
        card->setFrame({{20, 20}, {120, 90}});
        card->setBackgroundColor(Color::rgb(0.3, 0.3, 0.35));
        card->setCornerRadius(12);
        card->setMasksToBounds(true);
        root->addSublayer(card);
        header->setFrame({{0, 0}, {120, 24}});
        header->setBackgroundColor(Color::rgb(0.8, 0.3, 0.2));
        card->addSublayer(header);
        label->setFrame({{20, 40}, {80, 16}});
        label->setString("Inside");
        card->addSublayer(label);
        far->setFrame({{180, 120}, {30, 20}});
        far->setBackgroundColor(Color::rgb(0.2, 0.7, 0.3));
        far->setCornerRadius(5);
        root->addSublayer(far);
    }
};

TEST(LayerCompositor, KeptImagesOfClippedLayersFollowTheirChangesAndNeverGoStale) {
    ClippedCard s;
    LayerCompositor c;
    for (int i = 0; i < 3; ++i) {
        c.invalidate();
        c.update(*s.root, viewSize, 1, false);  // drawn, kept, then copied
    }
    EXPECT_FALSE(drew(c, *s.header));
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2) << "copied";

    struct Step {
        const char* what;
        std::function<void()> change;
        bool headerDraws, labelDraws;
    };
    const Step steps[] = {
        {"header colour", [&] { s.header->setBackgroundColor(Color::rgb(0.2, 0.3, 0.8)); }, true, false},
        {"card moved by whole points",
         [&] {
             s.card->setPosition({s.card->position().x + 9, s.card->position().y + 4});
         },
         false, false},
        {"corner radius", [&] { s.card->setCornerRadius(20); }, true, false},
        {"label text", [&] { s.label->setString("Changed"); }, false, true},
        {"card no longer clips", [&] { s.card->setMasksToBounds(false); }, true, false},
    };
    for (const Step& step : steps) {
        step.change();
        c.update(*s.root, viewSize, 1, false);
        EXPECT_EQ(drew(c, *s.header), step.headerDraws) << step.what;
        EXPECT_EQ(drew(c, *s.label), step.labelDraws) << step.what;
        EXPECT_FALSE(drew(c, *s.far)) << step.what;
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2) << step.what;
        // Kept again, the next copies match too.
        c.update(*s.root, viewSize, 1, false);
        c.invalidate();
        c.update(*s.root, viewSize, 1, false);
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false)), 2) << step.what << ", copied";
    }
}

// A port dot that sticks out of a clipping card's edge, between its rounded
// corners: the part outside the card is cut, drawn or copied.
TEST(LayerCompositor, ASublayerPastItsClippingCardsEdgeIsCut) {
    for (double radius : {0.0, 8.0}) {
        auto root = Layer::make();
        root->setFrame({{0, 0}, viewSize});
        root->setBackgroundColor(Color::black());
        auto card = Layer::make();
        card->setFrame({{40, 20}, {100, 100}});
        card->setBackgroundColor(Color::rgb(0.3, 0.3, 0.3));
        card->setCornerRadius(radius);
        card->setMasksToBounds(true);
        root->addSublayer(card);
        auto dot = Layer::make();
        dot->setFrame({{-10, 45}, {20, 10}});
        dot->setBackgroundColor(Color::white());
        dot->setCornerRadius(2);
        card->addSublayer(dot);
        LayerCompositor c;
        for (int frame = 0; frame < 3; ++frame) {
            c.invalidate();
            c.update(*root, viewSize, 1, false);  // drawn, kept, then copied
            EXPECT_EQ(c.image().pixelColor(35, 70), QColor(0, 0, 0)) << radius << ", frame " << frame;
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << radius;
        }
    }
}

// More nested clips than one entry keeps apart: the outermost, which cuts
// most on the right and bottom, still cuts.
TEST(LayerCompositor, MoreNestedClipsThanAnEntryHoldsAllCut) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::black());
    auto outer = Layer::make();
    outer->setFrame({{20, 20}, {60, 60}});
    outer->setMasksToBounds(true);
    root->addSublayer(outer);
    Layer* parent = outer.get();
    for (int depth = 0; depth < 10; ++depth) {
        auto inner = Layer::make();
        inner->setFrame({{1, 1}, {200, 200}});
        inner->setMasksToBounds(true);
        parent->addSublayer(inner);
        parent = inner.get();
    }
    auto fill = Layer::make();
    fill->setFrame({{-100, -100}, {400, 400}});
    fill->setBackgroundColor(Color::white());
    parent->addSublayer(fill);
    LayerCompositor c;
    for (int frame = 0; frame < 3; ++frame) {
        c.invalidate();
        c.update(*root, viewSize, 1, false);
        EXPECT_EQ(c.image().pixelColor(50, 50), QColor(255, 255, 255)) << "frame " << frame;
        EXPECT_EQ(c.image().pixelColor(100, 50), QColor(0, 0, 0)) << "frame " << frame;
        EXPECT_EQ(c.image().pixelColor(50, 100), QColor(0, 0, 0)) << "frame " << frame;
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
    }
}

// Cards that clip, one inside a turned, masked group: copying an unchanged
// subtree must keep its clips right when the clips before it come and go.
TEST(LayerCompositor, UnchangedSubtreesAreCopiedAndPaintAsTheTreeDoes) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::rgb(0.1, 0.1, 0.12));
    auto group = Layer::make();
    group->setFrame({{10, 10}, {220, 140}});
    group->setCornerRadius(14);
    group->setMasksToBounds(true);
    auto mask = Layer::make();
    mask->setFrame({{4, 4}, {200, 130}});
    mask->setCornerRadius(30);
    group->setMask(mask);
    root->addSublayer(group);
    std::vector<std::shared_ptr<Layer>> cards, fills;
    for (int i = 0; i < 4; ++i) {
        auto card = Layer::make();
        card->setFrame({{8.0 + 52 * i, 20}, {46, 90}});
        card->setBackgroundColor(Color::rgb(0.3, 0.3, 0.2 + 0.15 * i));
        card->setCornerRadius(8);
        card->setMasksToBounds(true);
        card->setBorderWidth(1);
        card->setBorderColor(Color::white(0.5));
        auto fill = Layer::make();
        fill->setFrame({{0, 30}, {30, 50}});
        fill->setBackgroundColor(Color::rgb(0.9, 0.5, 0.1));
        card->addSublayer(fill);
        auto label = TextLayer::make();
        label->setFrame({{4, 4}, {38, 14}});
        label->setString("Card " + std::to_string(i));
        card->addSublayer(label);
        group->addSublayer(card);
        cards.push_back(card);
        fills.push_back(fill);
    }
    LayerCompositor c;
    c.update(*root, viewSize, 1, false);
    const auto matches = [&](const char* what) {
        c.update(*root, viewSize, 1, false);
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << what;
    };
    fills[2]->setFrame({{0, 20}, {30, 60}});
    matches("a fill deep inside");
    EXPECT_GE(c.lastStats().subtreesCopied, 3);
    EXPECT_LE(c.lastStats().layersWalked, 6);
    EXPECT_FALSE(drew(c, *cards[0]));

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the first card stops clipping", [&] { cards[0]->setMasksToBounds(false); }},
        {"a later card changes then", [&] { fills[3]->setBackgroundColor(Color::rgb(0.2, 0.9, 0.4)); }},
        {"the first card clips again", [&] { cards[0]->setMasksToBounds(true); }},
        {"the group turns", [&] { group->setTransform(AffineTransform::rotation(0.1)); }},
        {"a card inside the turned group",
         [&] {
             fills[1]->setPosition({fills[1]->position().x + 3, 60});
         }},
        {"the group fades", [&] { group->setOpacity(0.5); }},
        {"the mask moves",
         [&] {
             mask->setPosition({mask->position().x + 10, mask->position().y});
         }},
        {"a card moves to the root unchanged", [&] { root->addSublayer(cards[2]); }},
        {"cards swap places in the paint order", [&] { cards[3]->setZPosition(-1); }},
        {"a card is hidden", [&] { cards[1]->setHidden(true); }},
        {"and shown again, changed meanwhile",
         [&] {
             fills[1]->setBackgroundColor(Color::rgb(0.1, 0.3, 0.9));
             cards[1]->setHidden(false);
         }},
    };
    for (const Step& step : steps) {
        step.change();
        matches(step.what);
        fills[0]->setOpacity(fills[0]->opacity() == 1 ? 0.7 : 1);
        matches(step.what);
    }

    // Another compositor painting the same tree in turn never takes the
    // first one's updates for its own.
    LayerCompositor other;
    other.update(*root, viewSize, 1, false);
    fills[3]->setBackgroundColor(Color::rgb(0.9, 0.1, 0.1));
    c.update(*root, viewSize, 1, false);
    other.update(*root, viewSize, 1, false);
    EXPECT_LE(largestDifference(other.image(), renderedDirectly(*root, false)), 2);
}

// A kept card is made of its layers' kept images: one rounding more.
constexpr int keptCardRounding = 3;

// Two clipping cards in a masked group (one cut by the mask) and one free
// card, each with a header, a label, a bar and a port dot past its edge.
struct CardRow {
    std::shared_ptr<Layer> root = Layer::make();
    std::shared_ptr<Layer> group = Layer::make();
    std::shared_ptr<Layer> mask = Layer::make();
    std::vector<std::shared_ptr<Layer>> cards, bars, dots;

    CardRow() {
        root->setFrame({{0, 0}, viewSize});
        root->setBackgroundColor(Color::rgb(0.1, 0.1, 0.12));
        // Larger than half the view: kept as its cards, not as one image.
        group->setFrame({{4, 4}, {170, 150}});
        group->setBackgroundColor(Color::rgb(0.15, 0.15, 0.2));
        group->setCornerRadius(10);
        group->setMasksToBounds(true);
        mask->setFrame({{0, 0}, {150, 150}});
        mask->setCornerRadius(40);
        group->setMask(mask);
        root->addSublayer(group);
        for (int i = 0; i < 3; ++i) {
            auto card = Layer::make();
            card->setFrame({{i == 2 ? 184.0 : 8.0 + 80 * i, i == 2 ? 30.0 : 12.0}, {i == 2 ? 50.0 : 70.0, 100}});
            card->setBackgroundColor(Color::rgb(0.3, 0.3, 0.2 + 0.2 * i));
            card->setCornerRadius(8);
            card->setMasksToBounds(true);
            card->setBorderWidth(1);
            card->setBorderColor(Color::white(0.5));
            auto header = Layer::make();
            header->setFrame({{0, 0}, {70, 20}});
            header->setBackgroundColor(Color::rgb(0.8, 0.3, 0.2, 0.8));
            card->addSublayer(header);
            auto label = TextLayer::make();
            label->setFrame({{6, 3}, {44, 14}});
            label->setString("Card " + std::to_string(i));
            card->addSublayer(label);
            auto bar = Layer::make();
            bar->setFrame({{6, 80}, {30, 6}});
            bar->setBackgroundColor(Color::rgb(0.2, 0.7, 1.0));
            bar->setCornerRadius(3);
            card->addSublayer(bar);
            auto dot = Layer::make();
            dot->setFrame({{-5, 45}, {10, 10}});
            dot->setBackgroundColor(Color::white());
            dot->setCornerRadius(5);
            card->addSublayer(dot);
            (i == 2 ? root : group)->addSublayer(card);
            cards.push_back(card);
            bars.push_back(bar);
            dots.push_back(dot);
        }
    }
};

// A card with its sublayers is kept as one image and copied while nothing in
// it changes; any change in it (content, geometry, opacity, hiding, order, a
// transform, the mask over it) paints it afresh, at either pixel ratio and
// in a flipped view, and the result is always the plain render of the tree.
TEST(LayerCompositor, KeptCardsFollowEveryChangeInThemAndPaintAsTheTreeDoes) {
    struct Step {
        const char* what;
        std::function<void(CardRow&)> change;
    };
    const Step steps[] = {
        {"a bar's width",
         [](CardRow& s) {
             s.bars[0]->setBounds({{0, 0}, {40, 6}});
         }},
        {"a bar moves",
         [](CardRow& s) {
             s.bars[2]->setPosition({s.bars[2]->position().x + 4, s.bars[2]->position().y});
         }},
        {"a bar's colour", [](CardRow& s) { s.bars[1]->setBackgroundColor(Color::rgb(1, 0.8, 0)); }},
        {"a dot fades", [](CardRow& s) { s.dots[2]->setOpacity(0.4); }},
        {"a card fades", [](CardRow& s) { s.cards[0]->setOpacity(0.7); }},
        {"a dot is hidden", [](CardRow& s) { s.dots[1]->setHidden(true); }},
        {"a bar goes under the header", [](CardRow& s) { s.bars[0]->setZPosition(-1); }},
        {"a card grows", [](CardRow& s) { s.cards[2]->setTransform(AffineTransform::scale(1.2, 1.2)); }},
        {"a card turns", [](CardRow& s) { s.cards[2]->setTransform(AffineTransform::rotation(0.1)); }},
        {"a card turns back", [](CardRow& s) { s.cards[2]->setTransform(AffineTransform()); }},
        {"a card stops clipping", [](CardRow& s) { s.cards[1]->setMasksToBounds(false); }},
        {"the mask moves over the cards",
         [](CardRow& s) {
             s.mask->setPosition({s.mask->position().x + 12, s.mask->position().y});
         }},
        {"the mask's corners round more", [](CardRow& s) { s.mask->setCornerRadius(70); }},
        {"a card moves by half a point",
         [](CardRow& s) {
             s.cards[2]->setPosition({s.cards[2]->position().x - 0.5, s.cards[2]->position().y});
         }},
        {"a card inside the mask moves",
         [](CardRow& s) {
             s.cards[0]->setPosition({s.cards[0]->position().x + 3, s.cards[0]->position().y + 2});
         }},
        {"a dot is added", [](CardRow& s) { s.cards[1]->addSublayer(s.dots[2]); }},
    };
    for (const auto& [dpr, flipped] : {std::pair{1.0, false}, {2.0, false}, {1.0, true}, {2.0, true}}) {
        CardRow s;
        LayerCompositor c;
        const auto keep = [&](const char* what) {
            // Drawn, then kept as one image, then copied.
            for (int frame = 0; frame < 3; ++frame) {
                c.invalidate();
                c.update(*s.root, viewSize, dpr, flipped);
            }
            EXPECT_EQ(c.lastStats().groupsMade, 0) << what;
            EXPECT_GE(c.lastStats().groupsCopied, 2) << what;
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, flipped, dpr), keptCardRounding),
                      keptCardRounding)
                << what << ", copied, dpr " << dpr << " flipped " << flipped;
        };
        keep("first");
        for (const Step& step : steps) {
            step.change(s);
            c.update(*s.root, viewSize, dpr, flipped);
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, flipped, dpr), keptCardRounding),
                      keptCardRounding)
                << step.what << ", dpr " << dpr << " flipped " << flipped;
            keep(step.what);
        }
        if (dpr == 2 && !flipped) c.image().save(artifact("LayerCompositor-cards.png"));
    }
}

// Moved by whole points, a kept card is copied to its new place; a change
// inside it draws only what changed, and keeps it as one image again.
TEST(LayerCompositor, AKeptCardMovesAsOneCopyAndAChangeInItDrawsOnlyThatLayer) {
    CardRow s;
    LayerCompositor c;
    for (int frame = 0; frame < 3; ++frame) {
        c.invalidate();
        c.update(*s.root, viewSize, 2, false);
    }
    // What was drawn besides the view's background (a plain fill, never kept).
    const auto drawnOnTop = [&] {
        std::vector<const Layer*> drawn;
        for (const Layer* l : c.lastStats().drawnLayers)
            if (l != s.root.get()) drawn.push_back(l);
        return drawn;
    };
    Layer& free = *s.cards[2];
    free.setPosition({free.position().x - 3, free.position().y + 2});
    c.update(*s.root, viewSize, 2, false);
    EXPECT_TRUE(drawnOnTop().empty());
    EXPECT_EQ(c.lastStats().groupsMade, 0);
    EXPECT_GE(c.lastStats().groupsCopied, 1);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false, 2), keptCardRounding), keptCardRounding);

    s.bars[2]->setBackgroundColor(Color::rgb(1, 0, 0));
    c.update(*s.root, viewSize, 2, false);
    EXPECT_EQ(drawnOnTop(), std::vector<const Layer*>{s.bars[2].get()});
    EXPECT_EQ(c.lastStats().groupsCopied, 0);
    // Painted unchanged once more, it is kept again from the layers' images.
    c.invalidate();
    c.update(*s.root, viewSize, 2, false);
    EXPECT_EQ(c.lastStats().groupsMade, 1);
    c.invalidate();
    c.update(*s.root, viewSize, 2, false);
    EXPECT_EQ(c.lastStats().groupsMade, 0);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false, 2), keptCardRounding), keptCardRounding);

    // A hidden card keeps nothing.
    const std::size_t kept = c.lastStats().cacheImages;
    free.setHidden(true);
    c.update(*s.root, viewSize, 2, false);
    EXPECT_LT(c.lastStats().cacheImages, kept - 4);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*s.root, false, 2), keptCardRounding), keptCardRounding);
}

TEST(LayerCompositor, ScatteredChangesRepaintScatteredBoxes) {
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::black());
    std::vector<std::shared_ptr<Layer>> dots;
    for (int i = 0; i < 60; ++i) {
        auto dot = Layer::make();
        dot->setFrame({{4.0 + 20 * (i % 12), 4.0 + 30 * (i / 12)}, {4, 4}});
        dot->setBackgroundColor(Color::white());
        root->addSublayer(dot);
        dots.push_back(dot);
    }
    LayerCompositor c;
    c.update(*root, viewSize, 1, false);
    dots[0]->setBackgroundColor(Color::rgb(1, 0, 0));
    dots[59]->setBackgroundColor(Color::rgb(1, 0, 0));
    QRegion damage = c.update(*root, viewSize, 1, false);
    EXPECT_FALSE(damage.contains(QPoint(120, 80)));  // between them
    EXPECT_TRUE(drew(c, *dots[0]));
    EXPECT_FALSE(drew(c, *dots[30]));
    // Every dot changed: still far less than the view.
    for (auto& dot : dots) dot->setBackgroundColor(Color::rgb(0, 0, 1));
    damage = c.update(*root, viewSize, 1, false);
    qint64 area = 0;
    for (const QRect& r : damage) area += qint64{r.width()} * r.height();
    EXPECT_LT(area, qint64{240 * 160} / 2);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
}

// A copy that shows opaque pixels only goes without blending; one at less
// than full opacity or under a mask's path blends; blank rows and columns of
// an image (text, a stroke, a border's inside) are left out of the blend.
// Each gives the very pixels the blend of the whole kept images gives: small
// changes inside and across the cards repaint their boxes as a full frame of
// the same layers paints them.
TEST(LayerCompositor, CopiesOfOpaqueAndBlankPixelsAreThePixelsABlendGives) {
    const auto fill = [](Rect frame, Color colour, double radius) {
        auto l = Layer::make();
        l->setFrame(frame);
        l->setBackgroundColor(colour);
        l->setCornerRadius(radius);
        return l;
    };
    auto root = fill({{0, 0}, viewSize}, Color::rgb(0.12, 0.12, 0.14), 0);
    auto card = fill({{10.5, 10}, {100, 70}}, Color::rgb(0.25, 0.3, 0.35), 10);
    card->setBorderWidth(2);
    card->setBorderColor(Color::white(0.3));
    root->addSublayer(card);
    auto panel = fill({{8, 24}, {84, 30}}, Color::rgb(0.3, 0.2, 0.2), 4);
    card->addSublayer(panel);
    auto label = TextLayer::make();
    label->setFrame({{12, 30}, {80, 16}});
    label->setString("Level 7");
    label->setFont(Font::system(12, FontWeight::semibold));
    card->addSublayer(label);
    auto stroke = ShapeLayer::make();
    stroke->setFrame({{0, 0}, {100, 70}});
    stroke->setPath(Path().moveTo({4, 20}).curveTo({40, 20}, {60, 64}, {96, 64}));
    stroke->setFillColor(Color::clear());
    stroke->setStrokeColor(Color::rgb(0.2, 0.9, 0.3, 0.8));
    stroke->setLineWidth(2);
    card->addSublayer(stroke);
    // A single fill kept opaque and copied at its opacity.
    auto fading = fill({{120, 10}, {60, 60}}, Color::rgb(0.83, 0.41, 0.27), 8);
    fading->setOpacity(0.5);
    root->addSublayer(fading);
    // Cards cut by a mask's path at paint time.
    auto masked = fill({{120, 80}, {110, 70}}, Color::rgb(0.4, 0.4, 0.2), 6);
    auto mask = fill({{6, 6}, {98, 58}}, Color::black(), 20);
    masked->setMask(mask);
    auto inner = fill({{2, 10}, {100, 40}}, Color::rgb(0.1, 0.3, 0.6), 4);
    masked->addSublayer(inner);
    root->addSublayer(masked);
    // Plain fills (never kept) that change every frame: bars over the card's
    // panel, over the fading fill and across the mask's edge, and a playhead
    // that moves across the whole card.
    const auto bar = [&](Rect frame) { return fill(frame, Color::rgb(0.9, 0.7, 0.1), 0); };
    std::vector<std::shared_ptr<Layer>> bars = {bar({{10, 34}, {20, 8}}), bar({{130, 30}, {20, 8}}),
                                                bar({{4, 14}, {20, 8}})};
    card->addSublayer(bars[0]);
    root->addSublayer(bars[1]);
    masked->addSublayer(bars[2]);
    auto playhead = bar({{80, 4}, {2, 84}});
    root->addSublayer(playhead);
    for (double dpr : {1.0, 2.0}) {
        LayerCompositor c;
        for (int frame = 0; frame < 3; ++frame) {
            c.invalidate();
            c.update(*root, viewSize, dpr, false);
        }
        for (int step = 1; step <= 4; ++step) {
            const auto widen = [&](double width) {
                for (auto& b : bars) b->setBounds({{0, 0}, {width, 8}});
                playhead->setFrame({{70 + width / 2, 4}, {2, 84}});
            };
            // The bars at a new width, every image copied whole (blended,
            // edges and all): the first sight of the cards so, none kept whole.
            const double width = 20.0 + 7 * step;
            widen(width);
            c.invalidate();
            c.update(*root, viewSize, dpr, false);
            ASSERT_EQ(c.lastStats().plainCopies, 0);
            ASSERT_EQ(c.lastStats().groupsCopied, 0);
            const QImage blended = c.image().copy();
            // There and back: the bars' boxes repainted from the same images.
            widen(width + 3);
            c.update(*root, viewSize, dpr, false);
            widen(width);
            const QRegion damage = c.update(*root, viewSize, dpr, false);
            ASSERT_GT(c.lastStats().plainCopies, 0) << dpr;
            ASSERT_GT(c.lastStats().imagesCopied, c.lastStats().plainCopies) << dpr;
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false, dpr)), 2) << dpr << " " << step;
            for (const QRect& box : damage) {
                for (int y = box.top(); y <= box.bottom(); ++y) {
                    const auto* got = reinterpret_cast<const QRgb*>(c.image().constScanLine(y));
                    const auto* want = reinterpret_cast<const QRgb*>(blended.constScanLine(y));
                    for (int x = box.left(); x <= box.right(); ++x)
                        ASSERT_EQ(got[x], want[x]) << "at " << x << ", " << y << ", dpr " << dpr << " step " << step;
                }
            }
        }
    }
}

TEST(LayerCompositor, WhatAnOpaqueCopyHidesInABoxIsNotPainted) {
    // A playhead moving over a panel inside a translucent card: where the
    // panel is opaque, its box paints from the panel up; where it lets the
    // card show through, from the window's background up.
    std::vector<int> copies;
    for (const double alpha : {1.0, 0.6}) {
        auto root = Layer::make();
        root->setFrame({{0, 0}, viewSize});
        root->setBackgroundColor(Color::rgb(0.12, 0.12, 0.14));
        auto card = Layer::make();
        card->setFrame({{10, 10}, {200, 120}});
        card->setBackgroundColor(Color::rgb(0.25, 0.3, 0.35, 0.9));
        card->setCornerRadius(10);
        root->addSublayer(card);
        auto panel = Layer::make();
        panel->setFrame({{10, 20}, {180, 80}});
        panel->setBackgroundColor(Color::rgb(0.3, 0.2, 0.2, alpha));
        panel->setCornerRadius(6);
        card->addSublayer(panel);
        auto playhead = Layer::make();
        playhead->setBackgroundColor(Color::rgb(0.9, 0.7, 0.1, 0.7));
        panel->addSublayer(playhead);
        LayerCompositor c;
        for (int frame = 0; frame < 6; ++frame) {
            playhead->setFrame({{40.0 + 2 * frame, 10}, {3, 60}});
            c.update(*root, viewSize, 1, false);
            if (frame < 3) continue;
            EXPECT_EQ(drew(c, *root), alpha < 1) << alpha << " " << frame;
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << alpha << " " << frame;
        }
        copies.push_back(c.lastStats().imagesCopied);
    }
    // The card's copy is the one left out.
    EXPECT_EQ(copies[0] + 1, copies[1]);
}

TEST(LayerCompositor, ANewFillThatLooksLikeAKeptOneCopiesItsImage) {
    // Dots spawning on a wire: one of the same colour and size, on the same
    // place within a pixel, is copied from its first frame on; one of another
    // colour, or half a pixel off, is drawn.
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    root->setBackgroundColor(Color::rgb(0.12, 0.12, 0.14));
    const auto dot = [&](Point at, Color colour) {
        auto l = Layer::make();
        l->setFrame({at, {6, 6}});
        l->setCornerRadius(3);
        l->setBackgroundColor(colour);
        l->setOpacity(0.8);
        root->addSublayer(l);
        return l;
    };
    const Color green = Color::rgb(0.2, 0.9, 0.3);
    auto first = dot({20.25, 30}, green);
    LayerCompositor c;
    for (int frame = 0; frame < 3; ++frame) {
        c.invalidate();
        c.update(*root, viewSize, 1, false);
    }
    const struct {
        Point at;
        Color colour;
        bool drawn;
    } cases[] = {{{60.25, 80}, green, false},
                 {{100.25, 31}, green, false},
                 {{140.75, 30}, green, true},
                 {{180.25, 30}, Color::rgb(0.9, 0.3, 0.2), true}};
    for (const auto& k : cases) {
        auto l = dot(k.at, k.colour);
        c.update(*root, viewSize, 1, false);
        EXPECT_EQ(drew(c, *l), k.drawn) << k.at.x;
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << k.at.x;
    }
    // The first may go: the copies keep their pixels.
    first->removeFromSuperlayer();
    c.update(*root, viewSize, 1, false);
    dot({60.25, 120}, green);
    c.update(*root, viewSize, 1, false);
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
}

// A note chip held and let go, as the dashboard's are: its background, border
// and text go back to looks they had, and each is copied from the image of
// that look, the text over the same chip backdrop it was made over, so no
// layer is drawn again and the pixels are the plain render's. A look shown
// by another chip is copied there too; a setter that puts back the same
// value between frames repaints nothing.
TEST(LayerCompositor, ALookThatComesBackIsCopiedFromItsImage) {
    for (bool flipped : {false, true}) {
        auto root = viewRoot(Color::rgb(0.1, 0.1, 0.12));
        struct Chip {
            std::shared_ptr<Layer> container = Layer::make(), background = Layer::make(), border = Layer::make();
            std::shared_ptr<TextLayer> text = TextLayer::make();
        };
        const auto makeChip = [&](double x) {
            Chip chip;
            chip.container->setFrame({{x, 40.5}, {68, 32}});
            chip.container->setCornerRadius(4);
            chip.container->setMasksToBounds(true);
            chip.background->setFrame({{0, 0}, {68, 32}});
            chip.border->setFrame({{0, 0}, {68, 32}});
            chip.border->setBorderWidth(0.5);
            chip.border->setCornerRadius(4);
            chip.text->setFrame({{0, 10}, {68, 15}});
            chip.text->setFont(Font::monospaced(13, FontWeight::bold));
            chip.text->setAlignment(TextAlignment::center);
            for (const auto& l : {chip.background, chip.border, std::static_pointer_cast<Layer>(chip.text)})
                chip.container->addSublayer(l);
            root->addSublayer(chip.container);
            return chip;
        };
        const auto hold = [](Chip& chip, bool held, const char* octaves) {
            chip.background->setBackgroundColor(held ? Color::rgb(0.2, 0.5, 0.9, 0.55) : Color::white(0.04));
            chip.border->setBorderColor(held ? Color::rgb(0.4, 0.7, 1) : Color::white(0.15));
            chip.text->setString(held ? std::string("C ") + octaves : "C");
            chip.text->setForegroundColor(held ? Color::white() : Color::white(0.45));
        };
        Chip one = makeChip(12), other = makeChip(100);
        hold(other, false, "");
        LayerCompositor c;
        const auto frame = [&](const std::string& what) {
            c.update(*root, viewSize, 1, flipped);
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, flipped)), 2) << what << " " << flipped;
        };
        const auto drewChip = [&](const Chip& chip) {
            return drew(c, *chip.background) || drew(c, *chip.border) || drew(c, *chip.text);
        };
        // Each look is shown for two frames, so it is kept.
        for (const char* octaves : {"3", "3 4"}) {
            for (bool held : {true, false}) {
                hold(one, held, octaves);
                frame(octaves);
                c.invalidate();
                frame(octaves);
            }
        }
        for (int round = 0; round < 2; ++round) {
            for (const char* octaves : {"3", "3 4", "3"}) {
                for (bool held : {true, false}) {
                    hold(one, held, octaves);
                    frame(octaves);
                    EXPECT_FALSE(drewChip(one)) << octaves << " held " << held << " flipped " << flipped;
                    EXPECT_EQ(c.lastStats().imagesMade, 0) << octaves;
                }
            }
        }
        hold(other, true, "3");
        frame("the other chip");
        EXPECT_FALSE(drewChip(other)) << flipped;
        // Set and set back: the same look, nothing to repaint.
        hold(other, false, "");
        hold(other, true, "3");
        EXPECT_TRUE(c.update(*root, viewSize, 1, flipped).isEmpty()) << flipped;
    }
}

// A readout that cycles through a few texts, each shown for one frame (a
// key's name as the estimate wavers): the second time a text is drawn it is
// kept, and from then on it is copied.
TEST(LayerCompositor, ATextShownAgainAfterOthersIsKeptAndThenCopied) {
    auto root = viewRoot(Color::rgb(0.1, 0.1, 0.12));
    auto chip = Layer::make();
    chip->setFrame({{20, 20}, {110, 32}});
    chip->setBackgroundColor(Color::white(0.04));
    chip->setCornerRadius(4);
    chip->setMasksToBounds(true);
    root->addSublayer(chip);
    auto text = TextLayer::make();
    text->setFrame({{0, 5}, {110, 14}});
    text->setAlignment(TextAlignment::center);
    chip->addSublayer(text);
    LayerCompositor c;
    const char* names[] = {"C Major", "A Minor", "G Major"};
    for (int round = 0; round < 4; ++round) {
        for (const char* name : names) {
            text->setString(name);
            c.update(*root, viewSize, 1, false);
            EXPECT_EQ(drew(c, *text), round < 2) << name << " " << round;
            EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << name << " " << round;
        }
    }
}

// Over a view with no background, a box whose first layer is a kept image
// spanning it is not cleared first: the copy writes every pixel of it, blank
// ones too, so what went from under a chip's rounded corner is gone.
TEST(LayerCompositor, AKeptImageThatSpansABoxWritesItsBlankPixelsToo) {
    auto root = viewRoot(Color::clear());
    auto dot = Layer::make();
    dot->setFrame({{20, 20}, {3, 3}});
    dot->setBackgroundColor(Color::rgb(1, 0, 0));
    root->addSublayer(dot);
    auto chip = Layer::make();
    chip->setFrame({{20, 20}, {68, 32}});
    chip->setCornerRadius(8);
    chip->setBackgroundColor(Color::rgb(0.2, 0.3, 0.5));
    root->addSublayer(chip);
    auto text = TextLayer::make();
    text->setFrame({{0, 8}, {68, 16}});
    text->setAlignment(TextAlignment::center);
    text->setString("C 3");
    chip->addSublayer(text);
    LayerCompositor c;
    for (int frame = 0; frame < 2; ++frame) {
        c.invalidate();
        c.update(*root, viewSize, 1, false);
    }
    dot->removeFromSuperlayer();
    c.update(*root, viewSize, 1, false);
    EXPECT_EQ(c.image().pixelColor(20, 20).alpha(), renderedDirectly(*root, false).pixelColor(20, 20).alpha());
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
    for (const char* name : {"C 3 4", "C 3", "C 3 4"}) {
        text->setString(name);
        c.update(*root, viewSize, 1, false);
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2) << name;
    }
}

// Looks are kept by what they show, not by layer: a stream of new ones stays
// within a share of the cache's limit, dropping the least recently shown.
TEST(LayerCompositor, KeptLooksStayWithinTheirShareOfTheLimit) {
    auto root = viewRoot(Color::black());
    auto text = TextLayer::make();
    text->setFrame({{10, 10}, {100, 20}});
    root->addSublayer(text);
    LayerCompositor c;
    constexpr std::size_t limit = 256 * 1024;
    c.setCacheLimit(limit);
    for (int i = 0; i < 200; ++i) {
        text->setString(std::to_string(i));
        c.update(*root, viewSize, 1, false);
        c.invalidate();
        c.update(*root, viewSize, 1, false);
        EXPECT_LE(c.lastStats().cacheBytes, limit) << i;
    }
    // The last look is kept; the first went long ago.
    text->setString("198");
    c.update(*root, viewSize, 1, false);
    EXPECT_FALSE(drew(c, *text));
    text->setString("0");
    c.update(*root, viewSize, 1, false);
    EXPECT_TRUE(drew(c, *text));
    EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false)), 2);
}

TEST(LayerCompositor, AFillWrittenIntoClearedPixelsIsThePixelsABlendGives) {
    // Over a view with no background of its own (a dashboard's), a kept fill
    // that is the first thing in a box is written, not blended: each pixel
    // must be what Qt's blend of the kept image at that opacity over cleared
    // pixels gives, at every opacity, by the layer's or by its colour's alpha.
    const Rect frame{{20, 10}, {68, 32}};
    const Color colour = Color::rgb(0.8, 0.6, 0.3);
    // The kept image as the compositor makes it: the fill made opaque, in a
    // box a pixel wider all round.
    QImage kept(70, 34, QImage::Format_ARGB32_Premultiplied);
    kept.fill(Qt::transparent);
    {
        QPainter ip(&kept);
        QtPainter painter(ip);
        ip.setWorldTransform(QTransform::fromTranslate(20, 10) * QTransform::fromTranslate(-19, -9));
        painter.fillPath(Path::roundedRect({{0, 0}, frame.size}, 4), colour);
    }
    for (bool byColour : {false, true}) {
        for (double level : {0.04, 0.15, 0.5, 0.72, 0.999, 1.0}) {
            auto root = Layer::make();
            root->setFrame({{0, 0}, viewSize});
            auto fill = Layer::make();
            fill->setFrame(frame);
            fill->setCornerRadius(4);
            fill->setBackgroundColor(byColour ? colour.withAlpha(level) : colour);
            if (!byColour) fill->setOpacity(level);
            root->addSublayer(fill);
            LayerCompositor c;
            for (int pass = 0; pass < 3; ++pass) {
                c.invalidate();
                c.update(*root, viewSize, 1, false);
            }
            ASSERT_EQ(c.lastStats().writtenFills, 1) << byColour << " " << level;
            QImage want(c.image().size(), QImage::Format_ARGB32_Premultiplied);
            want.fill(Qt::transparent);
            {
                QPainter qp(&want);
                qp.setOpacity(level);
                qp.drawImage(QPointF(19, 9), kept);
            }
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x)
                    ASSERT_EQ(c.image().pixel(x, y), want.pixel(x, y))
                        << "at " << x << ", " << y << (byColour ? " by colour " : " by opacity ") << level;
        }
    }
}

TEST(LayerCompositor, FillsWrittenAcrossAWideBoxPaintWhatTheTreeDoes) {
    // A row of chips over a transparent view, as the dashboard's: faint
    // rounded backgrounds under a fading glow, a text and a border. The glows
    // and texts change each frame, so boxes span several chips; each chip's
    // background is written where nothing was painted yet, the rest blends.
    auto root = Layer::make();
    root->setFrame({{0, 0}, viewSize});
    std::vector<std::shared_ptr<Layer>> glows;
    std::vector<std::shared_ptr<TextLayer>> texts;
    for (int i = 0; i < 3; ++i) {
        auto chip = Layer::make();
        chip->setFrame({{8.0 + 72 * i, 20}, {68, 32}});
        chip->setCornerRadius(4);
        chip->setMasksToBounds(true);
        root->addSublayer(chip);
        auto background = Layer::make();
        background->setFrame({{0, 0}, {68, 32}});
        background->setBackgroundColor(Color::white(0.04));
        chip->addSublayer(background);
        auto border = Layer::make();
        border->setFrame({{0, 0}, {68, 32}});
        border->setBorderWidth(0.5);
        border->setCornerRadius(4);
        border->setBorderColor(Color::rgb(0.9, 0.5, 0.2, 0.15));
        chip->addSublayer(border);
        auto glow = Layer::make();
        glow->setFrame({{0, 0}, {3, 32}});
        chip->addSublayer(glow);
        glows.push_back(glow);
        auto text = TextLayer::make();
        text->setFrame({{0, 10}, {68, 15}});
        text->setFont(Font::monospaced(13, FontWeight::bold));
        text->setAlignment(TextAlignment::center);
        chip->addSublayer(text);
        texts.push_back(text);
    }
    LayerCompositor c;
    int written = 0;
    for (int frame = 0; frame < 12; ++frame) {
        for (std::size_t i = 0; i < glows.size(); ++i) {
            glows[i]->setBackgroundColor(Color::rgb(0.9, 0.5, 0.2, 0.8 * (1 - frame / 12.0)));
            texts[i]->setString(std::string(i == 1 ? "C#" : "D") + (frame % 3 ? " " + std::to_string(frame % 4) : ""));
        }
        c.update(*root, viewSize, 1, false);
        written += c.lastStats().writtenFills;
        // The corners' edge pixels are rounded twice through the cut images.
        EXPECT_LE(largestDifference(c.image(), renderedDirectly(*root, false), 3), 3) << frame;
    }
    EXPECT_GT(written, 0);
}

// The compositor writes its kept images' pixels itself: they must be the
// very ones QPainter::drawImage gives, over any pixels, at any opacity.
TEST(PixelBlend, BlendsAsQPainterDrawsAnImageAtEachOpacity) {
    std::mt19937 random(11);
    const auto premultiplied = [&random](bool opaqueToo) {
        const std::uint32_t pick = random() % 8;
        const std::uint32_t a = pick == 0 ? 0 : pick == 1 && opaqueToo ? 255 : random() % 256;
        const auto channel = [&] { return a == 0 ? 0u : static_cast<std::uint32_t>(random() % (a + 1)); };
        return a << 24 | channel() << 16 | channel() << 8 | channel();
    };
    constexpr int w = 64, h = 48;
    for (const double opacity : {1.0, 0.999, 0.75, 0.5, 0.3, 0.04, 0.004, 0.0}) {
        QImage source(w, h, QImage::Format_ARGB32_Premultiplied), under = source;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                reinterpret_cast<std::uint32_t*>(source.scanLine(y))[x] = premultiplied(true);
                reinterpret_cast<std::uint32_t*>(under.scanLine(y))[x] = premultiplied(y % 2 == 0);
            }
        QImage byQt = under, byHand = under;
        {
            QPainter qp(&byQt);
            qp.setOpacity(opacity);
            qp.drawImage(QPoint(0, 0), source);
        }
        for (int y = 0; y < h; ++y)
            pixels::blendOver(reinterpret_cast<std::uint32_t*>(byHand.scanLine(y)),
                              reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)), w,
                              static_cast<int>(opacity * 256));
        EXPECT_EQ(byHand, byQt) << "at opacity " << opacity;
    }
}

}  // namespace
}  // namespace qv::ui
