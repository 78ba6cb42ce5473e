// The loop alert's rules, free of Qt: the window's and the drawing's sizes,
// where the two endpoint cards and the circuit sit in a W x H drawing area,
// which names the cards show, and the cards' accessibility labels.
#pragma once

#include <string>

#include "Quorvane/systemmap/views/LoopFlowParticles.h"
#include "Quorvane/systemmap/views/LoopLines.h"
#include "platform/ui/core/Events.h"

namespace qv {

struct LoopPath;

namespace loopalert {

inline constexpr double kWindowWidth = 580;
inline constexpr double kWindowHeight = 500;
inline constexpr double kDrawingHeight = 200;
inline constexpr double kDrawingPaddingX = 24;
inline constexpr double kDrawingPaddingY = 16;
inline constexpr double kCardWidth = 160;
inline constexpr double kCardHeight = 60;
inline constexpr double kCheckInterval = 0.5;
inline constexpr double kFadeInDuration = 0.2;
inline constexpr double kFadeOutDuration = 0.15;
inline constexpr int kParticleCount = 5;

enum class EndpointRole { source, destination };

// Where everything of the drawing sits in a W x H area (y grows downwards).
struct LoopNodeLayout {
    double width = 0;
    double height = 0;
    double centerY = 0;     // 0.4 H
    double loopBottom = 0;  // H - 8
    ui::Point srcLeft, srcRight, dstLeft, dstRight;
    ui::Rect sourceCard;       // 160 x 60, centred at (96, centre line)
    ui::Rect destinationCard;  // centred at (W - 96, centre line)

    static LoopNodeLayout make(double width, double height);
    LoopLines lines() const;
    LoopFlowParticles particles() const;
};

// The names the two cards show: the loop's first endpoint and its second
// (the first again when it has one), "?" for both when it has none.
struct CardNames {
    std::string source;
    std::string destination;
    bool operator==(const CardNames&) const = default;
};
CardNames cardNames(const LoopPath& loop);

// "Source" / "Dest".
const char* roleLabel(EndpointRole role);
// "<role label>: <name>, in feedback loop".
std::string cardAccessibilityLabel(EndpointRole role, const std::string& name);

// Seconds since the platform's reference date (2001-01-01 UTC): the frame
// time the particles are drawn at.
double referenceDateSeconds();

}  // namespace loopalert
}  // namespace qv
