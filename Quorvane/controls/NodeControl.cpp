/*
 * Implements the shared helpers that node controls draw on: one palette, one text scale, two ways
 * of turning text into identifier parts, the replaceable scheduler and the lookup of adjustable
 * children. The palette and the scale are function-local statics fixed at first use, whereas the
 * scheduler pointer is read afresh on each call, so installing another one takes effect for later
 * calls.
 */
#include "Quorvane/controls/NodeControl.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

const NodeControlPalette& NodeControlPalette::shared() {
    // The kit's Theme is the dark appearance already.
    static const NodeControlPalette palette{
        ui::Theme::secondaryLabel(), ui::Theme::label(),  ui::Color::white(0.08),
        ui::Theme::accent(),         ui::Theme::accent(), ui::Color::white(0.1),
    };
    return palette;
}

double nodeControlContentsScale(std::optional<double> screenPixelRatio) {
    // A ratio of zero or below counts as none: 1.5 stays 1.5, 0 gives 2.0.
    return screenPixelRatio && *screenPixelRatio > 0 ? *screenPixelRatio : 2.0;
}

double nodeControlContentsScale() {
    static const double scale = [] {
        std::optional<double> ratio;
        // Without an application object there is no screen to ask; a first call made that early
        // fixes 2.0 for the rest of the run.
        if (qGuiApp) {
            if (const QScreen* screen = QGuiApplication::primaryScreen()) ratio = screen->devicePixelRatio();
        }
        return nodeControlContentsScale(ratio);
    }();
    return scale;
}

std::string identifierSlug(std::string_view text) {
    const std::string lower = text::lowerCasedRoot(text);
    std::string out;
    bool pendingHyphen = false;
    for (std::string_view ch : text::graphemeClusters(lower)) {
        if (text::isLetter(ch) || text::hasNumericValue(ch)) {
            // The hyphen is written only once another kept character follows, which drops trailing
            // ones: " Note  On!" gives "note-on".
            if (pendingHyphen && !out.empty()) out += '-';
            pendingHyphen = false;
            out.append(ch);
        } else {
            pendingHyphen = true;
        }
    }
    return out;
}

std::string buttonIdentifierSlug(std::string_view title) {
    const std::string lower = text::lowerCasedRoot(title);
    constexpr std::uint32_t kept = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += '-';
        out += piece;
        piece.clear();
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
    const auto length = static_cast<std::int32_t>(lower.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves `i` past the whole scalar and sets `c` negative on malformed UTF-8, which
        // then splits like punctuation; "A+B" gives "a-b".
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & kept) != 0) {
            piece.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            flush();
        }
    }
    flush();
    return out;
}

namespace {
ui::Scheduler* installedScheduler = nullptr;
}

ui::Scheduler& nodeControlScheduler() {
    return installedScheduler ? *installedScheduler : ui::MainQueueScheduler::shared();
}

void setNodeControlScheduler(ui::Scheduler* scheduler) {
    installedScheduler = scheduler;
}

AccessibilityAdjustable* childAdjustable(const std::vector<std::shared_ptr<NodeControl>>& children,
                                         const std::string& identifier) {
    // Null children are skipped, and child order decides when two answer.
    for (const auto& child : children)
        if (auto* adjustable = child ? child->accessibilityAdjustable(identifier) : nullptr) return adjustable;
    return nullptr;
}

}  // namespace qv
