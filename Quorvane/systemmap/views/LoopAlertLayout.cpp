/*
 * Turns a width and height into the positions of the cards and the circuit, and supplies the card
 * texts and default frame time. The lines and particles are built from the same four points and
 * bottom edge, so the dots travel along the circuit as stroked.
 */
#include "Quorvane/systemmap/views/LoopAlertLayout.h"

#include <chrono>

#include "Quorvane/systemmap/SystemMapTypes.h"

namespace qv::loopalert {

LoopNodeLayout LoopNodeLayout::make(double width, double height) {
    LoopNodeLayout l;
    l.width = width;
    l.height = height;
    l.centerY = 0.4 * height;
    l.loopBottom = height - 8;
    l.srcLeft = {16, l.centerY};
    l.srcRight = {176, l.centerY};
    l.dstLeft = {width - 176, l.centerY};
    l.dstRight = {width - 16, l.centerY};
    // The card's centre, 96, is the 16-point margin plus half of 160, so its sides fall on srcLeft
    // and srcRight. The destination mirrors it: at width 532 its card spans 356 to 516.
    l.sourceCard = {{96 - kCardWidth / 2, l.centerY - kCardHeight / 2}, {kCardWidth, kCardHeight}};
    l.destinationCard = {{width - 96 - kCardWidth / 2, l.centerY - kCardHeight / 2}, {kCardWidth, kCardHeight}};
    return l;
}

LoopLines LoopNodeLayout::lines() const {
    return {srcRight, dstLeft, dstRight, srcLeft, loopBottom};
}

LoopFlowParticles LoopNodeLayout::particles() const {
    return {srcRight, dstLeft, dstRight, srcLeft, loopBottom, kParticleCount};
}

CardNames cardNames(const LoopPath& loop) {
    if (loop.endpoints.empty()) return {"?", "?"};
    const std::string& first = loop.endpoints.front();
    return {first, loop.endpoints.size() > 1 ? loop.endpoints[1] : first};
}

const char* roleLabel(EndpointRole role) {
    return role == EndpointRole::source ? "Source" : "Dest";
}

std::string cardAccessibilityLabel(EndpointRole role, const std::string& name) {
    return std::string(roleLabel(role)) + ": " + name + ", in feedback loop";
}

double referenceDateSeconds() {
    constexpr double kUnixToReference = 978307200.0;  // 2001-01-01T00:00:00Z
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The system clock counts from the Unix epoch, hence the shift: Unix second 978307210 gives
    // 10.
    return std::chrono::duration<double>(now).count() - kUnixToReference;
}

}  // namespace qv::loopalert
