/*
 * Turns window frames into stored text and back, and picks the frame a new main window opens with.
 * `restoreWindowFrame` reads the stored text with `rectFromText`, tests it with
 * `validateSavedFrame` and falls back to a default when either step yields nothing usable.
 * Malformed text needs no error path: it becomes the zero rectangle, which fails the size check.
 * The window title is made here too, independently of the frames.
 */
#include "Quorvane/app/MainWindowFrame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qv::app {
namespace {

// Shortest text that reads back as the same double; integers without a point.
std::string number(double value) {
    // Infinity and NaN are written as 0, since `numbers` would refuse the whole text because of
    // them.
    if (!std::isfinite(value)) value = 0;
    char buffer[32];
    // The shortest form of a double takes at most 24 characters, so the buffer fits every value
    // and the error code needs no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Reads the numbers of the text in order, skipping braces, commas and spaces.
std::vector<double> numbers(std::string_view text) {
    std::vector<double> found;
    std::size_t i = 0;
    // Stops at five, one more than a rectangle has: enough for `rectFromText` to notice a surplus
    // number.
    while (i < text.size() && found.size() < 5) {
        const char c = text[i];
        if (c == '{' || c == '}' || c == ',' || c == ' ') {
            ++i;
            continue;
        }
        double value = 0;
        const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
        // `from_chars` also accepts "nan" and "inf", hence the second test. One bad token discards
        // the numbers already found.
        if (result.ec != std::errc() || !std::isfinite(value)) return {};
        found.push_back(value);
        i = static_cast<std::size_t>(result.ptr - text.data());
    }
    return found;
}

double overlap(double aMin, double aMax, double bMin, double bMax) {
    return std::max(0.0, std::min(aMax, bMax) - std::max(aMin, bMin));
}

}  // namespace

std::string frameText(const ui::Rect& frame) {
    return "{{" + number(frame.origin.x) + ", " + number(frame.origin.y) + "}, {" + number(frame.size.width) + ", " +
           number(frame.size.height) + "}}";
}

ui::Rect rectFromText(std::string_view text) {
    const auto n = numbers(text);
    // A text without any brace is refused even when it holds four numbers, such as "1 2 3 4".
    if (n.size() != 4 || text.find('{') == std::string_view::npos) return {};
    return {{n[0], n[1]}, {n[2], n[3]}};
}

std::optional<ui::Rect> validateSavedFrame(const ui::Rect& frame, const std::vector<ui::Rect>& screens) {
    if (frame.size.width < kSmallestSavedFrame.width || frame.size.height < kSmallestSavedFrame.height)
        return std::nullopt;
    if (screens.empty()) return frame;
    for (const auto& screen : screens) {
        // Both overlaps must be reached on the same screen; shares on several screens are not
        // added up.
        if (overlap(frame.minX(), frame.maxX(), screen.minX(), screen.maxX()) >= kSmallestScreenOverlap &&
            overlap(frame.minY(), frame.maxY(), screen.minY(), screen.maxY()) >= kSmallestScreenOverlap)
            return frame;
    }
    return std::nullopt;
}

ui::Rect restoreWindowFrame(const std::optional<std::string>& stored, const std::optional<ui::Rect>& mainScreen,
                            const std::vector<ui::Rect>& screens, ui::Size defaultSize) {
    if (stored) {
        if (auto frame = validateSavedFrame(rectFromText(*stored), screens)) return *frame;
    }
    if (mainScreen) {
        // For a 1920 × 1050 screen at (0, 30) the centre is (960, 555), so an 1100 × 720 window
        // starts at (410, 195).
        return {{mainScreen->midX() - defaultSize.width / 2, mainScreen->midY() - defaultSize.height / 2}, defaultSize};
    }
    return {kOriginWithoutScreen, defaultSize};
}

std::string mainWindowTitle(const std::optional<std::string>& documentPath) {
    if (!documentPath || documentPath->empty()) return "Quorvane[*]";
    // Without a slash `find_last_of` gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string name = documentPath->substr(documentPath->find_last_of('/') + 1);
    constexpr std::string_view kExtension = ".quorvane";
    // The strict comparison keeps a file named just ".quorvane" from ending up with an empty name.
    if (name.size() > kExtension.size() && name.ends_with(kExtension)) name.resize(name.size() - kExtension.size());
    if (name.empty()) return "Quorvane[*]";
    // Qt reads "[*]" as the marker: one in the name itself is doubled to show as written.
    std::string escaped;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // "a[*]b" becomes "a[*][*]b"; the extra step of 2 and the loop's own increment pass over
        // the three characters.
        if (name.compare(at, 3, "[*]") == 0) {
            escaped += "[*][*]";
            at += 2;
        } else {
            escaped += name[at];
        }
    }
    return escaped + "[*] \u2014 Quorvane";
}

}  // namespace qv::app
