#include "platform/ui/LayerCompositor.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "platform/ui/ImageLayer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"

namespace qv::ui {

namespace {

// What of a layer an entry draws. A layer that clips its content draws its
// background outside that clip, so it gets two entries.
enum class Part : std::uint8_t { backgroundAndContent, background, content, border };

// Kept images larger than this many pixels are not worth their memory.
constexpr qint64 maxImagePixels = 2048 * 1024;

QRectF qrect(Rect r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

bool hasArea(const QRectF& r) {
    return r.width() > 0 && r.height() > 0;
}

QRectF unite(const QRectF& a, const QRectF& b) {
    if (!hasArea(a)) return b;
    if (!hasArea(b)) return a;
    return a.united(b);
}

std::uint64_t mix(std::uint64_t h, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (h ^ bits) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
}

std::uint64_t pathHash(const QPainterPath& p, std::uint64_t seed) {
    std::uint64_t h = mix(seed, p.elementCount());
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        h = mix(mix(mix(h, e.x), e.y), e.type);
    }
    return h;
}

double fraction(double v) {
    return v - std::floor(v);
}

// The box of a layer's content (not its background) in bounds space;
// unbounded when it cannot be known without drawing.
struct Extent {
    QRectF rect;
    bool unbounded = false;
};

}  // namespace

struct LayerCompositor::Impl {
    struct Clip {
        int parent;
        QPainterPath path;  // device pixels
        QRectF bounds;      // of the whole chain
        std::uint64_t hash;
    };

    struct Entry {
        const Layer* layer;
        std::uint64_t id;  // serial and part
        std::uint64_t previousId;
        std::uint64_t version;
        Part part;
        QTransform device;
        double opacity;
        int clip;
        std::uint64_t clipHash;
        QRectF local;  // what it covers in bounds space
        Extent content;
        bool unbounded;
        bool cacheable;
        QRect area;  // device pixels it may touch on screen (clipped)

        bool looksSameAs(const Entry& o) const {
            return version == o.version && previousId == o.previousId && device == o.device && opacity == o.opacity &&
                   clipHash == o.clipHash && area == o.area && unbounded == o.unbounded;
        }
    };

    struct Key {
        std::uint64_t version;
        double m11, m12, m21, m22, fx, fy, opacity;
        bool operator==(const Key&) const = default;
    };

    struct Cached {
        Key key{};
        bool seen = false;  // drawn once with this key
        QImage image;
        QPoint origin;  // of the image, when drawn at (tx, ty)
        double tx = 0, ty = 0;
        std::uint64_t lastUsed = 0;
    };

    QImage backing;
    QRegion damage;
    Stats stats;
    std::size_t cacheLimit = defaultCacheLimitBytes;
    std::size_t cacheBytes = 0;
    std::uint64_t frame = 0;
    bool full = true;
    QSize pixelSize;
    double dpr = 1;
    bool flipped = false;
    bool vanished = false;
    std::uint64_t seenChanges = 0;
    QRectF viewport;

    std::vector<Entry> entries, previous;
    std::vector<Clip> clips;
    std::unordered_map<std::uint64_t, std::size_t> previousIndex;
    std::unordered_map<std::uint64_t, Cached> cache;

    static Extent contentExtent(const Layer& l, bool flippedContext) {
        const std::type_info& type = typeid(l);
        const bool known = type == typeid(Layer) || type == typeid(ShapeLayer) || type == typeid(TextLayer) ||
                           type == typeid(ImageLayer) || l.drawsAsPlainLayer();
        if (!known || l.drawFunction_) return {{}, true};
        Extent e;
        const QRectF bounds = qrect(l.bounds_);
        if (l.symbol_) e.rect = bounds;
        if (type == typeid(ImageLayer) && static_cast<const ImageLayer&>(l).contents()) e.rect = bounds;
        if (type == typeid(ShapeLayer)) {
            const auto& s = static_cast<const ShapeLayer&>(l);
            if (!s.path().isEmpty()) {
                QRectF box = qrect(s.path().controlPointBounds());
                const bool stroked = !s.strokeColor().isClear() && s.lineWidth() > 0;
                if (stroked) {
                    // Qt's miter limit lets a corner reach two widths out.
                    const double m = s.lineWidth() * (s.lineJoin() == LineJoin::miter ? 2.0 : 1.0);
                    box.adjust(-m, -m, m, m);
                    e.rect = unite(e.rect, box);
                } else if (!s.fillColor().isClear()) {
                    e.rect = unite(e.rect, box);
                }
            }
        } else if (type == typeid(TextLayer)) {
            const auto& t = static_cast<const TextLayer&>(l);
            if (!t.string().empty() && !t.foregroundColor().isClear()) {
                QRectF box = qrect(QtPainter::textBounds(t.string(), l.bounds_, t.font(), t.textOptions()));
                // Upright in a flipped context: mirrored about the middle of the bounds.
                if (flippedContext) box.moveTop(bounds.top() + bounds.bottom() - box.bottom());
                e.rect = unite(e.rect, box);
            }
        }
        return e;
    }

    static QTransform toQTransform(const AffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }

    static QPainterPath devicePath(const Path& p, const QTransform& device) {
        return device.map(QtPainter::toQPainterPath(p));
    }

    int pushClip(int parent, QPainterPath path) {
        Clip c;
        c.parent = parent;
        c.bounds = path.boundingRect();
        if (parent >= 0) c.bounds = c.bounds.intersected(clips[static_cast<std::size_t>(parent)].bounds);
        c.hash = pathHash(path, parent >= 0 ? clips[static_cast<std::size_t>(parent)].hash : 1);
        c.path = std::move(path);
        clips.push_back(std::move(c));
        return static_cast<int>(clips.size() - 1);
    }

    const Entry* previousEntry(std::uint64_t id) const {
        auto it = previousIndex.find(id);
        return it == previousIndex.end() ? nullptr : &previous[it->second];
    }

    void add(const Layer& l, Part part, QRectF local, const Extent& content, const QTransform& device, double opacity,
             int clip) {
        const bool unbounded = (part == Part::backgroundAndContent || part == Part::content) && content.unbounded;
        if (!unbounded && !hasArea(local)) return;
        Entry e;
        e.layer = &l;
        e.id = l.serial_ * 4 + static_cast<std::uint64_t>(part);
        e.previousId = entries.empty() ? 0 : entries.back().id;
        e.version = l.contentVersion_;
        e.part = part;
        e.device = device;
        e.opacity = opacity;
        e.clip = clip;
        e.clipHash = clip >= 0 ? clips[static_cast<std::size_t>(clip)].hash : 0;
        e.local = local;
        e.content = content;
        e.unbounded = unbounded;
        QRectF box = unbounded ? viewport : device.mapRect(local).adjusted(-1, -1, 1, 1);
        if (clip >= 0) box = box.intersected(clips[static_cast<std::size_t>(clip)].bounds);
        box = box.intersected(viewport);
        e.area = hasArea(box) ? box.toAlignedRect() : QRect();
        // Turned layers are drawn directly: their edges would come out a
        // little different through an image. A plain rectangle fills as fast
        // as an image copies.
        const bool axisAligned = device.isAffine() && device.m12() == 0 && device.m21() == 0;
        const bool plainFill =
            (part == Part::background || (part == Part::backgroundAndContent && !hasArea(content.rect))) &&
            l.cornerRadius_ <= 0;
        e.cacheable = !unbounded && !plainFill && axisAligned && device.isInvertible();
        entries.push_back(std::move(e));
    }

    void walk(const Layer& l, const QTransform& parentDevice, double parentOpacity, int parentClip) {
        if (l.hidden_ || l.opacity_ <= 0) return;
        const Point a = l.anchorInBounds();
        QTransform local = QTransform::fromTranslate(-a.x, -a.y);
        if (!l.transform_.isIdentity()) local *= toQTransform(l.transform_);
        local *= QTransform::fromTranslate(l.position_.x, l.position_.y);
        const QTransform device = local * parentDevice;
        const double opacity = parentOpacity * l.opacity_;

        // The content's box is measured again only when the look changed.
        Extent content;
        const std::uint64_t firstId = l.serial_ * 4;
        const Entry* before = previousEntry(firstId + static_cast<std::uint64_t>(Part::backgroundAndContent));
        if (!before) before = previousEntry(firstId + static_cast<std::uint64_t>(Part::content));
        if (!full && before && before->version == l.contentVersion_) {
            content = before->content;
        } else {
            content = contentExtent(l, flipped);
        }
        const QRectF bounds = qrect(l.bounds_);
        const QRectF background = l.backgroundColor_.isClear() ? QRectF() : bounds;

        int clip = parentClip;
        if (l.masksToBounds_ || l.mask_) {
            if (l.masksToBounds_) clip = pushClip(clip, devicePath(l.boundsClipShape(), device));
            if (l.mask_) clip = pushClip(clip, devicePath(l.maskShape(), device));
            add(l, Part::background, background, content, device, opacity, parentClip);
            add(l, Part::content, content.rect, content, device, opacity, clip);
        } else {
            add(l, Part::backgroundAndContent, unite(background, content.rect), content, device, opacity, clip);
        }
        l.needsDisplay_ = false;
        for (const Layer* s : l.paintOrder()) walk(*s, device, opacity, clip);
        if (l.borderWidth_ > 0 && !l.borderColor_.isClear()) {
            add(l, Part::border, bounds, content, device, opacity, parentClip);
        }
    }

    void findDamage() {
        damage = QRegion();
        vanished = false;
        std::unordered_map<std::uint64_t, std::size_t> index;
        index.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].id, i);
        std::vector<QRect> rects;
        const bool treesChanged = Layer::changes_ != seenChanges;
        for (const Entry& e : entries) {
            const Entry* old = previousEntry(e.id);
            if (old && e.looksSameAs(*old) && !(e.unbounded && treesChanged)) continue;
            if (!e.area.isEmpty()) rects.push_back(e.area);
            if (old && !old->area.isEmpty()) rects.push_back(old->area);
        }
        for (const Entry& old : previous) {
            if (index.count(old.id)) continue;
            vanished = true;
            if (!old.area.isEmpty()) rects.push_back(old.area);
        }
        if (rects.size() > 64) {
            // A big change (a reorder, a scroll): one box is cheaper than a
            // region of many.
            QRect box;
            for (const QRect& r : rects) box |= r;
            damage = QRegion(box);
        } else {
            for (const QRect& r : rects) damage += r;
        }
        previousIndex.swap(index);
    }

    void applyClip(QPainter& qp, int clip) {
        qp.resetTransform();
        qp.setClipRegion(damage);
        if (clip < 0) return;
        std::vector<int> chain;
        for (int c = clip; c >= 0; c = clips[static_cast<std::size_t>(c)].parent) chain.push_back(c);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            qp.setClipPath(clips[static_cast<std::size_t>(*it)].path, Qt::IntersectClip);
        }
    }

    static void paintPart(QtPainter& painter, const Entry& e, bool flippedContext) {
        const Layer& l = *e.layer;
        switch (e.part) {
            case Part::backgroundAndContent:
                l.paintBackground(painter);
                l.draw(painter, flippedContext);
                break;
            case Part::background:
                l.paintBackground(painter);
                break;
            case Part::content:
                l.draw(painter, flippedContext);
                break;
            case Part::border:
                l.paintBorder(painter);
                break;
        }
    }

    void drawDirect(QPainter& qp, QtPainter& painter, const Entry& e) {
        qp.setWorldTransform(e.device);
        qp.setOpacity(e.opacity);
        paintPart(painter, e, flipped);
        ++stats.directDraws;
        stats.drawnLayers.push_back(e.layer);
    }

    bool makeImage(Cached& c, const Entry& e) {
        const QRectF box = e.device.mapRect(e.local).adjusted(-1, -1, 1, 1);
        const int x0 = static_cast<int>(std::floor(box.left())), y0 = static_cast<int>(std::floor(box.top()));
        const int w = static_cast<int>(std::ceil(box.right())) - x0, h = static_cast<int>(std::ceil(box.bottom())) - y0;
        if (w <= 0 || h <= 0 || qint64{w} * h > maxImagePixels) return false;
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return false;
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            QtPainter painter(ip);
            ip.setWorldTransform(e.device * QTransform::fromTranslate(-x0, -y0));
            ip.setOpacity(e.opacity);
            paintPart(painter, e, flipped);
        }
        cacheBytes -= static_cast<std::size_t>(c.image.sizeInBytes());
        c.image = std::move(image);
        cacheBytes += static_cast<std::size_t>(c.image.sizeInBytes());
        c.origin = {x0, y0};
        c.tx = e.device.dx();
        c.ty = e.device.dy();
        ++stats.imagesMade;
        stats.drawnLayers.push_back(e.layer);
        return true;
    }

    void dropImage(Cached& c) {
        cacheBytes -= static_cast<std::size_t>(c.image.sizeInBytes());
        c.image = QImage();
    }

    void draw(QPainter& qp, QtPainter& painter, const Entry& e) {
        if (!e.cacheable) {
            drawDirect(qp, painter, e);
            return;
        }
        const Key key{e.version,      e.device.m11(),          e.device.m12(),          e.device.m21(),
                      e.device.m22(), fraction(e.device.dx()), fraction(e.device.dy()), e.opacity};
        Cached& c = cache[e.id];
        c.lastUsed = frame;
        if (!(c.seen && c.key == key)) {
            // New look: draw it once directly; keep an image if it is drawn again.
            dropImage(c);
            c.key = key;
            c.seen = true;
            drawDirect(qp, painter, e);
            return;
        }
        if (c.image.isNull() && !makeImage(c, e)) {
            drawDirect(qp, painter, e);
            return;
        }
        const QPoint at = c.origin + QPoint(static_cast<int>(std::lround(e.device.dx() - c.tx)),
                                            static_cast<int>(std::lround(e.device.dy() - c.ty)));
        qp.resetTransform();
        qp.setOpacity(1);
        qp.drawImage(at, c.image);
        ++stats.imagesCopied;
    }

    void trimCache(bool layersVanished) {
        if (layersVanished) {
            // Hidden and removed layers keep nothing.
            for (auto it = cache.begin(); it != cache.end();) {
                if (!previousIndex.count(it->first)) {
                    cacheBytes -= static_cast<std::size_t>(it->second.image.sizeInBytes());
                    it = cache.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (cacheBytes <= cacheLimit) return;
        std::vector<std::pair<std::uint64_t, Cached*>> byAge;
        for (auto& [id, c] : cache) {
            if (!c.image.isNull()) byAge.emplace_back(c.lastUsed, &c);
        }
        std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [age, c] : byAge) {
            if (cacheBytes <= cacheLimit) break;
            dropImage(*c);
            c->seen = false;
        }
    }

    // Whether the entry paints every pixel of `box` opaquely (a window's
    // background), so the old pixels need no clearing first.
    static bool coversOpaquely(const Entry* e, const QRect& box) {
        if (!e || e->part != Part::backgroundAndContent || e->clip >= 0 || e->opacity < 1) return false;
        const Layer& layer = *e->layer;
        if (layer.backgroundColor_.alpha < 1 || layer.cornerRadius_ > 0) return false;
        if (!e->device.isAffine() || e->device.m12() != 0 || e->device.m21() != 0) return false;
        const QRectF filled = e->device.mapRect(qrect(layer.bounds_));
        return filled.contains(QRectF(box));
    }

    void update(const Layer& root, Size size, double ratio, bool yUp) {
        ++frame;
        stats.drawnLayers.clear();
        stats.directDraws = stats.imagesMade = stats.imagesCopied = 0;
        if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
        const QSize pixels(std::max(0, static_cast<int>(std::ceil(std::min(size.width * ratio, 32768.0)))),
                           std::max(0, static_cast<int>(std::ceil(std::min(size.height * ratio, 32768.0)))));
        if (pixels != pixelSize || ratio != dpr || yUp != flipped || backing.isNull()) {
            pixelSize = pixels;
            dpr = ratio;
            flipped = yUp;
            backing = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            full = true;
        }
        viewport = QRectF(QPointF(0, 0), QSizeF(pixels));

        QTransform host;
        host.scale(dpr, dpr);
        if (flipped) host = QTransform(1, 0, 0, -1, 0, size.height) * host;
        entries.clear();
        clips.clear();
        walk(root, host, 1, -1);
        if (full) {
            previousIndex.clear();
            for (std::size_t i = 0; i < entries.size(); ++i) previousIndex.emplace(entries[i].id, i);
            damage = QRegion(QRect(QPoint(0, 0), pixelSize));
            vanished = true;
        } else {
            findDamage();
        }
        full = false;
        seenChanges = Layer::changes_;

        if (!damage.isEmpty() && !backing.isNull()) {
            QPainter qp(&backing);
            QtPainter painter(qp);
            qp.setClipRegion(damage);
            if (!coversOpaquely(entries.empty() ? nullptr : &entries.front(), damage.boundingRect())) {
                qp.setCompositionMode(QPainter::CompositionMode_Source);
                qp.fillRect(damage.boundingRect(), Qt::transparent);
                qp.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            const QRect bounds = damage.boundingRect();
            const bool simple = damage.rectCount() == 1;
            int currentClip = -1;
            for (const Entry& e : entries) {
                if (e.area.isEmpty() || !bounds.intersects(e.area)) continue;
                if (!simple && !damage.intersects(e.area)) continue;
                if (e.clip != currentClip) {
                    applyClip(qp, e.clip);
                    currentClip = e.clip;
                }
                draw(qp, painter, e);
            }
        }
        previous.swap(entries);
        trimCache(vanished);
        vanished = false;
        stats.cacheBytes = cacheBytes;
        stats.cacheImages = 0;
        for (const auto& [id, c] : cache) stats.cacheImages += c.image.isNull() ? 0 : 1;
    }
};

LayerCompositor::LayerCompositor() : impl_(std::make_unique<Impl>()) {}
LayerCompositor::~LayerCompositor() = default;

const QRegion& LayerCompositor::update(const Layer& root, Size size, double devicePixelRatio, bool flipped) {
    impl_->update(root, size, devicePixelRatio, flipped);
    return impl_->damage;
}

const QImage& LayerCompositor::image() const {
    return impl_->backing;
}

void LayerCompositor::invalidate() {
    impl_->full = true;
}

void LayerCompositor::dropCaches() {
    impl_->cache.clear();
    impl_->cacheBytes = 0;
}

void LayerCompositor::setCacheLimit(std::size_t bytes) {
    impl_->cacheLimit = bytes;
    impl_->trimCache(false);
}

const LayerCompositor::Stats& LayerCompositor::lastStats() const {
    return impl_->stats;
}

}  // namespace qv::ui
