/*
 * Computes contrast ratios and bisects for the smallest change to a text colour that reaches a
 * wanted ratio. Raising the alpha is tried first; if the opaque colour still falls short,
 * readableTint mixes it towards white or black. Both bisections return their upper end, which
 * moves only to points that meet the ratio. Tint answers are kept in a per-thread table keyed by
 * the exact arguments.
 */
#include "platform/ui/core/Contrast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace qv::ui {
namespace {

// Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light.
double linear(double channel) {
    const double c = std::clamp(channel, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Color over(Color top, Color bottom) {
    const double a = std::clamp(top.alpha, 0.0, 1.0);
    return {top.red * a + bottom.red * (1 - a), top.green * a + bottom.green * (1 - a),
            top.blue * a + bottom.blue * (1 - a), 1};
}

}  // namespace

double relativeLuminance(Color color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(Color text, Color background) {
    const double a = relativeLuminance(over(text, background));
    const double b = relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

Color readableOn(Color text, Color background, double ratio) {
    if (contrastRatio(text, background) >= ratio) return text;
    // The contrast grows with the alpha here: the text is lighter (or
    // darker) than the background throughout, or cannot get there at all.
    double low = std::clamp(text.alpha, 0.0, 1.0), high = 1;
    // The loop below relies on `high` passing, so the opaque colour is tested first. When it fails
    // it is still returned, and searchReadableTint takes over from there.
    if (contrastRatio(text.withAlpha(high), background) < ratio) return text.withAlpha(high);
    // Thirty halvings narrow the range to about 1e-9.
    for (int i = 0; i < 30; ++i) {
        const double middle = (low + high) / 2;
        (contrastRatio(text.withAlpha(middle), background) >= ratio ? high : low) = middle;
    }
    return text.withAlpha(high);
}

namespace {

Color searchReadableTint(Color text, Color background, double ratio) {
    const Color opaque = readableOn(text, background, ratio);
    if (contrastRatio(opaque, background) >= ratio) return opaque;
    // Near 0.18 both ends contrast about equally: white gives 1.05 / 0.23 = 4.57 and black 0.23 /
    // 0.05 = 4.6, so the default ratio is within reach on either side.
    const Color end = relativeLuminance(background) < 0.18 ? Color::white() : Color::black();
    const auto mixed = [&](double t) {
        const auto mix = [t](double a, double b) { return a + (b - a) * t; };
        return Color{mix(opaque.red, end.red), mix(opaque.green, end.green), mix(opaque.blue, end.blue), 1};
    };
    double low = 0, high = 1;
    for (int i = 0; i < 30; ++i) {
        const double middle = (low + high) / 2;
        (contrastRatio(mixed(middle), background) >= ratio ? high : low) = middle;
    }
    return mixed(high);
}

struct TintQuestion {
    Color text, background;
    double ratio = 0;
    bool operator==(const TintQuestion&) const = default;
};
struct TintQuestionHash {
    std::size_t operator()(const TintQuestion& q) const {
        double parts[9] = {q.text.red,         q.text.green,      q.text.blue,        q.text.alpha, q.background.red,
                           q.background.green, q.background.blue, q.background.alpha, q.ratio};
        std::size_t h = 0;
        for (double d : parts) {
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            // Multiplying after each part makes the order count, so swapping text and background
            // generally gives another hash.
            h = (h ^ bits) * 0x100000001B3ull;
        }
        return h;
    }
};

}  // namespace

Color readableTint(Color text, Color background, double ratio) {
    // Tables and lists ask for the same few pairs in every cell they paint,
    // and each answer is a search of some sixty luminance steps: answers are
    // kept, per thread, for as many pairs as a view plausibly uses.
    constexpr std::size_t kKeptAnswers = 1024;
    thread_local std::unordered_map<TintQuestion, Color, TintQuestionHash> answers;
    const TintQuestion question{text, background, ratio};
    if (auto it = answers.find(question); it != answers.end()) return it->second;
    // A full table is emptied at once; a dropped answer is simply searched for again.
    if (answers.size() >= kKeptAnswers) answers.clear();
    const Color answer = searchReadableTint(text, background, ratio);
    answers.emplace(question, answer);
    return answer;
}

}  // namespace qv::ui
