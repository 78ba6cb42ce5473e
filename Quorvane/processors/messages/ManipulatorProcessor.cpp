/*
 * Applies one configured formula to up to four input values and yields the number. Storing an
 * input triggers a fresh calculation only when a listener is there to receive it; otherwise the
 * result is worked out when `currentValue` is called. The calculation itself is a function of
 * configuration and inputs alone and keeps no state. Results are not limited to 0–127 unless the
 * chosen formula clamps them, but NaN is turned into 0 before it can leave.
 */
#include "Quorvane/processors/messages/ManipulatorProcessor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {

namespace {

struct ManipulatorOperationText {
    ManipulatorOperation value;
    std::string_view text;
    std::string_view olderText;  // older documents stored the caption
};

// Each operation needs a row. Without one, `rawValue` would return the first row's text,
// `passthrough`, for it.
constexpr ManipulatorOperationText kManipulatorOperations[] = {
    {ManipulatorOperation::passthrough, "passthrough", "Pass A"},
    {ManipulatorOperation::scale, "scale", "A \u00D7 Scale"},
    {ManipulatorOperation::offset, "offset", "A + Offset"},
    {ManipulatorOperation::invert, "invert", "127 \u2212 A"},
    {ManipulatorOperation::clampFixed, "clampFixed", "Clamp A"},
    {ManipulatorOperation::add, "add", "A + B"},
    {ManipulatorOperation::subtract, "subtract", "A \u2212 B"},
    {ManipulatorOperation::multiply, "multiply", "A \u00D7 B \u00F7 127"},
    {ManipulatorOperation::minimum, "minimum", "Min(A, B)"},
    {ManipulatorOperation::maximum, "maximum", "Max(A, B)"},
    {ManipulatorOperation::average, "average", "(A + B) \u00F7 2"},
    {ManipulatorOperation::clampDynamic, "clampDynamic", "Clamp A to B\u2013C"},
    {ManipulatorOperation::weightedMix, "weightedMix", "A\u00D7B\u00F7127 + C"},
    {ManipulatorOperation::scaleClamp, "scaleClamp", "A\u00D7B\u00F7127, Clamp C\u2013D"},
    {ManipulatorOperation::lerp, "lerp", "Lerp A\u2192B by C"},
};

// Upper bound first, so a lower bound above the upper one wins.
double clampUpperFirst(double v, double lo, double hi) {
    // With v = 50, lo = 80 and hi = 20, the inner step gives 20 and the outer one 80. `std::clamp`
    // would not do here, since its behaviour is undefined when the bounds are reversed.
    return std::max(std::min(v, hi), lo);
}

}  // namespace

std::string_view rawValue(ManipulatorOperation operation) {
    for (const auto& entry : kManipulatorOperations)
        if (entry.value == operation) return entry.text;
    return kManipulatorOperations[0].text;
}

double ManipulatorProcessor::compute(const ManipulatorProcessorConfig& c, const ValueInputs::Values& in) {
    // `c` is already the configuration, so input C goes by `cc` in the formulas below.
    const double a = in.a, b = in.b, cc = in.c, d = in.d;
    double out = 0;
    switch (c.operation) {
        case ManipulatorOperation::passthrough:
            out = a;
            break;
        case ManipulatorOperation::scale:
            out = a * c.scaleFactor;
            break;
        case ManipulatorOperation::offset:
            out = a + c.offsetValue;
            break;
        case ManipulatorOperation::invert:
            // Mirrors around the MIDI range without clamping: 27 gives 100, but 200 gives −73.
            out = 127 - a;
            break;
        case ManipulatorOperation::clampFixed:
            out = clampUpperFirst(a, c.clampMin, c.clampMax);
            break;
        case ManipulatorOperation::add:
            out = a + b;
            break;
        case ManipulatorOperation::subtract:
            out = a - b;
            break;
        case ManipulatorOperation::multiply:
            // Dividing by 127 makes B act as a level: 127 leaves A unchanged, and 0 gives 0.
            out = a * b / 127;
            break;
        case ManipulatorOperation::minimum:
            out = std::min(a, b);
            break;
        case ManipulatorOperation::maximum:
            out = std::max(a, b);
            break;
        case ManipulatorOperation::average:
            out = (a + b) * 0.5;
            break;
        case ManipulatorOperation::clampDynamic:
            // The bounds are inputs B and C here, so they can cross while running; B then wins.
            out = clampUpperFirst(a, b, cc);
            break;
        case ManipulatorOperation::weightedMix:
            // C is added after the scaling and nothing limits the sum: A = 127, B = 127 and C = 10
            // give 137.
            out = a * b / 127 + cc;
            break;
        case ManipulatorOperation::scaleClamp:
            // Scaled first, then limited: A = 100 and B = 127 give 100, which C = 20 and D = 80
            // bring down to 80.
            out = clampUpperFirst(a * b / 127, cc, d);
            break;
        case ManipulatorOperation::lerp:
            // C = 0 gives A and C = 127 gives B. C is not limited, so values beyond that range
            // extrapolate: C = 254 gives 2 × B − A.
            out = a * (1 - cc / 127) + b * (cc / 127);
            break;
    }
    // Infinite inputs can meet (∞ − ∞, ∞ × 0): such a formula has no number,
    // and a NaN sent on would read as "unset" downstream. Give 0 instead.
    return std::isnan(out) ? 0.0 : out;
}

double ManipulatorProcessor::currentValue() const {
    return compute(*configSnapshot(), inputs_.values());
}

void ManipulatorProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // When the inputs report false, the method ends without telling the listener.
    if (!inputs_.set(value, portID)) return;
    if (hasOnValueChanged()) notifyValueChanged(currentValue());
}

namespace {

const ConfigCodec<ManipulatorProcessorConfig>& manipulatorCodec() {
    using C = ManipulatorProcessorConfig;
    // One instance built on first use serves both directions, so what is written and what is read
    // use the same field names and operation texts.
    static const ConfigCodec<C> codec{
        textConfigField<&C::operation, kManipulatorOperations>("operation"),
        configField<&C::scaleFactor>("scaleFactor"),
        configField<&C::offsetValue>("offsetValue"),
        configField<&C::clampMin>("clampMin"),
        configField<&C::clampMax>("clampMax"),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ManipulatorProcessor::encodeConfig(const ManipulatorProcessorConfig& c) const {
    return manipulatorCodec().encode(c);
}

Result<ManipulatorProcessorConfig> ManipulatorProcessor::decodeConfig(const ConfigData& data) const {
    return manipulatorCodec().decode(data);
}

}  // namespace qv
