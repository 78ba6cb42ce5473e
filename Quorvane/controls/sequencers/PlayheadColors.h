// The four playhead colours, shared by the playheads panel, its roll and the
// pattern editor so a playhead looks the same everywhere.
#pragma once

#include <array>

#include "platform/ui/core/Color.h"

namespace qv {

inline const std::array<ui::Color, 4>& playheadColors() {
    static const std::array<ui::Color, 4> colors{
        ui::Color::rgb(0.0, 0.85, 0.95),
        ui::Color::rgb(0.95, 0.35, 0.55),
        ui::Color::rgb(0.95, 0.6, 0.2),
        ui::Color::rgb(0.7, 0.9, 0.25),
    };
    return colors;
}

}  // namespace qv
