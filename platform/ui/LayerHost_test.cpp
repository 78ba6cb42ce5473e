#include "platform/ui/LayerHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "platform/ui/Layer.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Transaction.h"

namespace qv::ui {
namespace {

QString hostArtifact(const char* name) {
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    return QString(QUORVANE_TEST_ARTIFACTS) + "/" + name;
}

void settle() {
    // Two turns: the update request, then anything it posted.
    QApplication::processEvents();
    QApplication::processEvents();
}

struct RecordingDelegate : LayerHost::Delegate {
    std::vector<MouseEvent> mice;
    std::vector<ScrollEvent> scrolls;
    std::vector<KeyEvent> keys;
    bool handleKeys = true;
    void mouseEvent(const MouseEvent& e) override { mice.push_back(e); }
    void scrollEvent(const ScrollEvent& e) override { scrolls.push_back(e); }
    bool keyEvent(const KeyEvent& e) override {
        keys.push_back(e);
        return handleKeys;
    }
};

std::shared_ptr<Layer> box(Rect frame, Color bg) {
    auto l = Layer::make();
    l->setFrame(frame);
    l->setBackgroundColor(bg);
    return l;
}

TEST(LayerHost, AHundredChangesInOneTransactionPaintOnce) {
    LayerHost host;
    host.resize(200, 100);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto layer = box({{0, 0}, {10, 10}}, Color::white());
    host.rootLayer().addSublayer(layer);
    settle();
    const int before = host.paintCount();
    {
        Transaction t;
        for (int i = 0; i < 100; ++i) layer->setFrame({{static_cast<double>(i), 0}, {10, 10}});
        // Nothing reaches the host while the transaction is open.
        settle();
        EXPECT_EQ(host.paintCount(), before);
    }
    settle();
    EXPECT_EQ(host.paintCount(), before + 1);
    // Setting the same value is no change: no paint.
    layer->setFrame({{99, 0}, {10, 10}});
    settle();
    EXPECT_EQ(host.paintCount(), before + 1);
    // Outside a transaction changes still coalesce into one paint per turn,
    // and nested transactions commit with the outermost.
    for (int i = 0; i < 100; ++i) layer->setOpacity(i / 100.0);
    {
        Transaction outer;
        {
            Transaction inner;
            layer->setHidden(true);
        }
        settle();
        EXPECT_EQ(host.paintCount(), before + 2);
    }
    settle();
    EXPECT_EQ(host.paintCount(), before + 3);
}

// A shown host at 60 frames a second with one small layer.
struct PacedHost {
    static constexpr double interval = 1.0 / 60;
    LayerHost host;
    std::shared_ptr<Layer> layer = box({{0, 0}, {10, 10}}, Color::white());
    PacedHost() {
        host.resize(200, 100);
        host.show();
        host.setMinimumFrameInterval(interval);
        host.rootLayer().addSublayer(layer);
    }
    bool shown() {
        if (!QTest::qWaitForWindowExposed(&host)) return false;
        settle();
        return true;
    }
};

// A layer that changes every few milliseconds is shown at the frame rate at
// most: thirty frames take at least twenty-nine intervals, however early each
// one may come within its allowance.
TEST(LayerHost, ChangesFasterThanTheFrameIntervalShowAtTheFrameRateAtMost) {
    PacedHost paced;
    ASSERT_TRUE(paced.shown());
    auto& [host, layer] = paced;
    constexpr double interval = PacedHost::interval;
    QTimer mover;
    double x = 0;
    QObject::connect(&mover, &QTimer::timeout, [&] { layer->setPosition({x += 1, 5}); });
    mover.start(3);
    QElapsedTimer elapsed;
    const std::uint64_t first = host.paintFigures().frames;
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.paintFigures().frames > first; }, 20000));
    elapsed.start();
    const std::uint64_t start = host.paintFigures().frames;
    constexpr std::uint64_t frames = 30;
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.paintFigures().frames >= start + frames; }, 20000));
    EXPECT_GE(elapsed.nsecsElapsed() / 1e9, (frames - 1) * interval);
}

// A display link: each step is shown by a frame of its own, the frames keep
// the frame rate, and the step that returns false is the last.
TEST(LayerHost, AnAnimationStepRunsBeforeEachFrameUntilItStops) {
    PacedHost paced;
    ASSERT_TRUE(paced.shown());
    auto& [host, layer] = paced;
    constexpr double interval = PacedHost::interval;
    const std::uint64_t first = host.paintFigures().frames;
    int steps = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    host.animateFrames([&] {
        layer->setPosition({10.0 + ++steps, 5});
        return steps < 10;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.isAnimatingFrames(); }, 20000));
    // A frame may come up to a millisecond before its slot.
    EXPECT_GE(elapsed.nsecsElapsed() / 1e9, 9 * interval - 0.001);
    settle();
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(host.paintFigures().frames - first, 10u);
    EXPECT_EQ(host.grab().toImage().pixelColor(24, 5), QColor(255, 255, 255)) << "the last step's place is shown";
}

// A change that comes after a frame but before Qt's paint event (here one the
// step posts, delivered ahead of Qt's update request) waits for the next
// slot: one frame a step, not two. A grab still shows a waiting change.
TEST(LayerHost, AChangeAfterAFrameWaitsForTheNextSlotButIsGrabbed) {
    PacedHost paced;
    ASSERT_TRUE(paced.shown());
    auto& [host, layer] = paced;
    auto follower = box({{0, 50}, {10, 10}}, Color::white());
    host.rootLayer().addSublayer(follower);
    settle();
    const std::uint64_t first = host.paintFigures().frames;
    int steps = 0;
    host.animateFrames([&] {
        layer->setPosition({10.0 + ++steps, 5});
        QMetaObject::invokeMethod(
            &host,
            [&, x = 10.0 + steps] {
                follower->setPosition({x, 55});
            },
            Qt::QueuedConnection);
        return steps < 10;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.isAnimatingFrames(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.paintFigures().frames > first + 10; }, 20000));
    settle();
    // The follower's last move comes after the last step: one frame more.
    EXPECT_EQ(host.paintFigures().frames - first, 11u);

    follower->setPosition({60, 55});
    const QImage shown = host.grab().toImage();
    EXPECT_EQ(shown.pixelColor(64, 55), QColor(255, 255, 255)) << "the grab shows the waiting change";
    EXPECT_NE(shown.pixelColor(24, 55), QColor(255, 255, 255)) << "and not the follower's old place";
}

// Frames whose changes leave every pixel as it was (a dot moving under an
// opaque card) ask Qt for no paint; the first that shows something does.
TEST(LayerHost, FramesThatChangeNoPixelPaintNothing) {
    PacedHost paced;
    ASSERT_TRUE(paced.shown());
    auto& [host, layer] = paced;
    auto card = box({{0, 0}, {120, 60}}, Color::rgb(0.2, 0.2, 0.2));
    card->setCornerRadius(8);
    const std::uint64_t shown = host.paintFigures().frames;
    host.rootLayer().addSublayer(card);
    layer->setPosition({30, 30});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.paintFigures().frames > shown; }, 20000));
    settle();
    const int paints = host.paintCount();
    int steps = 0;
    host.animateFrames([&] {
        layer->setPosition({30.0 + 5 * ++steps, 30});
        return steps < 10;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.isAnimatingFrames(); }, 20000));
    settle();
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(host.paintCount(), paints);
    layer->setPosition({150, 30});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.paintCount() > paints; }, 20000));
    EXPECT_EQ(host.grab().toImage().pixelColor(150, 30), QColor(255, 255, 255));
}

TEST(LayerHost, FlippedRootDrawsYZeroAtTheBottom) {
    for (bool flipped : {false, true}) {
        LayerHost host;
        host.resize(100, 100);
        host.setFlippedRoot(flipped);
        host.rootLayer().setBackgroundColor(Color::black());
        host.rootLayer().addSublayer(box({{0, 0}, {100, 20}}, Color::rgb(1, 0, 0)));
        const QImage img = host.grab().toImage();
        const QColor top = img.pixelColor(50, 5), bottom = img.pixelColor(50, 95);
        EXPECT_EQ(flipped ? bottom : top, QColor(255, 0, 0)) << "flipped " << flipped;
        EXPECT_EQ(flipped ? top : bottom, QColor(0, 0, 0)) << "flipped " << flipped;
        // Hit tests and event locations use the same space.
        EXPECT_NE(host.layerAt(host.hostPoint(QPointF(50, flipped ? 95 : 5))), &host.rootLayer());
    }
}

TEST(LayerHost, SampleTreeDumpIsStableAcrossRepaintsAndIsGrabbed) {
    LayerHost host;
    host.resize(320, 160);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto& root = host.rootLayer();
    root.setBackgroundColor(Theme::windowBackground());
    auto card = box({{16, 16}, {180, 96}}, Theme::controlBackground());
    card->setName("card");
    card->setCornerRadius(10);
    card->setBorderWidth(1);
    card->setBorderColor(Color::white(0.15));
    root.addSublayer(card);
    auto title = TextLayer::make();
    title->setName("title");
    title->setFrame({{12, 10}, {156, 18}});
    title->setString("Arpeggiator with a long name");
    title->setFont(Font::system(13, FontWeight::semibold));
    title->setForegroundColor(Theme::label());
    title->setTruncation(Truncation::tail);
    card->addSublayer(title);
    auto value = TextLayer::make();
    value->setFrame({{12, 34}, {156, 16}});
    value->setString("120.0 BPM");
    value->setFont(Font::monospaced(11));
    value->setForegroundColor(Theme::secondaryLabel());
    value->setAlignment(TextAlignment::right);
    card->addSublayer(value);
    auto dot = box({{12, 70}, {8, 8}}, Theme::systemGreen());
    dot->setCornerRadius(4);
    card->addSublayer(dot);
    auto icon = Layer::make();
    icon->setFrame({{150, 64}, {18, 18}});
    icon->setSymbolContents(Layer::SymbolContents{"gearshape.fill", Theme::accent()});
    card->addSublayer(icon);
    auto faded = box({{210, 16}, {90, 40}}, Theme::systemOrange());
    faded->setOpacity(0.4);
    faded->setCornerRadius(6);
    root.addSublayer(faded);
    auto hidden = box({{210, 70}, {90, 40}}, Theme::systemRed());
    hidden->setHidden(true);
    root.addSublayer(hidden);
    auto wire = ShapeLayer::make();
    wire->setFrame({{0, 0}, {320, 160}});
    wire->setPath(Path().moveTo({200, 130}).curveTo({240, 130}, {260, 90}, {300, 90}));
    wire->setFillColor(Color::clear());
    wire->setStrokeColor(Theme::systemGreen());
    wire->setLineWidth(2);
    wire->setLineCap(LineCap::round);
    wire->setLineDashPattern({6, 4});
    root.addSublayer(wire);
    auto ring = ShapeLayer::make();
    ring->setFrame({{220, 100}, {14, 14}});
    ring->setPath(Path::ellipse({{2, 2}, {10, 10}}));
    ring->setFillColor(Color::clear());
    ring->setStrokeColor(Theme::systemYellow().withAlpha(0.5));
    ring->setLineWidth(1.5);
    ring->setTransform(AffineTransform::scale(1.5, 1.5));
    root.addSublayer(ring);

    const std::string first = dumpLayerTree(root);
    EXPECT_EQ(dumpLayerTree(root), first);
    const QPixmap grab = host.grab();
    EXPECT_EQ(dumpLayerTree(root), first);
    EXPECT_TRUE(grab.save(hostArtifact("layer-sample-tree.png")));
    // The hidden layer drew nothing; the faded one blends with the window.
    const QImage img = grab.toImage();
    EXPECT_EQ(img.pixelColor(255, 90), toQColor(Theme::windowBackground()));
    const QColor blend = img.pixelColor(255, 30);
    EXPECT_GT(blend.red(), 100);
    EXPECT_LT(blend.red(), 250);
}

TEST(LayerHost, MouseWheelAndKeysReachTheDelegateAsOurEvents) {
    LayerHost host;
    host.resize(100, 100);
    host.setFlippedRoot(true);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    RecordingDelegate d;
    host.setDelegate(&d);

    QTest::mousePress(&host, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, QPoint(10, 30));
    QTest::mouseRelease(&host, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, QPoint(10, 30));
    QTest::mousePress(&host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 30));
    ASSERT_GE(d.mice.size(), 3u);
    const MouseEvent& down = d.mice[d.mice.size() - 3];
    EXPECT_EQ(down.kind, MouseEvent::Kind::down);
    EXPECT_EQ(down.location, (Point{10, 70}));  // y up
    EXPECT_EQ(down.modifierFlags, modifier::command | modifier::shift);
    EXPECT_EQ(d.mice.back().clickCount, 2);  // a quick second press

    QTest::keyClick(&host, Qt::Key_A, Qt::AltModifier);
    // Alt down, A down, A up, Alt up.
    ASSERT_EQ(d.keys.size(), 4u);
    EXPECT_EQ(d.keys[0].kind, KeyEvent::Kind::flagsChanged);
    EXPECT_EQ(d.keys[0].modifierFlags, modifier::option);
    EXPECT_EQ(d.keys[1].kind, KeyEvent::Kind::down);
    EXPECT_EQ(d.keys[1].keyCode, keycode::a);
    EXPECT_EQ(d.keys[1].modifierFlags, modifier::option);
    EXPECT_EQ(d.keys[2].kind, KeyEvent::Kind::up);
    EXPECT_EQ(d.keys[3].kind, KeyEvent::Kind::flagsChanged);
    EXPECT_EQ(d.keys[3].modifierFlags, 0u);

    QWheelEvent wheel(QPointF(50, 50), host.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::MetaModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&host, &wheel);
    ASSERT_EQ(d.scrolls.size(), 1u);
    EXPECT_DOUBLE_EQ(d.scrolls[0].deltaY, pointsPerWheelNotch);
    EXPECT_FALSE(d.scrolls[0].hasPreciseDeltas);
    EXPECT_EQ(d.scrolls[0].modifierFlags, modifier::control);
    host.setDelegate(nullptr);
}

}  // namespace
}  // namespace qv::ui
