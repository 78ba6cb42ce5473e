#include "platform/ui/QtPainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QTextLayout>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/base/HashCombine.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/PaintBands.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"

namespace qv::ui {

namespace {

void mixHash(std::size_t& h, std::size_t v) {
    h = hashCombine(h, v);
}

void mixFont(std::size_t& h, const Font& font) {
    mixHash(h, std::hash<double>()(font.size));
    mixHash(h, static_cast<std::size_t>(font.weight) * 31 + static_cast<std::size_t>(font.design) * 7 +
                   (font.italic ? 1 : 0));
}

struct FontHash {
    std::size_t operator()(const Font& font) const {
        std::size_t h = 0;
        mixFont(h, font);
        return h;
    }
};

QRectF painterQRect(Rect r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

Qt::PenCapStyle qcap(LineCap c) {
    switch (c) {
        case LineCap::butt:
            return Qt::FlatCap;
        case LineCap::round:
            return Qt::RoundCap;
        case LineCap::square:
            return Qt::SquareCap;
    }
    return Qt::FlatCap;
}

Qt::PenJoinStyle qjoin(LineJoin j) {
    switch (j) {
        case LineJoin::miter:
            return Qt::MiterJoin;
        case LineJoin::round:
            return Qt::RoundJoin;
        case LineJoin::bevel:
            return Qt::BevelJoin;
    }
    return Qt::MiterJoin;
}

QPen qpen(const StrokeStyle& s) {
    QPen pen(toQColor(s.color), s.width, Qt::SolidLine, qcap(s.cap), qjoin(s.join));
    if (!s.dash.empty() && s.width > 0) {
        // Qt measures dashes in line widths; ours are points.
        QList<qreal> pattern;
        for (double d : s.dash) pattern.append(d / s.width);
        if (pattern.size() % 2) pattern.append(pattern);  // odd patterns repeat, as the layer model does
        pen.setDashPattern(pattern);
        pen.setDashOffset(s.dashPhase / s.width);
    }
    return pen;
}

// The glyph's area on the 24-point grid: one path, filled once, so cut-outs
// and overlaps need no layers.
const QPainterPath* glyphArea(const std::string& name) {
    static std::unordered_map<std::string, QPainterPath> cache;
    if (auto it = cache.find(name); it != cache.end()) return &it->second;
    const SymbolGlyph* g = Symbols::glyph(name);
    if (!g) return nullptr;
    QPainterPath area;
    area.setFillRule(Qt::WindingFill);
    for (const auto& part : g->parts) {
        QPainterPath p = QtPainter::toQPainterPath(part.path);
        if (part.kind == SymbolGlyph::Part::Kind::stroke || part.kind == SymbolGlyph::Part::Kind::cutStroke) {
            QPainterPathStroker stroker;
            stroker.setWidth(part.width);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            p = stroker.createStroke(p);
        }
        p = p.simplified();
        const bool cut =
            part.kind == SymbolGlyph::Part::Kind::cutFill || part.kind == SymbolGlyph::Part::Kind::cutStroke;
        area = cut ? area.subtracted(p) : area.united(p);
    }
    return &cache.emplace(name, area.simplified()).first->second;
}

}  // namespace

QtPainter::QtPainter(QPainter& painter) : p_(painter) {
    p_.setRenderHint(QPainter::Antialiasing, true);
    p_.setRenderHint(QPainter::TextAntialiasing, true);
}

void QtPainter::save() {
    p_.save();
    ++depth_;
}
void QtPainter::restore() {
    p_.restore();
    depth_ = std::max(0, depth_ - 1);
    if (pathClipDepth_ > depth_) pathClipDepth_ = -1;
}

void QtPainter::concat(const AffineTransform& t) {
    p_.setWorldTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

void QtPainter::multiplyOpacity(double opacity) {
    p_.setOpacity(p_.opacity() * std::clamp(opacity, 0.0, 1.0));
}

void QtPainter::clipRect(Rect r) {
    p_.setClipRect(painterQRect(r), Qt::IntersectClip);
}

void QtPainter::clipPath(const Path& p) {
    p_.setClipPath(toQPainterPath(p), Qt::IntersectClip);
    if (pathClipDepth_ < 0) pathClipDepth_ = depth_;
}

void QtPainter::fillRect(Rect r, Color c) {
    const QRectF rect = painterQRect(r);
    const QTransform device = p_.deviceTransform();
    if (device.type() <= QTransform::TxScale) {
        const QRectF exact = device.mapRect(rect);
        QRect area = exact.toAlignedRect();
        const bool onPixels = QRectF(area) == exact;
        const int threaded = onPixels ? bands::threadedRows : bands::threadedRows / 3;
        if (area.height() >= threaded && p_.hasClipping())
            area &= device.mapRect(p_.clipBoundingRect()).toAlignedRect();
        if (area.height() >= threaded) {
            // Bands cut on whole device rows, so no edge is blended twice.
            const QTransform world = p_.worldTransform();
            bands::inBands(
                area,
                [&](const QRect& band) {
                    p_.save();
                    p_.resetTransform();
                    p_.setClipRect(band, Qt::IntersectClip);
                    p_.setWorldTransform(world);
                    p_.fillRect(rect, toQColor(c));
                    p_.restore();
                },
                onPixels ? bands::rows : bands::antialiasedRows);
            return;
        }
    }
    p_.fillRect(rect, toQColor(c));
}

void QtPainter::fillPath(const Path& p, Color c) {
    if (keepsSmallFills_ && fillFromKeptImage(p, c)) return;
    p_.fillPath(toQPainterPath(p), toQColor(c));
}

namespace {

// A path in device pixels, moved by whole pixels to the top left of its
// bounds, and the colour it is filled with: two fills with equal keys
// rasterise to the same coverage, a whole-pixel offset apart.
struct FillKey {
    Path path;
    Color color;
    bool operator==(const FillKey&) const = default;
};

struct FillKeyHash {
    std::size_t operator()(const FillKey& k) const {
        std::size_t h = k.path.elements().size();
        for (const auto& e : k.path.elements())
            for (const Point& p : e.p) {
                mixHash(h, std::hash<double>()(p.x));
                mixHash(h, std::hash<double>()(p.y));
            }
        for (double v : {k.color.red, k.color.green, k.color.blue, k.color.alpha}) mixHash(h, std::hash<double>()(v));
        return h;
    }
};

}  // namespace

bool QtPainter::fillFromKeptImage(const Path& p, Color c) {
    // An image blended over the target gives what the path's own coverage
    // does only at full opacity, source-over and no antialiased clip; a
    // scaled or rotated painter rasterises differently.
    if (pathClipDepth_ >= 0 || p_.opacity() != 1.0 || p_.compositionMode() != QPainter::CompositionMode_SourceOver ||
        !p_.testRenderHint(QPainter::Antialiasing) || p.isEmpty())
        return false;
    const QTransform device = p_.deviceTransform();
    if (device.type() > QTransform::TxTranslate) return false;
    // In device pixels as Qt maps the path (x + dx), then moved by whole
    // pixels, which is exact from the origin on.
    const Path onDevice = p.transformed(AffineTransform::translation(device.dx(), device.dy()));
    const Rect bounds = onDevice.controlPointBounds();
    constexpr double largest = 256;
    if (!(bounds.origin.x >= 0 && bounds.origin.y >= 0 && bounds.size.width <= largest &&
          bounds.size.height <= largest))
        return false;
    const double left = std::floor(bounds.origin.x), top = std::floor(bounds.origin.y);
    FillKey key{onDevice.transformed(AffineTransform::translation(-left, -top)), c};
    // Cleared when full, by count or by the pixels kept.
    static std::unordered_map<FillKey, QImage, FillKeyHash> cache;
    static std::size_t keptBytes = 0;
    constexpr std::size_t maxEntries = 1024, maxBytes = 8u << 20;
    auto it = cache.find(key);
    if (it == cache.end()) {
        QImage image(static_cast<int>(std::ceil(bounds.maxX() - left)) + 1,
                     static_cast<int>(std::ceil(bounds.maxY() - top)) + 1, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return false;
        image.fill(Qt::transparent);
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing, true);
        ip.fillPath(toQPainterPath(key.path), toQColor(c));
        ip.end();
        const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
        if (cache.size() >= maxEntries || keptBytes + bytes > maxBytes) {
            cache.clear();
            keptBytes = 0;
        }
        keptBytes += bytes;
        it = cache.emplace(std::move(key), std::move(image)).first;
    }
    // At the whole pixel in device space, through the current translation.
    p_.drawImage(QPointF(left - device.dx(), top - device.dy()), it->second);
    return true;
}

void QtPainter::strokePath(const Path& p, const StrokeStyle& style) {
    if (style.width <= 0) return;
    p_.strokePath(toQPainterPath(p), qpen(style));
}

void QtPainter::fillLinearGradient(const Path& p, Point start, Point end, const std::vector<GradientStop>& stops) {
    QLinearGradient g(start.x, start.y, end.x, end.y);
    for (const auto& s : stops) g.setColorAt(std::clamp(s.location, 0.0, 1.0), toQColor(s.color));
    p_.fillPath(toQPainterPath(p), g);
}

namespace {

// Eliding measures the string again and again; a canvas draws the same few
// hundred labels every frame, so the results are kept per (string, font,
// width, mode). Cleared when full: labels change far less often than that.
const QString& truncatedText(const std::string& utf8, const Font& font, double width, Truncation truncation) {
    struct Key {
        std::string text;
        Font font;
        double width;
        Truncation truncation;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<std::string>()(k.text);
            mixFont(h, k.font);
            mixHash(h, std::hash<double>()(k.width));
            mixHash(h, static_cast<std::size_t>(k.truncation));
            return h;
        }
    };
    static std::unordered_map<Key, QString, Hash> cache;
    constexpr std::size_t maxEntries = 4096;
    Key key{utf8, font, width, truncation};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() >= maxEntries) cache.clear();
    QString text = QString::fromStdString(Fonts::truncated(utf8, font, width, truncation));
    return cache.emplace(std::move(key), std::move(text)).first->second;
}

// The text as drawText lays it out, and the QPainter flags for it.
int textLayout(const std::string& utf8, Rect rect, const Font& font, const TextOptions& options, QString& text) {
    int flags = options.verticallyCentered ? Qt::AlignVCenter : Qt::AlignTop;
    switch (options.alignment) {
        case TextAlignment::left:
            flags |= Qt::AlignLeft;
            break;
        case TextAlignment::center:
            flags |= Qt::AlignHCenter;
            break;
        case TextAlignment::right:
            flags |= Qt::AlignRight;
            break;
    }
    if (options.wrapped) {
        flags |= Qt::TextWordWrap;
    } else {
        flags |= Qt::TextSingleLine;
    }
    if (!options.wrapped && options.truncation != Truncation::none) {
        text = truncatedText(utf8, font, rect.size.width, options.truncation);
    } else {
        text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }
    return flags;
}

// One line of text shaped and laid out once, with what placing it takes.
struct LaidOutLine {
    std::unique_ptr<QTextLayout> layout;
    QGlyphRun run;      // in place of the layout: glyphs placed as the layout places them
    qreal width = 0;    // natural width: the bounds that decide clipping
    qreal advance = 0;  // what right and centred alignment go by
    qreal height = 0;
};

std::size_t gTemplateLines = 0;  // lines placed from a kept glyph form

// Lays one line out as QPainter does.
LaidOutLine layOut(const QString& text, const QFont& qfont, Qt::LayoutDirection direction, const Font& font) {
    LaidOutLine laid;
    laid.layout = std::make_unique<QTextLayout>(text, qfont);
    laid.layout->setCacheEnabled(true);
    QTextOption option;
    option.setTextDirection(direction);
    laid.layout->setTextOption(option);
    laid.layout->beginLayout();
    QTextLine line = laid.layout->createLine();
    line.setLineWidth(0x01000000);  // unbounded, as QPainter lays out a single line
    line.setPosition({0, 0});
    laid.layout->endLayout();
    laid.width = line.naturalTextWidth();
    laid.advance = line.horizontalAdvance();
    laid.height = Fonts::lineHeight(font);  // ascent + descent, as there is no leading
    return laid;
}

// A table's times are new texts on every tick, each shaped afresh, though in
// a monospaced font their digits, colons and points are placed alike
// whatever the text: each glyph one advance after the last, none of them
// kerned or substituted. Where a font's layout of every pair of them shows
// exactly that, a new text of them takes a kept layout of one as long that
// ends in the same glyph (its width takes that glyph's bearing) with its own
// glyphs put in: the very run its own layout would give, with no shaping.
// The first texts of each form are laid out in full as well and compared;
// one difference and the font goes the long way from then on.
class GlyphTemplates {
public:
    static constexpr std::u16string_view kCharacters = u"0123456789:.";

    static bool applies(const QString& text) {
        if (text.isEmpty() || text.size() > 64) return false;
        for (const QChar c : text)
            if (kCharacters.find(c.unicode()) == std::u16string_view::npos) return false;
        return true;
    }

    // The line for text from a kept form, or false when the font has none.
    bool lineFor(const QString& text, const QFont& qfont, Qt::LayoutDirection direction, const Font& font,
                 LaidOutLine& out) {
        if (!prepare(qfont, direction, font)) return false;
        const auto key = std::pair(static_cast<int>(text.size()), text.back().unicode());
        auto it = forms_.find(key);
        if (it == forms_.end()) {
            if (forms_.size() >= 256) return false;
            LaidOutLine laid = layOut(text, qfont, direction, font);
            const auto runs = laid.layout->glyphRuns();
            if (runs.size() != 1 || !matches(runs.front(), text)) {
                failed_ = true;
                return false;
            }
            it = forms_.emplace(key, Form{runs.front(), laid.width, laid.advance, laid.height, 0}).first;
            out = std::move(laid);
            return true;
        }
        Form& form = it->second;
        QGlyphRun run = runOf(form, text);
        if (form.checked < kChecks) {
            ++form.checked;
            LaidOutLine full = layOut(text, qfont, direction, font);
            const auto runs = full.layout->glyphRuns();
            if (runs.size() != 1 || runs.front().glyphIndexes() != run.glyphIndexes() ||
                runs.front().positions() != run.positions() || runs.front().rawFont() != run.rawFont() ||
                full.width != form.width || full.advance != form.advance) {
                failed_ = true;
                out = std::move(full);
                return true;
            }
        }
        place(form, std::move(run), out);
        return true;
    }

    // The line for text from a kept form that its checks have proven; false
    // where there is none yet (lineFor makes and checks them).
    bool provenLineFor(const QString& text, LaidOutLine& out) const {
        if (failed_ || !prepared_) return false;
        const auto it = forms_.find(std::pair(static_cast<int>(text.size()), text.back().unicode()));
        if (it == forms_.end() || it->second.checked < kChecks) return false;
        out.layout.reset();
        place(it->second, runOf(it->second, text), out);
        return true;
    }

private:
    static constexpr int kChecks = 8;
    struct Form {
        QGlyphRun run;
        qreal width, advance, height;
        int checked;
    };
    // The form's run with the text's own glyphs put in.
    QGlyphRun runOf(const Form& form, const QString& text) const {
        QGlyphRun run = form.run;
        QList<quint32> glyphs(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) glyphs[i] = glyphOf(text[i]);
        run.setGlyphIndexes(glyphs);
        return run;
    }
    static void place(const Form& form, QGlyphRun run, LaidOutLine& out) {
        out.run = std::move(run);
        out.width = form.width;
        out.advance = form.advance;
        out.height = form.height;
        ++gTemplateLines;
    }

    // Lays out every pair of the characters once: true when each glyph sits
    // one advance after the last, on one baseline, as the font maps it.
    bool prepare(const QFont& qfont, Qt::LayoutDirection direction, const Font& font) {
        if (failed_) return false;
        if (prepared_) return true;
        prepared_ = true;
        QString probe;
        for (const char16_t a : kCharacters)
            for (const char16_t b : kCharacters) {
                probe += QChar(a);
                probe += QChar(b);
            }
        const LaidOutLine laid = layOut(probe, qfont, direction, font);
        const auto runs = laid.layout->glyphRuns();
        if (runs.size() != 1 || runs.front().glyphIndexes().size() != probe.size()) {
            failed_ = true;
            return false;
        }
        const QGlyphRun& run = runs.front();
        const auto positions = run.positions();
        const auto glyphs = run.glyphIndexes();
        const qreal step = positions.size() > 1 ? positions[1].x() - positions[0].x() : 0;
        for (qsizetype i = 0; i < probe.size(); ++i) {
            const auto slot = kCharacters.find(probe[i].unicode());
            if (glyphs_[slot] == 0) glyphs_[slot] = glyphs[i];
            if (glyphs_[slot] != glyphs[i] || positions[i].y() != positions[0].y() ||
                positions[i].x() != positions[0].x() + step * static_cast<qreal>(i)) {
                failed_ = true;
                return false;
            }
        }
        return step > 0;
    }

    bool matches(const QGlyphRun& run, const QString& text) const {
        const auto glyphs = run.glyphIndexes();
        if (glyphs.size() != text.size()) return false;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (glyphs[i] != glyphOf(text[i])) return false;
        return true;
    }

    quint32 glyphOf(QChar c) const { return glyphs_[kCharacters.find(c.unicode())]; }

    bool prepared_ = false;
    bool failed_ = false;
    std::array<quint32, kCharacters.size()> glyphs_{};
    std::map<std::pair<int, char16_t>, Form> forms_;
};

// Shaping and laying out a label costs far more than drawing its glyphs, and
// views draw the same labels over and over (a table's cells on every tick),
// so single lines are kept per (text, font, direction). Cleared when full.
// Null for what only QPainter's own layout handles the same (line breaks,
// tabs, decorations, leading, right-to-left painters, bottom or justified
// alignment, leading spaces on the right).
const LaidOutLine* laidOutLine(const QPainter& p, const QString& text, const Font& font, int flags) {
    if ((flags & (Qt::TextWordWrap | Qt::AlignBottom | Qt::AlignJustify)) || p.layoutDirection() == Qt::RightToLeft)
        return nullptr;
    for (const QChar c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return nullptr;
    if ((flags & Qt::AlignRight) && text.startsWith(u' ')) return nullptr;
    const QFont& qfont = p.font();
    if (qfont.underline() || qfont.overline() || qfont.strikeOut()) return nullptr;
    static std::unordered_map<Font, GlyphTemplates, FontHash> templates;
    const bool templated = font.design == FontDesign::monospaced && p.layoutDirection() != Qt::RightToLeft &&
                           GlyphTemplates::applies(text);
    if (templated) {
        // A proven form places a line for less than looking it up costs, and
        // a table's times are new on every tick: such lines are not kept, so
        // they neither fill the store nor push the labels out of it. Drawn
        // at once, before the next text is asked for.
        static LaidOutLine placed;
        if (const auto it = templates.find(font);
            it != templates.end() && Fonts::leading(font) == 0 && it->second.provenLineFor(text, placed))
            return &placed;
    }
    // The kit's fonts are sized in pixels, so the device's resolution does not change the layout.
    struct Key {
        QString text;
        Font font;
        Qt::LayoutDirection direction;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = qHash(k.text);
            mixFont(h, k.font);
            mixHash(h, static_cast<std::size_t>(k.direction));
            return h;
        }
    };
    static std::unordered_map<Key, LaidOutLine, Hash> cache;
    constexpr std::size_t maxEntries = 2048;
    Key key{text, font, p.layoutDirection()};
    if (auto it = cache.find(key); it != cache.end()) return &it->second;
    // The font's metrics are kept by Fonts: a table's new texts miss this cache on every tick.
    if (Fonts::leading(font) != 0) return nullptr;
    if (cache.size() >= maxEntries) cache.clear();
    LaidOutLine laid;
    bool fromTemplate = false;
    if (templated) fromTemplate = templates[font].lineFor(text, qfont, p.layoutDirection(), font, laid);
    if (!fromTemplate) laid = layOut(text, qfont, p.layoutDirection(), font);
    return &cache.emplace(std::move(key), std::move(laid)).first->second;
}

// Draws a kept line where QPainter::drawText(rect, flags, text) puts it,
// clipped to the rectangle only when it does not fit, as that does.
void drawLaidOutLine(QPainter& p, const LaidOutLine& laid, const QRectF& r, int flags) {
    const qreal y = (flags & Qt::AlignVCenter) ? (r.height() - laid.height) / 2 : 0;
    const auto offset = [&](qreal width) {
        if (flags & Qt::AlignRight) return r.width() - width;
        if (flags & Qt::AlignHCenter) return (r.width() - width) / 2;
        return qreal(0);
    };
    const bool clip = !r.contains(QRectF(r.x() + offset(laid.width), r.y() + y, laid.width, laid.height));
    if (clip) {
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
    }
    const QPointF at(r.x() + offset(laid.advance), r.y() + y);
    if (laid.layout) {
        laid.layout->lineAt(0).draw(&p, at);
    } else {
        p.drawGlyphRun(at, laid.run);
    }
    if (clip) p.restore();
}

}  // namespace

void QtPainter::drawText(const std::string& utf8, Rect rect, const Font& font, Color color,
                         const TextOptions& options) {
    if (utf8.empty()) return;
    // Setting a font resolves and copies it even when it is the one set: a
    // table draws the same font in every row.
    if (const QFont& qfont = Fonts::qfont(font); p_.font() != qfont) p_.setFont(qfont);
    p_.setPen(toQColor(color));
    QString text;
    if (!options.wrapped && options.truncation != Truncation::none) {
        // Eliding measures a text only to give it back whole when it fits,
        // and a table's cells are mostly new texts that fit: one clearly
        // narrower than its rectangle is drawn from its own layout. Trailing
        // spaces and Qt's length variants are measured apart, so those go
        // the long way.
        TextOptions whole = options;
        whole.truncation = Truncation::none;
        const int flags = textLayout(utf8, rect, font, whole, text);
        const LaidOutLine* laid = laidOutLine(p_, text, font, flags);
        if (laid && laid->width <= rect.size.width - 1 && !text.back().isSpace() && !text.contains(QChar(0x9c))) {
            drawLaidOutLine(p_, *laid, painterQRect(rect), flags);
            return;
        }
    }
    const int flags = textLayout(utf8, rect, font, options, text);
    if (const LaidOutLine* laid = laidOutLine(p_, text, font, flags))
        drawLaidOutLine(p_, *laid, painterQRect(rect), flags);
    else
        p_.drawText(painterQRect(rect), flags, text);
}

std::size_t QtPainter::glyphFormLineCount() {
    return gTemplateLines;
}

Rect QtPainter::textBounds(const std::string& utf8, Rect rect, const Font& font, const TextOptions& options) {
    if (utf8.empty()) return {rect.origin, {0, 0}};
    // The compositor asks for every text layer's box on every frame, and
    // measuring lays the text out again: boxes are kept per arguments.
    // Cleared when full.
    struct Key {
        std::string text;
        Rect rect;
        Font font;
        TextOptions options;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<std::string>()(k.text);
            for (double v : {k.rect.origin.x, k.rect.origin.y, k.rect.size.width, k.rect.size.height})
                mixHash(h, std::hash<double>()(v));
            mixFont(h, k.font);
            mixHash(h, static_cast<std::size_t>(k.options.alignment) * 16 +
                           static_cast<std::size_t>(k.options.truncation) * 4 + (k.options.wrapped ? 2 : 0) +
                           (k.options.verticallyCentered ? 1 : 0));
            return h;
        }
    };
    static std::unordered_map<Key, Rect, Hash> cache;
    constexpr std::size_t maxEntries = 2048;
    Key key{utf8, rect, font, options};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() >= maxEntries) cache.clear();
    QString text;
    const int flags = textLayout(utf8, rect, font, options, text);
    const QRectF laid =
        QFontMetricsF(Fonts::qfont(font)).boundingRect(painterQRect(rect), flags, text).united(painterQRect(rect));
    // Glyphs may reach past their advances (italics, accents).
    const double pad = std::ceil(font.size * 0.25) + 1;
    const Rect bounds{{laid.x() - pad, laid.y() - pad}, {laid.width() + 2 * pad, laid.height() + 2 * pad}};
    cache.emplace(std::move(key), bounds);
    return bounds;
}

void QtPainter::drawSymbol(const std::string& name, Rect rect, Color color) {
    paintSymbol(p_, name, painterQRect(rect), toQColor(color));
}

QPainterPath QtPainter::toQPainterPath(const Path& path) {
    QPainterPath q;
    for (const auto& e : path.elements()) {
        switch (e.op) {
            case Path::Op::move:
                q.moveTo(e.p[0].x, e.p[0].y);
                break;
            case Path::Op::line:
                q.lineTo(e.p[0].x, e.p[0].y);
                break;
            case Path::Op::quad:
                q.quadTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y);
                break;
            case Path::Op::cubic:
                q.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Path::Op::close:
                q.closeSubpath();
                break;
        }
    }
    return q;
}

bool QtPainter::paintSymbol(QPainter& painter, const std::string& name, const QRectF& rect, const QColor& color) {
    const QPainterPath* area = glyphArea(name);
    if (!area) return false;
    const Rect fit = Symbols::fitted({{rect.x(), rect.y()}, {rect.width(), rect.height()}});
    if (fit.size.width <= 0) return true;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(fit.origin.x, fit.origin.y);
    painter.scale(fit.size.width / Symbols::gridSize, fit.size.height / Symbols::gridSize);
    painter.fillPath(*area, color);
    painter.restore();
    return true;
}

QPixmap QtPainter::symbolPixmap(const std::string& name, double size, Color color, double dpr) {
    if (!Symbols::isAvailable(name) || !(size > 0) || !(dpr > 0)) return {};
    const int px = std::max(1, static_cast<int>(std::ceil(std::min(size * dpr, 4096.0))));
    QPixmap pixmap(px, px);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintSymbol(p, name, QRectF(0, 0, px / dpr, px / dpr), toQColor(color));
    return pixmap;
}

}  // namespace qv::ui
