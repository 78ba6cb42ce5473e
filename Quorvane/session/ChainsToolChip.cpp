#include "Quorvane/session/ChainsToolChip.h"

#include <cmath>

namespace qv {

double chainsToolChipWidth(std::string_view name, bool isScript, const TextMeasurer& measurer) {
    double text = measurer.chipNameWidth(name);
    if (!std::isfinite(text) || text < 0.0) text = 0.0;  // a broken measurement must not size the chip
    const double sum = text + (isScript ? 141.0 : 119.0);
    return std::ceil(sum / 10.0) * 10.0;
}

}  // namespace qv
