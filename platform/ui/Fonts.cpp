/*
 * Turns the kit's font descriptions into Qt fonts and measures text with them. Every public call
 * goes through one cache that keeps a font, its metrics and the widths measured so far for each
 * description, so repeated painting does not build fonts again. The cache has no lock, so all
 * calls must come from one thread.
 */
#include "platform/ui/Fonts.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <cmath>
#include <string>
#include <unordered_map>

#include "platform/ui/Painter.h"

namespace qv::ui {

namespace {

QFont::Weight qtWeight(FontWeight w) {
    switch (w) {
        case FontWeight::ultraLight:
            return QFont::ExtraLight;
        case FontWeight::thin:
            return QFont::Thin;
        case FontWeight::light:
            return QFont::Light;
        case FontWeight::regular:
            return QFont::Normal;
        case FontWeight::medium:
            return QFont::Medium;
        case FontWeight::semibold:
            return QFont::DemiBold;
        case FontWeight::bold:
            return QFont::Bold;
        case FontWeight::heavy:
            return QFont::ExtraBold;
        case FontWeight::black:
            return QFont::Black;
    }
    // Reached only by a value outside the enumeration.
    return QFont::Normal;
}

struct Entry {
    QFont font;
    QFontMetricsF metrics;
    // Measuring shapes the text each time, and cells measure the same few
    // labels on every paint: widths by text, cleared when full.
    std::unordered_map<std::string, double> widths;
};

// Packs the description into one number: italic in bit 0, design from bit 1, weight from bit 8 and
// the size in quarter points from bit 16. Sizes 13 and 13.1 both round to 52 and share an entry.
// The clamp bounds the size before it is rounded and shifted.
std::uint64_t key(const Font& f) {
    const auto size = static_cast<std::uint64_t>(std::lround(std::clamp(f.size, 1.0, 4096.0) * 4));
    return size << 16 | static_cast<std::uint64_t>(f.weight) << 8 | static_cast<std::uint64_t>(f.design) << 1 |
           (f.italic ? 1u : 0u);
}

// Finds or builds the entry for a font. The reference stays valid as the cache grows, since an
// unordered_map does not move its elements when it rehashes, and no entry is ever removed.
Entry& entry(const Font& f) {
    static std::unordered_map<std::uint64_t, Entry> cache;
    const auto k = key(f);
    if (auto it = cache.find(k); it != cache.end()) return it->second;
    QFont q(QString::fromLatin1(f.design == FontDesign::monospaced ? Fonts::monospacedFamily : Fonts::systemFamily));
    // Points are device-independent pixels: layouts are sized in points, so
    // text must not grow with the screen's dots per inch.
    q.setPixelSize(std::max(1, static_cast<int>(std::lround(std::isfinite(f.size) ? f.size : 13.0))));
    q.setWeight(qtWeight(f.weight));
    q.setItalic(f.italic);
    q.setStyleHint(f.design == FontDesign::monospaced ? QFont::Monospace : QFont::SansSerif);
    // Kerning would move digits of tabular figures against each other.
    q.setKerning(f.design == FontDesign::system);
    return cache.emplace(k, Entry{q, QFontMetricsF(q), {}}).first->second;
}

// The truncation names the part that is lost: head puts the ellipsis on the left and keeps the end
// of the text.
Qt::TextElideMode elideMode(Truncation t) {
    switch (t) {
        case Truncation::head:
            return Qt::ElideLeft;
        case Truncation::middle:
            return Qt::ElideMiddle;
        case Truncation::tail:
            return Qt::ElideRight;
        case Truncation::none:
            return Qt::ElideNone;
    }
    return Qt::ElideNone;
}

}  // namespace

QFont Fonts::qfont(const Font& font) {
    return entry(font).font;
}

double Fonts::textWidth(const std::string& utf8, const Font& font) {
    Entry& e = entry(font);
    // Looked up by the raw UTF-8 bytes, so a hit skips the conversion to QString as well as the
    // measuring.
    if (auto it = e.widths.find(utf8); it != e.widths.end()) return it->second;
    constexpr std::size_t maxEntries = 4096;
    // Dropping all widths at once bounds the memory without tracking their use; labels still on
    // screen are measured again at their next paint.
    if (e.widths.size() >= maxEntries) e.widths.clear();
    const double width =
        e.metrics.horizontalAdvance(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    e.widths.emplace(utf8, width);
    return width;
}

double Fonts::lineHeight(const Font& font) {
    // Line spacing is ascent plus descent plus leading, so it agrees with the three values below.
    return entry(font).metrics.lineSpacing();
}

double Fonts::ascent(const Font& font) {
    return entry(font).metrics.ascent();
}

double Fonts::descent(const Font& font) {
    return entry(font).metrics.descent();
}

double Fonts::leading(const Font& font) {
    return entry(font).metrics.leading();
}

// Shortens the text to the width with an ellipsis where the truncation asks for one. A negative
// width counts as 0. Unlike textWidth, the result is worked out on each call.
std::string Fonts::truncated(const std::string& utf8, const Font& font, double width, Truncation truncation) {
    const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return entry(font).metrics.elidedText(s, elideMode(truncation), std::max(0.0, width)).toStdString();
}

}  // namespace qv::ui
