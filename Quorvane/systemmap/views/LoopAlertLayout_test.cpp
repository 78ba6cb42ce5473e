// The loop drawing's geometry, particle positions and card texts, as pure
// functions of the drawing area and the frame time.
#include "Quorvane/systemmap/views/LoopAlertLayout.h"

#include <gtest/gtest.h>

#include "Quorvane/systemmap/SystemMapTypes.h"
#include "platform/ui/RecordingPainter.h"

namespace qv::loopalert {
namespace {

void expectNear(ui::Point actual, ui::Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

// The drawing area of the 580-wide content: 532 x 168.
const LoopNodeLayout kAlert = LoopNodeLayout::make(580 - 2 * kDrawingPaddingX, kDrawingHeight - 2 * kDrawingPaddingY);

TEST(LoopAlertLayout, TheAlertsDrawingAreaPlacesTheCardsAndTheCircuit) {
    EXPECT_DOUBLE_EQ(kAlert.width, 532);
    EXPECT_DOUBLE_EQ(kAlert.height, 168);
    EXPECT_DOUBLE_EQ(kAlert.centerY, 67.2);
    EXPECT_DOUBLE_EQ(kAlert.loopBottom, 160);
    EXPECT_DOUBLE_EQ(kAlert.sourceCard.origin.x + kAlert.sourceCard.size.width / 2, 96);
    EXPECT_DOUBLE_EQ(kAlert.destinationCard.origin.x + kAlert.destinationCard.size.width / 2, 436);
    EXPECT_DOUBLE_EQ(kAlert.sourceCard.origin.y + kAlert.sourceCard.size.height / 2, 67.2);
    EXPECT_EQ(kAlert.sourceCard.size, (ui::Size{160, 60}));
    // The circuit starts and ends at the cards' outer and inner edges.
    expectNear(kAlert.srcLeft, {16, 67.2});
    expectNear(kAlert.srcRight, {176, 67.2});
    expectNear(kAlert.dstLeft, {356, 67.2});
    expectNear(kAlert.dstRight, {516, 67.2});

    const LoopLines lines = kAlert.lines();
    EXPECT_DOUBLE_EQ(lines.mx(), 266);
    expectNear(lines.control1(), {326, 170});
    expectNear(lines.control2(), {206, 170});
    const auto forward = lines.forwardChevron();
    expectNear(forward[0], {261, 63.2});
    expectNear(forward[1], {271, 67.2});  // points right
    const auto back = lines.returnChevron();
    expectNear(back[0], {271, 140.3});
    expectNear(back[1], {261, 144.3});  // points left
    // Each chevron sits on its path: its middle is the path's middle.
    const auto curve = [&](double t) {
        const double u = 1 - t;
        return ui::Point{u * u * u * lines.dstRight.x + 3 * u * u * t * lines.control1().x +
                             3 * u * t * t * lines.control2().x + t * t * t * lines.srcLeft.x,
                         u * u * u * lines.dstRight.y + 3 * u * u * t * lines.control1().y +
                             3 * u * t * t * lines.control2().y + t * t * t * lines.srcLeft.y};
    };
    const ui::Point returnMiddle = curve(0.5);
    EXPECT_NEAR((back[0].x + back[1].x) / 2, returnMiddle.x, 1e-9);
    EXPECT_NEAR(back[1].y, returnMiddle.y, 1e-9);
    EXPECT_NEAR(forward[1].y, lines.srcRight.y, 1e-9);
}

TEST(LoopAlertLayout, TheCircuitIsStrokedAsGlowAndCoreWithTwoRoundChevrons) {
    ui::RecordingPainter painter;
    kAlert.lines().draw(painter);
    const auto calls = painter.drawingCalls();
    ASSERT_EQ(calls.size(), 6u);  // two paths, twice each, then two chevrons
    EXPECT_NE(calls[0].find("width=10"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("width=2"), std::string::npos) << calls[1];
    EXPECT_NE(calls[4].find("round"), std::string::npos) << calls[4];
}

TEST(LoopAlertLayout, ParticlesFollowTheForwardLineThenTheReturnCurve) {
    const LoopFlowParticles particles = kAlert.particles();
    ASSERT_EQ(particles.particleCount, 5);
    for (const double t : {0.0, 2.5, 5.0, 1000.0}) {  // 0.4 t is whole
        SCOPED_TRACE(t);
        expectNear(particles.position(0, t), kAlert.srcRight);
        const double along = 4.0 / 7.0;  // phase 0.2 of the first 0.35
        expectNear(particles.position(1, t),
                   {kAlert.srcRight.x + along * (kAlert.dstLeft.x - kAlert.srcRight.x), kAlert.centerY});
        for (int i = 2; i < 5; ++i) {
            EXPECT_GE(particles.phase(i, t), 0.35);
            EXPECT_GT(particles.position(i, t).y, kAlert.centerY);  // below the cards, on the way back
        }
    }
    // The return curve starts at dstRight and closes at srcLeft.
    expectNear(particles.position(0, 0.35 / 0.4), kAlert.dstRight);
    const ui::Point nearEnd = particles.position(0, 0.999999 / 0.4);
    EXPECT_NEAR(nearEnd.x, kAlert.srcLeft.x, 1e-3);
    // One circuit takes 2.5 s; the five are spaced half a second apart.
    expectNear(particles.position(3, 1.7), particles.position(3, 4.2));
    expectNear(particles.position(1, 1.0), particles.position(0, 1.5));
}

TEST(LoopAlertLayout, ParticlesDrawAGlowAndACorePerParticle) {
    ui::RecordingPainter painter;
    kAlert.particles().draw(painter, 0);
    ASSERT_EQ(painter.drawingCalls().size(), 10u);
}

TEST(LoopAlertLayout, CardsNameTheLoopsEndpointsSourceFirst) {
    struct Case {
        std::vector<std::string> endpoints;
        CardNames names;
    };
    const std::vector<Case> cases{
        {{"Keys", "Synth"}, {"Keys", "Synth"}},
        {{"Loop Bus"}, {"Loop Bus", "Loop Bus"}},
        {{}, {"?", "?"}},
    };
    for (const auto& c : cases) {
        LoopPath loop;
        loop.endpoints = c.endpoints;
        EXPECT_EQ(cardNames(loop), c.names);
    }
    EXPECT_EQ(cardAccessibilityLabel(EndpointRole::source, "Keys"), "Source: Keys, in feedback loop");
    EXPECT_EQ(cardAccessibilityLabel(EndpointRole::destination, "Synth"), "Dest: Synth, in feedback loop");
}

}  // namespace
}  // namespace qv::loopalert
