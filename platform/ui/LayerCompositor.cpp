#include "platform/ui/LayerCompositor.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/ImageLayer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/PaintBands.h"
#include "platform/ui/PixelBlend.h"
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
// A subtree kept as one image is made again whole when anything in it
// changes: beyond a card's size (or half the view) that costs more than the
// copies it saves, and such subtrees are the ones that change every frame.
constexpr qint64 maxGroupPixels = 512 * 512;
using bands::inBands;
using bands::threadedRows;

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

std::uint64_t mixBits(std::uint64_t h, std::uint64_t bits) {
    return (h ^ bits) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
}

std::uint64_t mix(std::uint64_t h, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return mixBits(h, bits);
}

std::uint64_t pathHash(const QPainterPath& p, std::uint64_t seed) {
    std::uint64_t h = mix(seed, p.elementCount());
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        h = mix(mix(mix(h, e.x), e.y), e.type);
    }
    return h;
}

std::uint64_t mix(std::uint64_t h, Color c, bool withAlpha = true) {
    h = mix(mix(mix(h, c.red), c.green), c.blue);
    return withAlpha ? mix(h, c.alpha) : h;
}

// The sub-pixel offset a kept image is drawn at, to 1/256 of a pixel, so
// that rounding noise of a whole-pixel offset does not read as a new one.
double fraction(double v) {
    const double f = std::round((v - std::floor(v)) * 256) / 256;
    return f >= 1 ? 0 : f;
}

// Entry ids to their place in a frame's list: open addressing in two flat
// arrays, rebuilt every frame without an allocation per entry. Ids are never 0.
class EntryIndex {
public:
    template <typename List>
    void rebuild(const List& list) {
        std::size_t size = 16;
        while (size < list.size() * 2) size *= 2;
        keys_.assign(size, 0);
        places_.resize(size);
        mask_ = size - 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::size_t at = slot(list[i].id);
            while (keys_[at] != 0 && keys_[at] != list[i].id) at = (at + 1) & mask_;
            keys_[at] = list[i].id;
            places_[at] = i;
        }
    }
    void clear() { keys_.assign(keys_.size(), 0); }
    // The place of `id`, or npos.
    std::size_t find(std::uint64_t id) const {
        if (keys_.empty()) return npos;
        for (std::size_t at = slot(id);; at = (at + 1) & mask_) {
            if (keys_[at] == id) return places_[at];
            if (keys_[at] == 0) return npos;
        }
    }
    bool contains(std::uint64_t id) const { return find(id) != npos; }
    void swap(EntryIndex& o) noexcept {
        keys_.swap(o.keys_);
        places_.swap(o.places_);
        std::swap(mask_, o.mask_);
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::size_t slot(std::uint64_t id) const {
        return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ULL) >> 17) & mask_;
    }
    std::vector<std::uint64_t> keys_;
    std::vector<std::size_t> places_;
    std::size_t mask_ = 0;
};

// The box of a layer's content (not its background) in bounds space;
// unbounded when it cannot be known without drawing.
struct Extent {
    QRectF rect;
    bool unbounded = false;
};

}  // namespace

struct LayerCompositor::Impl {
    // A clip of the chain. Its path is made only when some entry it cuts is
    // painted: most entries lie inside their card's rounded corners, and a
    // path clip costs the raster engine a scan of the whole device height.
    struct Clip {
        int parent;
        const Layer* layer;
        bool isMask;
        QTransform device;
        QRectF bounds;  // of the whole chain
        QRectF own;     // of this clip alone
        // Axis-aligned boxes inside this clip alone (empty when unknown);
        // exact: the clip is the first box.
        QRectF inside[3];
        bool exact = false;
        bool lazy = false;  // axis-aligned rounded bounds: the path is made on demand
        double rx = 0, ry = 0;
        std::uint64_t hash;
        mutable bool hasPath = false;
        mutable QPainterPath path;  // device pixels

        bool leavesWhole(const QRect& area) const {
            const QRectF a(area);
            for (const QRectF& r : inside)
                if (hasArea(r) && r.contains(a)) return true;
            return false;
        }
        const QPainterPath& devicePathNow() const {
            if (!hasPath) {
                path = devicePath(isMask ? layer->maskShape() : layer->boundsClipShape(), device);
                hasPath = true;
            }
            return path;
        }
    };

    // The clips of an entry's chain that cut into its area, innermost
    // first; the clips it lies wholly inside of are left out.
    struct ClipSet {
        static constexpr int capacity = 8;
        int count = 0;
        bool overflow = false;
        int at[capacity] = {};
        bool operator==(const ClipSet& o) const {
            return count == o.count && overflow == o.overflow && std::equal(at, at + count, o.at);
        }
    };
    struct Entry {
        const Layer* layer;
        std::uint64_t id;  // serial and part
        std::uint64_t version;
        std::uint64_t look;  // lookOf its part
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
        ClipSet cut;
        // A kept image holds the cut of its clips (all axis-aligned), keyed
        // by their place relative to the entry, so a copy needs no clip path.
        bool bakesCut = false;
        std::uint64_t cutKey = 0;
        // Copied with its unchanged subtree after the subtree's first entry:
        // it looks as it did.
        bool reused = false;
        // One fill (a background, no content): its kept image is made opaque
        // and copied at the entry's opacity, so a fading dot keeps its image.
        bool singleFill = false;
        // A single fill's colour alpha: its kept image is made opaque and
        // copied at the opacity times this, so a fill fading by its colour
        // keeps its image too.
        double fillAlpha = 1;

        bool looksSameAs(const Entry& o) const {
            return look == o.look && fillAlpha == o.fillAlpha && device == o.device && opacity == o.opacity &&
                   clipHash == o.clipHash && area == o.area && unbounded == o.unbounded;
        }
    };

    struct Key {
        std::uint64_t look;
        std::uint64_t cutKey;
        double m11, m12, m21, m22, fx, fy, opacity;
        bool operator==(const Key&) const = default;
    };

    // One row of a kept image: its longest run of opaque pixels, the span
    // from its first to its last pixel that is not blank (all zero), and the
    // longest run of blank pixels inside that (a border's inside), each
    // [left, right).
    struct Row {
        std::uint16_t opaqueLeft = 0, opaqueRight = 0;
        std::uint16_t inkLeft = 0, inkRight = 0;
        std::uint16_t gapLeft = 0, gapRight = 0;
    };
    // Narrower images copy in a few pixels a row and would spend a good part
    // of their own size on the rows.
    static constexpr int measuredWidth = 16;

    struct Cached {
        Key key{};
        bool seen = false;  // drawn once with this key
        QImage image;
        // Per row of the image (none when it is narrow or very wide). A copy
        // that shows opaque pixels only, at full opacity, is the same as a
        // plain copy and needs no blending; blank pixels leave what is under
        // them as it is, at any opacity and clip, and need not be copied.
        std::vector<Row> rows;
        // The box of all the image's pixels that are not blank, when they
        // make one band (what a copy of the whole image blends); null otherwise.
        QRect inked;
        QPoint origin;  // of the image, when drawn at (tx, ty)
        double tx = 0, ty = 0;
        std::uint64_t lastUsed = 0;
        std::uint64_t firstEntry = 0;  // of a kept subtree: it goes when that entry does
    };

    QImage backing;
    QRegion damage;
    std::vector<QRect> damageBoxes;
    std::vector<std::vector<std::uint32_t>> boxEntries;
    std::vector<std::uint64_t> cellBoxes;
    Stats stats;
    std::size_t cacheLimit = defaultCacheLimitBytes;
    std::size_t cacheBytes = 0;
    std::uint64_t frame = 0;
    bool full = true;
    QSize pixelSize;
    double dpr = 1;
    bool flipped = false;
    bool vanished = false;
    // Whether the previous list's content boxes were measured in this
    // frame's orientation (text is mirrored in a flipped one).
    bool extentsKept = false;
    bool extentsFlipped = false;
    std::uint64_t seenChanges = 0;
    QRectF viewport;

    // What the walk made of one layer and its subtree (their records follow
    // it, in walk order), and what it was handed.
    struct WalkRecord {
        std::uint64_t id;  // the layer's serial
        std::size_t entryBegin, entryEnd, clipBegin, clipEnd, recordEnd;
        int parentClip;
        std::uint64_t parentClipHash;
        double parentOpacity;
        QTransform parentDevice;
        // For a subtree that may be kept as one image, what that image shows
        // relative to its first entry's device offset; the device pixels its
        // entries may touch on screen; whether every entry can be painted
        // into an image.
        std::uint64_t groupKey;
        QRect box;
        bool composable;
        bool grouped;
        bool keyed;
    };
    // A kept subtree image copied this frame.
    struct ShownGroup {
        const Cached* image;
        double dx, dy;
    };
    // Kept images by what they show (their key, which holds the look, not
    // the layer), so that a look seen before, on this layer or another, is
    // copied from its first frame: a chip held again, a text back to what it
    // read, a wire's next dot. A fill fades by its opacity or its colour's
    // alpha and keeps one image (made opaque, copied at both).
    struct SharedLook {
        Key key;
        Cached kept;
        std::uint64_t lastUsed = 0;
    };
    // Small ones only: what such an image costs to make is most of what it
    // costs while it lives, and a few megabytes hold a view's worth of chips
    // and values. A small fill is kept as an image from its first frame, so
    // a fade's next step finds it and no fill cut by a rounded corner is
    // drawn under a clip path.
    static constexpr qint64 maxSharedFillPixels = 32 * 32;
    static constexpr qint64 maxSharedLookPixels = 128 * 128;
    static constexpr std::size_t maxSharedLookBytes = std::size_t{4} << 20;
    std::unordered_map<std::uint64_t, SharedLook> sharedLooks;  // by keyHash
    std::size_t sharedBytes = 0;
    // The keys of small looks drawn directly once: the second time one is
    // drawn, here or on another layer, it is kept.
    static constexpr std::size_t maxSeenLooks = 4096;
    std::unordered_set<std::uint64_t> seenLooks;

    std::vector<Entry> entries, previous;
    std::vector<Clip> clips, previousClips;
    std::vector<WalkRecord> walks, previousWalks;
    EntryIndex previousIndex, nextIndex, previousWalkIndex;
    std::vector<std::uint64_t> keptBefore;  // per previous entry, scratch of findDamage
    std::vector<char> carried;              // per previous entry: copied with its unchanged subtree
    std::vector<char> unchanged;            // per entry, scratch of findDamage: looks and lies as before
    std::size_t imageCount = 0;
    std::unordered_map<std::uint64_t, Cached> cache;
    // Unchanged subtrees kept as one image, by the serial of their layer.
    std::unordered_map<std::uint64_t, Cached> groups;
    std::vector<int> groupOf;   // per entry: the shown group it is painted in, or -1
    std::vector<char> painted;  // per entry: whether a damage box meets it
    std::vector<ShownGroup> shownGroups;
    // The next copy writes its pixels over the box as they are (the box was
    // not cleared for it).
    bool replaceBox = false;
    // The backing image's pixels while an update paints it (taken before its
    // painter begins, so that no detach comes between).
    uchar* backingBits = nullptr;
    qsizetype backingStride = 0;
    // What the entries painted so far cover of the box being painted.
    std::vector<QRect> paintedInBox;
    bool paintedOver(const QRect& area) const {
        for (const QRect& r : paintedInBox)
            if (r.left() <= area.right() && area.left() <= r.right() && r.top() <= area.bottom() &&
                area.top() <= r.bottom())
                return true;
        return false;
    }
    // What painting targets: the backing image, or a subtree's image whose
    // origin sits at this offset.
    QTransform target;

    // What one part of a layer looks like in its bounds space: every property its
    // drawing reads, so that a look that comes back (a chip held again, a value
    // shown before) finds what was kept of it, whatever layer showed it. A single
    // fill's colour alpha is left out (its image is made opaque). A layer asked
    // to draw again looks new, and so do layers whose drawing the compositor
    // cannot see into at each change of their content version.
    static std::uint64_t lookOf(const Layer& l, Part part, bool singleFill, bool flipped, bool known) {
        std::uint64_t h = mix(0x51ed270b27a5c3f1ULL, static_cast<std::uint64_t>(part));
        if (!known) return mixBits(mixBits(h ^ 1, l.serial_), l.contentVersion_);
        if (l.displayRequests_ != 0) h = mixBits(mixBits(h ^ 2, l.serial_), l.displayRequests_);
        const Rect b = l.bounds_;
        for (double v : {b.origin.x, b.origin.y, b.size.width, b.size.height, l.cornerRadius_}) h = mix(h, v);
        if (part == Part::border) return mix(mix(h, l.borderColor_), l.borderWidth_);
        if (part != Part::content) h = mix(h, l.backgroundColor_, !singleFill);
        if (part == Part::background) return h;
        h = mix(h, flipped);
        if (l.symbol_) {
            h = mixBits(mix(h, l.symbol_->tint), std::hash<std::string_view>{}(l.symbol_->name));
        }
        const std::type_info& type = typeid(l);
        if (type == typeid(TextLayer)) {
            const auto& t = static_cast<const TextLayer&>(l);
            const Font& f = t.font();
            const TextOptions& o = t.textOptions();
            h = mixBits(h, std::hash<std::string_view>{}(t.string()));
            h = mix(mix(h, t.foregroundColor()), f.size);
            for (int v : {static_cast<int>(f.weight), static_cast<int>(f.design), static_cast<int>(f.italic),
                          static_cast<int>(o.alignment), static_cast<int>(o.truncation), static_cast<int>(o.wrapped),
                          static_cast<int>(o.verticallyCentered)})
                h = mixBits(h, static_cast<std::uint64_t>(v));
        } else if (type == typeid(ShapeLayer)) {
            const auto& s = static_cast<const ShapeLayer&>(l);
            const StrokeStyle& st = s.strokeStyle();
            h = mix(mix(mix(h, s.fillColor()), st.color), st.width);
            h = mixBits(mixBits(h, static_cast<std::uint64_t>(st.cap)), static_cast<std::uint64_t>(st.join));
            h = mix(mixBits(h, st.dash.size()), st.dashPhase);
            for (double d : st.dash) h = mix(h, d);
            const auto& elements = s.path().elements();
            h = mixBits(h, elements.size());
            for (const Path::Element& e : elements) {
                h = mixBits(h, static_cast<std::uint64_t>(e.op));
                for (const Point& q : e.p) h = mix(mix(h, q.x), q.y);
            }
        }
        return h;
    }

    // Whether the layer is of a kind whose drawing the compositor reads
    // from its properties (an image layer's pixels it does not read).
    static bool ofKitKind(const Layer& l) {
        const std::type_info& type = typeid(l);
        return type == typeid(Layer) || type == typeid(ShapeLayer) || type == typeid(TextLayer) ||
               l.drawsAsPlainLayer();
    }

    // Whether the layer draws only what the kit knows of it.
    static bool drawnByKit(const Layer& l) { return !l.drawFunction_ && ofKitKind(l); }

    static Extent contentExtent(const Layer& l, bool flippedContext) {
        const std::type_info& type = typeid(l);
        const bool known = ofKitKind(l) || type == typeid(ImageLayer);
        if (l.drawFunction_) return {{}, true};
        const QRectF bounds = qrect(l.bounds_);
        if (!known) return l.drawsRetainedContent() ? Extent{bounds} : Extent{{}, true};
        Extent e;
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

    int pushClip(int parent, const Layer& l, bool isMask, const QTransform& device) {
        Clip c;
        c.parent = parent;
        c.layer = &l;
        c.isMask = isMask;
        c.device = device;
        const std::uint64_t seed = parent >= 0 ? clips[static_cast<std::size_t>(parent)].hash : 1;
        const bool axisAligned = device.isAffine() && device.m12() == 0 && device.m21() == 0;
        if (!isMask && axisAligned) {
            // The rounded bounds: known without a path.
            const QRectF box = device.mapRect(qrect(l.bounds_));
            const double r =
                std::max(0.0, std::min(l.cornerRadius_, std::min(l.bounds_.size.width, l.bounds_.size.height) / 2));
            const double rx = r * std::abs(device.m11()), ry = r * std::abs(device.m22());
            c.own = box;
            c.lazy = true;
            c.rx = rx;
            c.ry = ry;
            if (r <= 0) {
                c.inside[0] = box;
                c.exact = true;
            } else {
                // The cross of the two bands, and the box that clears the corner arcs.
                constexpr double arc = 1 - 0.70710678118654752;
                c.inside[0] = box.adjusted(rx, 0, -rx, 0);
                c.inside[1] = box.adjusted(0, ry, 0, -ry);
                c.inside[2] = box.adjusted(rx * arc + 1, ry * arc + 1, -rx * arc - 1, -ry * arc - 1);
            }
            std::uint64_t h = mix(seed, 2);
            for (double v : {box.x(), box.y(), box.width(), box.height(), rx, ry}) h = mix(h, v);
            c.hash = h;
        } else {
            c.path = devicePath(isMask ? l.maskShape() : l.boundsClipShape(), device);
            c.hasPath = true;
            c.own = c.path.boundingRect();
            c.hash = pathHash(c.path, seed);
        }
        c.bounds = c.own;
        if (parent >= 0) c.bounds = c.bounds.intersected(clips[static_cast<std::size_t>(parent)].bounds);
        clips.push_back(std::move(c));
        return static_cast<int>(clips.size() - 1);
    }

    const Entry* previousEntry(std::uint64_t id) const {
        const std::size_t at = previousIndex.find(id);
        return at == EntryIndex::npos ? nullptr : &previous[at];
    }

    void add(const Layer& l, Part part, QRectF local, const Extent& content, const QTransform& device, double opacity,
             int clip) {
        const bool unbounded = (part == Part::backgroundAndContent || part == Part::content) && content.unbounded;
        if (!unbounded && !hasArea(local)) return;
        Entry e;
        e.layer = &l;
        e.id = l.serial_ * 4 + static_cast<std::uint64_t>(part);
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
        // What it would paint without its clips: a clip that leaves only
        // this whole may be left out, not one that leaves its clipped area whole.
        const QRectF reach = (unbounded ? viewport : device.mapRect(local)).intersected(viewport);
        if (clip >= 0) box = box.intersected(clips[static_cast<std::size_t>(clip)].bounds);
        box = box.intersected(viewport);
        e.area = hasArea(box) ? box.toAlignedRect() : QRect();
        // Turned layers are drawn directly: their edges would come out a
        // little different through an image. A plain rectangle fills as fast
        // as an image copies.
        const bool axisAligned = device.isAffine() && device.m12() == 0 && device.m21() == 0;
        e.singleFill = part == Part::background ||
                       (part == Part::backgroundAndContent && !hasArea(content.rect) && !content.unbounded);
        if (e.singleFill) e.fillAlpha = l.backgroundColor_.alpha;
        e.look = lookOf(l, part, e.singleFill, flipped, drawnByKit(l));
        const bool plainFill = e.singleFill && l.cornerRadius_ <= 0;
        e.cut = clipsCutting(clip, hasArea(reach) ? reach.toAlignedRect() : QRect());
        bool pathCut = false;
        e.bakesCut = e.cut.count > 0 && !e.cut.overflow;
        std::uint64_t key = 7;
        for (int i = 0; i < e.cut.count && e.bakesCut; ++i) {
            const Clip& c = clips[static_cast<std::size_t>(e.cut.at[i])];
            if (c.hasPath && !c.lazy) {
                e.bakesCut = false;  // a mask or a turned clip: cut at paint time
                break;
            }
            pathCut = pathCut || !c.exact;
            for (double v :
                 {c.own.x() - device.dx(), c.own.y() - device.dy(), c.own.width(), c.own.height(), c.rx, c.ry})
                key = mix(key, v);
        }
        e.cutKey = e.bakesCut ? key : 0;
        // A plain fill cut by a rounded corner copies faster than it clips.
        e.cacheable = !unbounded && (!plainFill || (pathCut && e.bakesCut)) && axisAligned && device.isInvertible();
        if (!e.cacheable) e.bakesCut = false;
        entries.push_back(std::move(e));
    }

    // Copies what the last update made of an unchanged subtree handed the
    // same transform, opacity and clips; false when it cannot.
    bool reuse(const Layer& l, const QTransform& parentDevice, double parentOpacity, int parentClip) {
        const std::size_t at = previousWalkIndex.find(l.serial_);
        if (at == EntryIndex::npos) return false;
        const WalkRecord& r = previousWalks[at];
        const std::uint64_t hash = parentClip >= 0 ? clips[static_cast<std::size_t>(parentClip)].hash : 0;
        if (r.parentOpacity != parentOpacity || r.parentClipHash != hash || !(r.parentDevice == parentDevice))
            return false;
        // The clips outside the subtree: the old chain and the new one, link by link.
        constexpr int most = 32;
        int oldChain[most], newChain[most];
        int links = 0;
        for (int o = r.parentClip, c = parentClip; o >= 0 || c >= 0;
             o = previousClips[static_cast<std::size_t>(o)].parent, c = clips[static_cast<std::size_t>(c)].parent) {
            if (o < 0 || c < 0 || links == most) return false;
            oldChain[links] = o;
            newChain[links] = c;
            ++links;
        }
        const std::size_t clipBase = clips.size(), entryBase = entries.size(), walkBase = walks.size();
        bool mapped = true;
        const auto mapClip = [&](int c) {
            if (c < 0) return c;
            if (static_cast<std::size_t>(c) >= r.clipBegin) return static_cast<int>(c - r.clipBegin + clipBase);
            for (int i = 0; i < links; ++i)
                if (oldChain[i] == c) return newChain[i];
            mapped = false;
            return -1;
        };
        for (std::size_t c = r.clipBegin; c < r.clipEnd; ++c) {
            clips.push_back(previousClips[c]);
            clips.back().parent = mapClip(clips.back().parent);
        }
        // Entries and records copy as blocks (a frame copies most of the
        // list), then take their new places.
        entries.insert(entries.end(), previous.begin() + static_cast<std::ptrdiff_t>(r.entryBegin),
                       previous.begin() + static_cast<std::ptrdiff_t>(r.entryEnd));
        for (std::size_t i = entryBase; i < entries.size(); ++i) {
            Entry& e = entries[i];
            e.clip = mapClip(e.clip);
            for (int k = 0; k < e.cut.count; ++k) e.cut.at[k] = mapClip(e.cut.at[k]);
            e.reused = true;
        }
        walks.insert(walks.end(), previousWalks.begin() + static_cast<std::ptrdiff_t>(at),
                     previousWalks.begin() + static_cast<std::ptrdiff_t>(r.recordEnd));
        for (std::size_t k = walkBase; k < walks.size(); ++k) {
            WalkRecord& w = walks[k];
            w.entryBegin = w.entryBegin - r.entryBegin + entryBase;
            w.entryEnd = w.entryEnd - r.entryBegin + entryBase;
            w.clipBegin = w.clipBegin - r.clipBegin + clipBase;
            w.clipEnd = w.clipEnd - r.clipBegin + clipBase;
            w.recordEnd = w.recordEnd - at + walkBase;
            w.parentClip = mapClip(w.parentClip);
        }
        if (!mapped) {
            clips.resize(clipBase);
            entries.resize(entryBase);
            walks.resize(walkBase);
            return false;
        }
        // Its place in the list may be new: the first entry is compared.
        if (entries.size() > entryBase) entries[entryBase].reused = false;
        std::fill(carried.begin() + static_cast<std::ptrdiff_t>(r.entryBegin),
                  carried.begin() + static_cast<std::ptrdiff_t>(r.entryEnd), 1);
        ++stats.subtreesCopied;
        return true;
    }

    void walk(const Layer& l, const QTransform& parentDevice, double parentOpacity, int parentClip) {
        if (l.hidden_ || l.opacity_ <= 0) return;
        if (!full && l.subtreeChange_ <= seenChanges && reuse(l, parentDevice, parentOpacity, parentClip)) return;
        ++stats.layersWalked;
        const std::size_t record = walks.size();
        walks.push_back({l.serial_, entries.size(), 0, clips.size(), 0, 0, parentClip,
                         parentClip >= 0 ? clips[static_cast<std::size_t>(parentClip)].hash : 0, parentOpacity,
                         parentDevice, 0, QRect(), true, false, false});
        const Point a = l.anchorInBounds();
        QTransform local = QTransform::fromTranslate(-a.x, -a.y);
        if (!l.transform_.isIdentity()) local *= toQTransform(l.transform_);
        local *= QTransform::fromTranslate(l.position_.x, l.position_.y);
        QTransform device = local * parentDevice;
        if (l.snapsToDevicePixels() && device.type() <= QTransform::TxScale)
            device = QTransform(device.m11(), 0, 0, device.m22(), std::round(device.dx()), std::round(device.dy()));
        const double opacity = parentOpacity * l.opacity_;

        // The content's box is measured again only when the look changed.
        Extent content;
        const std::uint64_t firstId = l.serial_ * 4;
        const Entry* before = previousEntry(firstId + static_cast<std::uint64_t>(Part::backgroundAndContent));
        if (!before) before = previousEntry(firstId + static_cast<std::uint64_t>(Part::content));
        if (extentsKept && before && before->version == l.contentVersion_) {
            content = before->content;
        } else {
            content = contentExtent(l, flipped);
        }
        const QRectF bounds = qrect(l.bounds_);
        const QRectF background = l.backgroundColor_.isClear() ? QRectF() : bounds;

        int clip = parentClip;
        if (l.masksToBounds_ || l.mask_) {
            if (l.masksToBounds_) clip = pushClip(clip, l, false, device);
            if (l.mask_) clip = pushClip(clip, l, true, device);
            add(l, Part::background, background, content, device, opacity, parentClip);
            add(l, Part::content, content.rect, content, device, opacity, clip);
        } else {
            add(l, Part::backgroundAndContent, unite(background, content.rect), content, device, opacity, clip);
        }
        l.needsDisplay_ = false;
        // Sorted siblings (the usual case) walk without a copy of the list.
        bool sorted = true;
        for (std::size_t i = 1; i < l.sublayers_.size() && sorted; ++i)
            sorted = !(l.sublayers_[i]->zPosition_ < l.sublayers_[i - 1]->zPosition_);
        if (sorted) {
            for (const auto& s : l.sublayers_) walk(*s, device, opacity, clip);
        } else {
            for (const Layer* s : l.paintOrder()) walk(*s, device, opacity, clip);
        }
        if (l.borderWidth_ > 0 && !l.borderColor_.isClear()) {
            add(l, Part::border, bounds, content, device, opacity, parentClip);
        }
        WalkRecord& done = walks[record];
        done.entryEnd = entries.size();
        done.clipEnd = clips.size();
        done.recordEnd = walks.size();
        describeGroup(record);
    }

    // Quantised to 1/256 of a pixel, as kept images tell offsets apart.
    static std::uint64_t quantised(double v) {
        const double q = v * 256;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(q < 0 ? q - 0.5 : q + 0.5));
    }

    // The place and shape of a clip relative to (dx, dy).
    std::uint64_t relativeClipKey(std::uint64_t h, const Clip& c, double dx, double dy) const {
        h = mix(mix(h, c.isMask), c.exact);
        if (c.lazy) {
            for (std::uint64_t v : {quantised(c.own.x() - dx), quantised(c.own.y() - dy), quantised(c.own.width()),
                                    quantised(c.own.height()), quantised(c.rx), quantised(c.ry)})
                h = mixBits(h, v);
            return h;
        }
        const QPainterPath& p = c.devicePathNow();
        h = mix(h, p.elementCount());
        for (int i = 0; i < p.elementCount(); ++i) {
            const QPainterPath::Element e = p.elementAt(i);
            h = mixBits(mixBits(mixBits(h, quantised(e.x - dx)), quantised(e.y - dy)), e.type);
        }
        return h;
    }

    // Whether the subtree walked into `record` may be kept as one image.
    void describeGroup(std::size_t record) {
        WalkRecord& r = walks[record];
        const auto own = [&](const Entry& e) {
            r.composable = r.composable && !e.unbounded && e.device.isAffine() && e.device.m12() == 0 &&
                           e.device.m21() == 0 && e.device.isInvertible() && !e.cut.overflow;
            r.box |= e.area;
        };
        std::size_t i = r.entryBegin;
        for (std::size_t k = record + 1; k < r.recordEnd; k = walks[k].recordEnd) {
            for (; i < walks[k].entryBegin; ++i) own(entries[i]);
            r.composable = r.composable && walks[k].composable;
            r.box |= walks[k].box;
            i = std::max(i, walks[k].entryEnd);
        }
        for (; i < r.entryEnd; ++i) own(entries[i]);
        const qint64 pixels = qint64{r.box.width()} * r.box.height();
        r.grouped = r.composable && r.entryEnd - r.entryBegin >= 2 && pixels <= maxGroupPixels &&
                    pixels <= qint64{pixelSize.width()} * pixelSize.height() / 2;
    }

    // The key of what a subtree's image shows: every entry's look, opacity,
    // place relative to the first one and the clips that cut it (they are
    // baked in), in paint order. Made when first needed; a copied subtree
    // keeps it.
    std::uint64_t groupKey(WalkRecord& r) const {
        if (r.keyed) return r.groupKey;
        const QTransform& at = entries[r.entryBegin].device;
        const double dx = at.dx(), dy = at.dy();
        std::uint64_t h = mix(mix(11, fraction(dx)), fraction(dy));
        for (std::size_t k = r.entryBegin; k < r.entryEnd; ++k) {
            const Entry& e = entries[k];
            // The look stands for what it draws and the box it covers.
            h = mix(mix(mix(mix(h, e.opacity), e.fillAlpha), e.device.m11()), e.device.m22());
            for (std::uint64_t v :
                 {e.id, e.look, quantised(e.device.dx() - dx), quantised(e.device.dy() - dy),
                  quantised(e.area.x() - dx), quantised(e.area.y() - dy), static_cast<std::uint64_t>(e.area.width()),
                  static_cast<std::uint64_t>(e.area.height()), static_cast<std::uint64_t>(e.cut.count)})
                h = mixBits(h, v);
            for (int c = 0; c < e.cut.count; ++c)
                h = relativeClipKey(h, clips[static_cast<std::size_t>(e.cut.at[c])], dx, dy);
        }
        r.groupKey = h;
        r.keyed = true;
        return h;
    }

    void findDamage() {
        damage = QRegion();
        vanished = false;
        EntryIndex& index = nextIndex;
        index.rebuild(entries);
        // Each changed area, with where it was drawn: its entry's place in
        // this update, or (an old area) in the previous one.
        changes.clear();
        // An entry moved when the one before it among those both updates have
        // differs: one that appears or goes leaves its neighbours in place
        // (its own area is repainted), so a dot spawning in front of a node
        // does not repaint the node.
        keptBefore.resize(previous.size());
        std::uint64_t lastKept = 0;
        for (std::size_t i = 0; i < previous.size(); ++i) {
            const Entry& old = previous[i];
            keptBefore[i] = lastKept;
            if (carried[i] || index.contains(old.id)) {
                lastKept = old.id;
                continue;
            }
            vanished = true;
            if (!old.area.isEmpty()) changes.push_back({old.area, i, true});
        }
        const bool treesChanged = Layer::changes_ != seenChanges;
        unchanged.assign(entries.size(), 0);
        lastKept = 0;
        bool subtreeUnchanged = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // A copied subtree's later entries follow their first as before.
            if (e.reused && !e.unbounded) {
                lastKept = e.id;
                unchanged[i] = subtreeUnchanged;
                continue;
            }
            const std::size_t at = previousIndex.find(e.id);
            const Entry* old = at == EntryIndex::npos ? nullptr : &previous[at];
            const bool moved = old && keptBefore[at] != lastKept;
            if (old) lastKept = e.id;
            subtreeUnchanged = old && !moved && e.looksSameAs(*old) && !(e.unbounded && treesChanged);
            if (subtreeUnchanged) {
                unchanged[i] = 1;
                continue;
            }
            if (!e.area.isEmpty()) changes.push_back({e.area, i, false});
            if (old && !old->area.isEmpty()) changes.push_back({old->area, at, true});
        }
        opaqueUnchanged.clear();
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (unchanged[k] && mayFillOpaquely(entries[k])) opaqueUnchanged.push_back(static_cast<std::uint32_t>(k));
        std::vector<QRect> rects;
        rects.reserve(changes.size());
        for (const Change& c : changes)
            if (!hiddenByUnchanged(c)) rects.push_back(c.rect);
        setDamage(mergedBoxes(std::move(rects)));
        previousIndex.swap(index);
    }

    // A change under an entry that looks as it did and paints all of the
    // change's pixels opaquely, in both updates, changes no pixel: a dot
    // running under a node's card repaints nothing.
    struct Change {
        QRect rect;
        std::size_t at;  // in entries, or (old) in previous
        bool old;
    };
    std::vector<Change> changes;
    // The unchanged entries that may fill opaquely, in paint order: few (a
    // view's background, opaque cards), so each change looks at these alone.
    std::vector<std::uint32_t> opaqueUnchanged;
    bool hiddenByUnchanged(const Change& c) const {
        for (const std::uint32_t k : opaqueUnchanged) {
            if ((!c.old && k <= c.at) || !entries[k].area.contains(c.rect) || !fillsOpaquely(entries[k], c.rect))
                continue;
            // An old area must have lain under it in the previous update too.
            if (c.old) {
                const std::size_t was = previousIndex.find(entries[k].id);
                if (was == EntryIndex::npos || was <= c.at) continue;
            }
            return true;
        }
        return false;
    }
    // Whether the entry paints every pixel of `rect` opaquely: an opaque
    // fill at full opacity, axis-aligned, that no clip cuts there. Rounded
    // corners leave the cross between their straight edges.
    static bool mayFillOpaquely(const Entry& e) {
        return (e.part == Part::backgroundAndContent || e.part == Part::background) && !e.unbounded && e.opacity >= 1 &&
               e.layer->backgroundColor_.alpha >= 1 && e.device.isAffine() && e.device.m12() == 0 &&
               e.device.m21() == 0;
    }
    bool fillsOpaquely(const Entry& e, const QRect& rect) const {
        if (!mayFillOpaquely(e)) return false;
        const Layer& layer = *e.layer;
        const QRectF filled = e.device.mapRect(qrect(layer.bounds_));
        const double rx = std::max(0.0, layer.cornerRadius_) * std::abs(e.device.m11());
        const double ry = std::max(0.0, layer.cornerRadius_) * std::abs(e.device.m22());
        const QRectF r(rect);
        if (!filled.adjusted(rx, 0, -rx, 0).contains(r) && !filled.adjusted(0, ry, 0, -ry).contains(r)) return false;
        if (e.clip < 0) return true;
        const ClipSet cut = clipsCutting(e.clip, rect);
        return cut.count == 0 && !cut.overflow;
    }

    // Few boxes, each painted under a plain rectangle clip: overlapping and
    // near rectangles merge, and past a few dozen they merge by screen tile,
    // so scattered small changes (live values, dots) stay small.
    std::vector<QRect> mergedBoxes(std::vector<QRect> rects) const {
        constexpr int near = 8;
        constexpr std::size_t most = 48;
        const auto mergeOverlaps = [&](std::vector<QRect>& boxes) {
            bool merged = true;
            while (merged) {
                merged = false;
                for (std::size_t i = 0; i < boxes.size(); ++i) {
                    for (std::size_t j = i + 1; j < boxes.size();) {
                        if (boxes[i].adjusted(-near, -near, near, near).intersects(boxes[j])) {
                            boxes[i] |= boxes[j];
                            boxes[j] = boxes.back();
                            boxes.pop_back();
                            merged = true;
                        } else {
                            ++j;
                        }
                    }
                }
            }
        };
        std::vector<QRect> boxes;
        boxes.reserve(rects.size());
        for (const QRect& r : rects)
            if (!r.isEmpty()) boxes.push_back(r);
        if (boxes.size() > 4 * most) {
            // Too many to compare pairwise: one box per tile first.
            std::vector<QRect> tiles;
            std::unordered_map<std::int64_t, std::size_t> byTile;
            for (const QRect& r : boxes) {
                const QPoint c = r.center();
                const std::int64_t key = (std::int64_t{c.y() / 128} << 32) + c.x() / 128;
                const auto [it, added] = byTile.try_emplace(key, tiles.size());
                if (added) {
                    tiles.push_back(r);
                } else {
                    tiles[it->second] |= r;
                }
            }
            boxes.swap(tiles);
        }
        mergeOverlaps(boxes);
        for (int tile = 32; boxes.size() > most && tile <= 8192; tile *= 2) {
            std::vector<QRect> tiles;
            std::unordered_map<std::int64_t, std::size_t> byTile;
            for (const QRect& r : boxes) {
                const QPoint c = r.center();
                const std::int64_t key = (std::int64_t{c.y() / tile} << 32) + c.x() / tile;
                const auto [it, added] = byTile.try_emplace(key, tiles.size());
                if (added) {
                    tiles.push_back(r);
                } else {
                    tiles[it->second] |= r;
                }
            }
            boxes.swap(tiles);
            mergeOverlaps(boxes);
        }
        return boxes;
    }

    // The entries each damage box meets, in paint order. A coarse grid of
    // the view tells which boxes an entry can meet, so that most entries,
    // far from every change, cost one look-up instead of one test per box.
    void sortIntoBoxes() {
        boxEntries.resize(damageBoxes.size());
        for (auto& list : boxEntries) list.clear();
        constexpr int cell = 64;
        const int cols = std::max(1, (pixelSize.width() + cell - 1) / cell);
        const int rows = std::max(1, (pixelSize.height() + cell - 1) / cell);
        const bool gridded = damageBoxes.size() <= 64;
        const auto span = [&](const QRect& r, int& c0, int& r0, int& c1, int& r1) {
            c0 = std::clamp(r.left() / cell, 0, cols - 1);
            c1 = std::clamp(r.right() / cell, 0, cols - 1);
            r0 = std::clamp(r.top() / cell, 0, rows - 1);
            r1 = std::clamp(r.bottom() / cell, 0, rows - 1);
        };
        if (gridded) {
            cellBoxes.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), 0);
            for (std::size_t b = 0; b < damageBoxes.size(); ++b) {
                int c0, r0, c1, r1;
                span(damageBoxes[b], c0, r0, c1, r1);
                for (int y = r0; y <= r1; ++y)
                    for (int x = c0; x <= c1; ++x)
                        cellBoxes[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                                  static_cast<std::size_t>(x)] |= std::uint64_t{1} << b;
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const QRect& area = entries[i].area;
            if (area.isEmpty()) continue;
            if (!gridded) {
                for (std::size_t b = 0; b < damageBoxes.size(); ++b)
                    if (damageBoxes[b].intersects(area)) boxEntries[b].push_back(static_cast<std::uint32_t>(i));
                continue;
            }
            int c0, r0, c1, r1;
            span(area, c0, r0, c1, r1);
            std::uint64_t near = 0;
            for (int y = r0; y <= r1; ++y)
                for (int x = c0; x <= c1; ++x)
                    near |= cellBoxes[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                                      static_cast<std::size_t>(x)];
            for (; near != 0; near &= near - 1) {
                const auto b = static_cast<std::size_t>(std::countr_zero(near));
                if (damageBoxes[b].intersects(area)) boxEntries[b].push_back(static_cast<std::uint32_t>(i));
            }
        }
    }

    void setDamage(std::vector<QRect> boxes) {
        damageBoxes = std::move(boxes);
        damage = QRegion();
        for (const QRect& r : damageBoxes) damage += r;
    }

    ClipSet clipsCutting(int chain, const QRect& area) const {
        ClipSet set;
        for (int c = chain; c >= 0; c = clips[static_cast<std::size_t>(c)].parent) {
            const Clip& clip = clips[static_cast<std::size_t>(c)];
            if (clip.leavesWhole(area)) continue;
            if (set.count == ClipSet::capacity) {
                set.overflow = true;
                set.at[ClipSet::capacity - 1] = c;  // from here on, every clip of the chain
                break;
            }
            set.at[set.count++] = c;
        }
        return set;
    }

    // The pixels an exact clip leaves: those whose centres are inside, as a
    // path clip takes them.
    static QRect exactPixels(const Clip& c) {
        const QRectF r = c.inside[0];
        return {QPoint(static_cast<int>(std::ceil(r.left() - 0.5)), static_cast<int>(std::ceil(r.top() - 0.5))),
                QPoint(static_cast<int>(std::ceil(r.right() - 0.5)) - 1,
                       static_cast<int>(std::ceil(r.bottom() - 0.5)) - 1)};
    }

    // The rectangle `box` and the exact clips of `set` leave.
    QRect clipRect(const QRect& box, const ClipSet& set) const {
        QRect rect = box;
        for (int i = 0; i < set.count; ++i) {
            const Clip& c = clips[static_cast<std::size_t>(set.at[i])];
            if (c.exact) rect &= exactPixels(c);
        }
        return rect;
    }

    // Whether `set` cuts by rectangles alone.
    bool cutsByRects(const ClipSet& set) const {
        if (set.overflow) return false;
        for (int i = 0; i < set.count; ++i)
            if (!clips[static_cast<std::size_t>(set.at[i])].exact) return false;
        return true;
    }

    void applyClip(QPainter& qp, const QRect& box, const ClipSet& set) {
        qp.setWorldTransform(target);
        qp.setClipRect(clipRect(box, set));
        for (int i = set.count - 1; i >= 0; --i) {
            int c = set.at[i];
            const bool rest = set.overflow && i == set.count - 1;
            do {
                const Clip& clip = clips[static_cast<std::size_t>(c)];
                if (!clip.exact)
                    qp.setClipPath(clip.devicePathNow(), Qt::IntersectClip);
                else if (c != set.at[i])  // past the set's capacity, so not in clipRect
                    qp.setClipRect(exactPixels(clip), Qt::IntersectClip);
                c = rest ? clip.parent : -1;
            } while (c >= 0);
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
        qp.setWorldTransform(e.device * target);
        qp.setOpacity(e.opacity);
        // Tall plain fills go in bands of their own (QtPainter::fillRect).
        paintPart(painter, e, flipped);
        ++stats.directDraws;
        stats.drawnLayers.push_back(e.layer);
    }

    bool makeImage(Cached& c, const Entry& e) {
        const QRectF box = e.device.mapRect(e.local).adjusted(-1, -1, 1, 1);
        const int x0 = static_cast<int>(std::floor(box.left())), y0 = static_cast<int>(std::floor(box.top()));
        const int w = static_cast<int>(std::ceil(box.right())) - x0, h = static_cast<int>(std::ceil(box.bottom())) - y0;
        QImage image = blankImage(w, h, maxImagePixels);
        if (image.isNull()) return false;
        {
            QPainter ip(&image);
            QtPainter painter(ip);
            if (e.bakesCut) {
                const QTransform shift = QTransform::fromTranslate(-x0, -y0);
                for (int i = 0; i < e.cut.count; ++i)
                    ip.setClipPath(shift.map(clips[static_cast<std::size_t>(e.cut.at[i])].devicePathNow()),
                                   Qt::IntersectClip);
            }
            ip.setWorldTransform(e.device * QTransform::fromTranslate(-x0, -y0));
            if (e.singleFill) {
                ip.setOpacity(1);
                e.layer->paintBackground(painter, e.layer->backgroundColor_.withAlpha(1));
            } else {
                ip.setOpacity(e.opacity);
                paintPart(painter, e, flipped);
            }
        }
        keepImage(c, std::move(image), {x0, y0}, e.device);
        rememberLook(c, e);
        ++stats.imagesMade;
        stats.drawnLayers.push_back(e.layer);
        return true;
    }

    // The pixels a kept image of the entry takes at most (its box, with a
    // margin for antialiased edges).
    static qint64 imagePixelsOf(const Entry& e) {
        const QRectF box = e.device.mapRect(e.local);
        return qint64(std::ceil(box.width()) + 3) * qint64(std::ceil(box.height()) + 3);
    }

    // Whether the entry is a fill small enough to share its image.
    static bool shareable(const Entry& e) { return e.singleFill && imagePixelsOf(e) <= maxSharedFillPixels; }

    static std::uint64_t keyHash(const Key& k) {
        std::uint64_t h = mixBits(mixBits(3, k.look), k.cutKey);
        for (double v : {k.m11, k.m12, k.m21, k.m22, k.fx, k.fy, k.opacity}) h = mix(h, v);
        return h;
    }

    // Whether a look small enough to be kept by what it shows was drawn
    // before (it is noted as drawn now if not).
    bool seenBefore(const Entry& e, const Key& key) {
        if (imagePixelsOf(e) > maxSharedLookPixels) return false;
        // Forgotten all at once now and then: a stream of ever new looks
        // (a count going up) costs a bounded table.
        if (seenLooks.size() >= maxSeenLooks) seenLooks.clear();
        return !seenLooks.insert(keyHash(key)).second;
    }

    std::size_t sharedBudget() const { return std::min(maxSharedLookBytes, cacheLimit / 4); }

    void dropShared(std::unordered_map<std::uint64_t, SharedLook>::iterator it) {
        sharedBytes -= bytesOf(it->second.kept);
        sharedLooks.erase(it);
    }

    void rememberLook(const Cached& c, const Entry& e) {
        if (qint64{c.image.width()} * c.image.height() > maxSharedLookPixels) return;
        const Key key = keyOf(e);
        const auto [it, added] = sharedLooks.try_emplace(keyHash(key));
        SharedLook& s = it->second;
        s.lastUsed = frame;
        if (!added && s.key == key) return;
        sharedBytes -= bytesOf(s.kept);
        s.key = key;
        s.kept = c;
        sharedBytes += bytesOf(s.kept);
        trimShared();
    }

    // The least recently shown looks go first.
    void trimShared() {
        while (sharedBytes > sharedBudget() && !sharedLooks.empty()) {
            auto oldest = sharedLooks.begin();
            for (auto at = sharedLooks.begin(); at != sharedLooks.end(); ++at)
                if (at->second.lastUsed < oldest->second.lastUsed) oldest = at;
            dropShared(oldest);
        }
    }

    // Gives `c` the image of the same look, if one is kept.
    bool shareLook(Cached& c, const Entry& e) {
        if (sharedLooks.empty()) return false;
        const Key key = keyOf(e);
        const auto it = sharedLooks.find(keyHash(key));
        if (it == sharedLooks.end() || !(it->second.key == key)) return false;
        SharedLook& s = it->second;
        s.lastUsed = frame;
        dropImage(c);
        ++imageCount;
        c.image = s.kept.image;
        c.rows = s.kept.rows;
        c.inked = s.kept.inked;
        c.origin = s.kept.origin;
        c.tx = s.kept.tx;
        c.ty = s.kept.ty;
        cacheBytes += bytesOf(c);
        return true;
    }

    // A transparent image to paint into; null when it would be too large.
    static QImage blankImage(int w, int h, qint64 most) {
        if (w <= 0 || h <= 0 || qint64{w} * h > most) return QImage();
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        if (!image.isNull()) image.fill(Qt::transparent);
        return image;
    }

    // Keeps `image`, whose origin is at `origin` when painted at `device`.
    void keepImage(Cached& c, QImage image, QPoint origin, const QTransform& device) {
        cacheBytes -= bytesOf(c);
        if (c.image.isNull()) ++imageCount;
        c.image = std::move(image);
        measureRows(c);
        cacheBytes += bytesOf(c);
        c.origin = origin;
        c.tx = device.dx();
        c.ty = device.dy();
    }

    void dropImage(Cached& c) {
        if (c.image.isNull()) return;
        cacheBytes -= bytesOf(c);
        --imageCount;
        c.image = QImage();
        c.rows = {};
        c.inked = QRect();
    }

    static std::size_t bytesOf(const Cached& c) {
        return static_cast<std::size_t>(c.image.sizeInBytes()) + c.rows.size() * sizeof(Row);
    }

    // One pass over the image's alpha when it is made, far less than
    // painting it cost.
    static void measureRows(Cached& c) {
        const QImage& image = c.image;
        const int w = image.width();
        c.rows.clear();
        c.inked = QRect();
        if (w < measuredWidth || w > std::numeric_limits<std::uint16_t>::max()) return;
        c.rows.assign(static_cast<std::size_t>(image.height()), Row{});
        for (int y = 0; y < image.height(); ++y) {
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            Row& row = c.rows[static_cast<std::size_t>(y)];
            int first = 0, last = w;
            while (first < w && pixels[first] == 0) ++first;
            while (last > first && pixels[last - 1] == 0) --last;
            const auto at = [](int x) { return static_cast<std::uint16_t>(x); };
            row.inkLeft = at(first);
            row.inkRight = at(last);
            for (int x = first; x < last;) {
                const int start = x;
                if (pixels[x] >= 0xff000000u) {
                    while (x < last && pixels[x] >= 0xff000000u) ++x;
                    if (x - start > row.opaqueRight - row.opaqueLeft)
                        row.opaqueLeft = at(start), row.opaqueRight = at(x);
                } else if (pixels[x] == 0) {
                    while (x < last && pixels[x] == 0) ++x;
                    if (x - start > row.gapRight - row.gapLeft) row.gapLeft = at(start), row.gapRight = at(x);
                } else {
                    ++x;
                }
            }
        }
        int bands = 0;
        inkedBoxes(c, image.rect(), [&](const QRect& r) {
            c.inked = r;
            ++bands;
        });
        if (bands != 1) c.inked = QRect();
    }

    // Whether every pixel of `part` (image coordinates, inside the image) is opaque.
    static bool opaqueOver(const Cached& c, const QRect& part) {
        if (part.isEmpty() || c.rows.empty()) return false;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const Row& row = c.rows[static_cast<std::size_t>(y)];
            if (row.opaqueLeft > part.left() || row.opaqueRight <= part.right()) return false;
        }
        return true;
    }

    // Calls `paint` with the boxes of `part` (image coordinates, inside the
    // image) that hold all its pixels that are not blank, top to bottom: one
    // for each band of rows with such pixels, bands less than a few rows apart
    // joined. Each row skipped is a row of the image not read and of the
    // target not touched, what a narrow, tall copy (a playhead's column)
    // costs most.
    template <typename Paint>
    static void inkedBoxes(const Cached& c, const QRect& part, Paint&& paint) {
        constexpr int joinedGap = 8;
        int top = -1, bottom = -1, left = 0, right = 0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const Row& row = c.rows[static_cast<std::size_t>(y)];
            int l = std::max<int>(row.inkLeft, part.left()), r = std::min<int>(row.inkRight, part.right() + 1);
            if (row.gapLeft <= l) l = std::max<int>(l, row.gapRight);
            if (row.gapRight >= r) r = std::min<int>(r, row.gapLeft);
            if (l >= r) continue;
            if (top >= 0 && y - bottom > joinedGap) {
                paint(QRect(QPoint(left, top), QPoint(right - 1, bottom)));
                top = -1;
            }
            if (top < 0) {
                top = y;
                left = l;
                right = r;
            }
            bottom = y;
            left = std::min(left, l);
            right = std::max(right, r);
        }
        if (top >= 0) paint(QRect(QPoint(left, top), QPoint(right - 1, bottom)));
    }

    // What a kept image of the entry is copied at.
    static double copyOpacity(const Entry& e) { return e.singleFill ? e.opacity * e.fillAlpha : 1; }

    static Key keyOf(const Entry& e) {
        return {e.look,
                e.cutKey,
                e.device.m11(),
                e.device.m12(),
                e.device.m21(),
                e.device.m22(),
                fraction(e.device.dx()),
                fraction(e.device.dy()),
                e.singleFill ? 1 : e.opacity};
    }

    // Whether a kept image, copied at the device offset (dx, dy) under the
    // clip `cut` at full opacity, shows opaque pixels over the whole box.
    bool hides(const Cached& c, double dx, double dy, double opacity, const QRect& box, const ClipSet& cut) const {
        if (opacity < 1 || c.image.isNull() || !cutsByRects(cut)) return false;
        const QPoint at = placeOf(c, dx, dy);
        const QRect shown = QRect(at, c.image.size()) & clipRect(box, cut);
        return shown == box && opaqueOver(c, shown.translated(-at));
    }

    // Where painting the box starts: at the last entry (or kept subtree) that
    // is copied opaquely over all of it, since what lies under it does not
    // show (a playhead's column inside a card paints from the card's top
    // image, not from the window's background up). 0 when none does.
    std::size_t firstShown(const std::vector<std::uint32_t>& list, const QRect& box) const {
        std::size_t start = 0;
        const ClipSet none{};
        int lastGroup = -1;
        for (std::size_t k = 0; k < list.size(); ++k) {
            const Entry& e = entries[list[k]];
            const int group = groupOf.empty() ? -1 : groupOf[list[k]];
            if (group >= 0) {
                if (group != lastGroup) {
                    const ShownGroup& shown = shownGroups[static_cast<std::size_t>(group)];
                    if (hides(*shown.image, shown.dx, shown.dy, 1, box, none)) start = k;
                }
            } else if (e.cacheable) {
                const auto it = cache.find(e.id);
                if (it != cache.end() && it->second.seen && it->second.key == keyOf(e) &&
                    hides(it->second, e.device.dx(), e.device.dy(), copyOpacity(e), box, e.bakesCut ? none : e.cut))
                    start = k;
            }
            lastGroup = group;
        }
        return start;
    }

    // Paints one entry into the damage box, under the clips that cut it
    // (none for a kept image that holds its cut already).
    // `overCleared`: what the entry covers of the box is cleared and nothing
    // was painted there yet.
    void draw(QPainter& qp, QtPainter& painter, const Entry& e, const QRect& box, ClipSet& current,
              bool overCleared = false) {
        const auto direct = [&] {
            if (!(e.cut == current)) {
                applyClip(qp, box, e.cut);
                current = e.cut;
            }
            drawDirect(qp, painter, e);
        };
        if (!e.cacheable) {
            direct();
            return;
        }
        const Key key = keyOf(e);
        Cached& c = cache[e.id];
        c.lastUsed = frame;
        if (!(c.seen && c.key == key)) {
            // New look: copy the image of the same look if one is kept, or
            // draw it once directly and keep an image if it is drawn again,
            // here or after other looks (a small fill is kept from its first
            // frame).
            dropImage(c);
            c.key = key;
            c.seen = true;
            if (!shareLook(c, e) && !((shareable(e) || seenBefore(e, key)) && makeImage(c, e))) {
                direct();
                return;
            }
        }
        if (c.image.isNull() && !makeImage(c, e)) {
            direct();
            return;
        }
        const ClipSet none{};
        const ClipSet& wanted = e.bakesCut ? none : e.cut;
        ++stats.imagesCopied;
        if (overCleared && e.singleFill && backingBits != nullptr && cutsByRects(wanted)) {
            writeOverCleared(c, e, box, wanted);
            return;
        }
        if (!(wanted == current)) {
            applyClip(qp, box, wanted);
            current = wanted;
        }
        copy(qp, c, e.device.dx(), e.device.dy(), copyOpacity(e), box, wanted);
    }

    // Where a kept image lands when copied at the device offset (dx, dy).
    static QPoint placeOf(const Cached& c, double dx, double dy) {
        return c.origin + QPoint(static_cast<int>(std::lround(dx - c.tx)), static_cast<int>(std::lround(dy - c.ty)));
    }

    // Whether the first entry of a box's list is a kept image, copied at full
    // opacity under rectangles only, that spans the whole box: copied as it
    // is, blank pixels too, it needs no clearing of the box first.
    bool replacesBox(const std::vector<std::uint32_t>& list, const QRect& box) const {
        if (list.empty() || (!groupOf.empty() && groupOf[list.front()] >= 0)) return false;
        const Entry& e = entries[list.front()];
        if (!e.cacheable || copyOpacity(e) < 1) return false;
        const auto it = cache.find(e.id);
        if (it == cache.end() || !it->second.seen || it->second.image.isNull() || !(it->second.key == keyOf(e)))
            return false;
        const ClipSet none{};
        const ClipSet& cut = e.bakesCut ? none : e.cut;
        if (!cutsByRects(cut)) return false;
        const Cached& c = it->second;
        const QPoint at = placeOf(c, e.device.dx(), e.device.dy());
        return (QRect(at, c.image.size()) & clipRect(box, cut)) == box;
    }

    // Writes a kept fill's image, copied under rectangles alone, straight
    // into pixels of the box that are cleared and that nothing else painted
    // yet (a chip's background, each chip's in a box across several): copied
    // over cleared pixels at an opacity, each pixel of the image comes out
    // scaled by it, as Qt rounds a blend, so the copy is a fill of the one
    // scaled colour over the fill's opaque inside and a scale of its edge
    // pixels, with no blend.
    void writeOverCleared(const Cached& c, const Entry& e, const QRect& box, const ClipSet& cut) {
        ++stats.writtenFills;
        const QPoint at = placeOf(c, e.device.dx(), e.device.dy());
        const QRect shown = QRect(at, c.image.size()) & clipRect(box, cut);
        // Qt's blend at an opacity: its integer form, then 0-255.
        const int level = static_cast<int>(copyOpacity(e) * 256);
        const std::uint64_t alpha = static_cast<std::uint64_t>(std::max(0, level) * 255 >> 8);
        const auto scaled = [level, alpha](std::uint32_t pixel) {
            return level >= 256 ? pixel : pixels::byteMul(pixel, static_cast<std::uint32_t>(alpha));
        };
        for (int y = shown.top(); y <= shown.bottom(); ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(backingBits + static_cast<std::ptrdiff_t>(y) * backingStride);
            const auto* in = reinterpret_cast<const std::uint32_t*>(c.image.constScanLine(y - at.y())) - at.x();
            int x = shown.left();
            int end = shown.right() + 1;
            // Blank pixels leave the cleared ones as they are.
            const auto scale = [&](int to) {
                for (; x < to; ++x)
                    if (in[x] != 0) out[x] = scaled(in[x]);
            };
            if (!c.rows.empty()) {
                // The opaque run is the fill's one colour.
                const Row& row = c.rows[static_cast<std::size_t>(y - at.y())];
                x = std::max(x, row.inkLeft + at.x());
                end = std::min(end, row.inkRight + at.x());
                const int l = std::max(x, row.opaqueLeft + at.x()), r = std::min(end, row.opaqueRight + at.x());
                if (l < r) {
                    scale(l);
                    fillPixels(out + l, r - l, scaled(in[l]));
                    x = r;
                }
            }
            scale(end);
        }
    }

    static void fillPixels(std::uint32_t* out, int count, std::uint32_t value) {
        // The C library's wide fill is the vectorised one.
        if constexpr (sizeof(wchar_t) == sizeof(std::uint32_t)) {
            std::wmemset(reinterpret_cast<wchar_t*>(out), static_cast<wchar_t>(value), static_cast<std::size_t>(count));
        } else {
            std::fill(out, out + count, value);
        }
    }

    // The largest blend a copy writes by hand.
    static constexpr qint64 directBlendPixels = 8192;

    // Whether a copy through `qp` under `cut` may write the backing image's
    // pixels itself: it paints the backing image at its own pixels, and only
    // rectangles cut it.
    bool writesDirectly(const QPainter& qp, const ClipSet& cut) const {
        return backingBits != nullptr && qp.device() == &backing && target.isIdentity() && cutsByRects(cut);
    }

    // Writes the part `r` (image coordinates) of a kept image placed at `at`
    // into the backing image: as it is (`replace`), or blended at `level`
    // 256ths of full opacity, its rows' opaque runs copied at full opacity.
    void writeImage(const Cached& c, const QRect& r, QPoint at, bool replace, int level) {
        // Image coordinates: the part of `r` that lands inside the backing image.
        const QRect part = (r.translated(at) & backing.rect()).translated(-at);
        for (int y = part.top(); y <= part.bottom(); ++y) {
            // Both indexed by the image's x.
            auto* out = reinterpret_cast<std::uint32_t*>(backingBits +
                                                         static_cast<std::ptrdiff_t>(y + at.y()) * backingStride) +
                        at.x();
            const auto* in = reinterpret_cast<const std::uint32_t*>(c.image.constScanLine(y));
            int x = part.left();
            const int end = part.right() + 1;
            if (replace) {
                std::memcpy(out + x, in + x, static_cast<std::size_t>(end - x) * sizeof(std::uint32_t));
                continue;
            }
            if (level >= 256 && !c.rows.empty()) {
                const Row& row = c.rows[static_cast<std::size_t>(y)];
                const int l = std::max<int>(x, row.opaqueLeft), opaqueEnd = std::min<int>(end, row.opaqueRight);
                if (l < opaqueEnd) {
                    pixels::blendOver(out + x, in + x, l - x, level);
                    std::memcpy(out + l, in + l, static_cast<std::size_t>(opaqueEnd - l) * sizeof(std::uint32_t));
                    x = opaqueEnd;
                }
            }
            pixels::blendOver(out + x, in + x, end - x, level);
        }
    }

    // Copies a kept image made at the device offset (c.tx, c.ty) to where
    // the offset (dx, dy) puts it, under the clip `cut` leaves of `box`.
    // Where it shows opaque pixels only, at full opacity and under
    // rectangles, it is copied as it is: the same pixels as a blend, for
    // about half the time. Otherwise it is blended where it is not blank.
    // Under rectangles alone its pixels are written by hand into the backing
    // image, as Qt blends them.
    void copy(QPainter& qp, const Cached& c, double dx, double dy, double opacity, const QRect& box,
              const ClipSet& cut) {
        const QPoint at = placeOf(c, dx, dy);
        // What the rectangles of the clip leave (its paths cut further).
        const QRect part = (QRect(at, c.image.size()) & clipRect(box, cut)).translated(-at);
        const bool plain = opacity >= 1 && cutsByRects(cut) && opaqueOver(c, part);
        const bool direct = writesDirectly(qp, cut) && c.image.format() == backing.format();
        // QPainter's opacity in its integer form.
        const int level = static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256);
        const bool replace = direct && (plain || replaceBox);
        bool painterSet = false;
        const auto setPainter = [&] {
            if (painterSet) return;
            painterSet = true;
            qp.setWorldTransform(target);
            qp.setOpacity(opacity);
        };
        const auto copyPart = [&](const QRect& r) {
            // Large blends go to Qt's vector code; a chip's parts cost it more per call than per pixel.
            if (direct && (replace || qint64{r.width()} * r.height() <= directBlendPixels)) {
                writeImage(c, r, at, replace, level);
                return;
            }
            setPainter();
            const auto one = [&](const QRect& band) { qp.drawImage(band.topLeft() + at, c.image, band); };
            if (r.height() >= threadedRows) {
                inBands(r, one);
            } else {
                one(r);
            }
        };
        if (plain || replaceBox) {
            if (direct && level >= 256) {
                copyPart(part);
            } else {
                setPainter();
                const QPainter::CompositionMode mode = qp.compositionMode();
                qp.setCompositionMode(QPainter::CompositionMode_Source);
                inBands(part, [&](const QRect& band) { qp.drawImage(band.topLeft() + at, c.image, band); });
                qp.setCompositionMode(mode);
            }
            if (plain) ++stats.plainCopies;
            return;
        }
        if (part.isEmpty()) return;
        if (c.rows.empty()) {
            copyPart(part);
        } else if (!c.inked.isNull() && part.contains(c.inked)) {
            copyPart(c.inked);
        } else {
            inkedBoxes(c, part, copyPart);
        }
    }

    // Paints a subtree's entries into one image, as they are painted into
    // the backing image (kept images of its layers are copied in), cuts and
    // all: copied at its first entry's offset, it shows what they would.
    bool makeGroupImage(Cached& g, const WalkRecord& r) {
        const QRect all = r.box.adjusted(-1, -1, 1, 1);
        QImage image = blankImage(all.width(), all.height(), maxGroupPixels);
        if (image.isNull()) return false;
        {
            QPainter ip(&image);
            QtPainter painter(ip);
            target = QTransform::fromTranslate(-all.x(), -all.y());
            ClipSet current;
            for (std::size_t i = r.entryBegin; i < r.entryEnd; ++i)
                if (!entries[i].area.isEmpty()) draw(ip, painter, entries[i], all, current);
            target = QTransform();
        }
        keepImage(g, std::move(image), all.topLeft(), entries[r.entryBegin].device);
        ++stats.groupsMade;
        return true;
    }

    // Picks the unchanged subtrees that this frame's damage meets and that
    // are kept as one image (made when one is painted whole a second time
    // unchanged), and marks their entries to be painted by copying that
    // image. A changed subtree paints its layers one by one.
    void chooseGroups() {
        groupOf.clear();
        shownGroups.clear();
        painted.assign(entries.size(), 0);
        for (const auto& list : boxEntries)
            for (const std::uint32_t i : list) painted[i] = 1;
        const auto damaged = [&](const WalkRecord& r) {
            const auto end = painted.begin() + static_cast<std::ptrdiff_t>(r.entryEnd);
            return std::find(painted.begin() + static_cast<std::ptrdiff_t>(r.entryBegin), end, 1) != end;
        };
        // Making the image costs about what painting the whole subtree does:
        // worth it when the subtree is painted whole (a full frame, a move),
        // not for a dot passing by its edge.
        const auto covered = [&](const QRect& box) {
            for (const QRect& d : damageBoxes)
                if (d.contains(box)) return true;
            return false;
        };
        // Only the outermost subtree that fits is kept: the ones inside it
        // paint their layers one by one when it changes.
        for (std::size_t k = 0; k < walks.size();) {
            WalkRecord& r = walks[k];
            if (!r.grouped) {
                ++k;
                continue;
            }
            k = r.recordEnd;
            if (!damaged(r)) continue;
            Cached& g = groups[r.id];
            g.lastUsed = frame;
            const Key key{groupKey(r), r.entryEnd - r.entryBegin, 0, 0, 0, 0, 0, 0, 0};
            if (!(g.seen && g.key == key)) {
                dropImage(g);
                g.key = key;
                g.seen = true;
                g.firstEntry = entries[r.entryBegin].id;
                continue;
            }
            if (g.image.isNull() && !(covered(r.box) && makeGroupImage(g, r))) continue;
            if (groupOf.empty()) groupOf.assign(entries.size(), -1);
            std::fill(groupOf.begin() + static_cast<std::ptrdiff_t>(r.entryBegin),
                      groupOf.begin() + static_cast<std::ptrdiff_t>(r.entryEnd), static_cast<int>(shownGroups.size()));
            shownGroups.push_back({&g, entries[r.entryBegin].device.dx(), entries[r.entryBegin].device.dy()});
        }
    }

    void trimCache(bool layersVanished) {
        const auto dropGone = [&](std::unordered_map<std::uint64_t, Cached>& kept, bool byFirstEntry) {
            for (auto it = kept.begin(); it != kept.end();) {
                if (!previousIndex.contains(byFirstEntry ? it->second.firstEntry : it->first)) {
                    dropImage(it->second);
                    it = kept.erase(it);
                } else {
                    ++it;
                }
            }
        };
        if (layersVanished) {
            // Hidden and removed layers keep nothing.
            dropGone(cache, false);
            dropGone(groups, true);
        }
        // Kept looks hold at most a quarter of the limit; the layers' images
        // the rest.
        trimShared();
        const std::size_t limit = cacheLimit - sharedBytes;
        if (cacheBytes <= limit) return;
        std::vector<std::pair<std::uint64_t, Cached*>> byAge;
        for (auto* kept : {&cache, &groups})
            for (auto& [id, c] : *kept)
                if (!c.image.isNull()) byAge.emplace_back(c.lastUsed, &c);
        std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [age, c] : byAge) {
            if (cacheBytes <= limit) break;
            dropImage(*c);
            c->seen = false;
        }
    }

    // Whether the entry paints every pixel of `box` opaquely (a window's
    // background), so the old pixels need no clearing first.
    static bool coversOpaquely(const Entry* e, const QRect& box) {
        // A layer that clips its sublayers (a view's root) draws its background
        // as an entry of its own, outside that clip.
        if (!e || (e->part != Part::backgroundAndContent && e->part != Part::background) || e->clip >= 0 ||
            e->opacity < 1)
            return false;
        const Layer& layer = *e->layer;
        if (layer.backgroundColor_.alpha < 1 || layer.cornerRadius_ > 0) return false;
        if (!e->device.isAffine() || e->device.m12() != 0 || e->device.m21() != 0) return false;
        const QRectF filled = e->device.mapRect(qrect(layer.bounds_));
        return filled.contains(QRectF(box));
    }

    void update(const Layer& root, Size size, double ratio, bool yUp) {
        ++frame;
        stats.drawnLayers.clear();
        stats.directDraws = stats.imagesMade = stats.imagesCopied = stats.groupsMade = stats.groupsCopied = 0;
        stats.plainCopies = stats.writtenFills = 0;
        stats.layersWalked = stats.subtreesCopied = 0;
        if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
        const QSize pixels(std::max(0, static_cast<int>(std::ceil(std::min(size.width * ratio, 32768.0)))),
                           std::max(0, static_cast<int>(std::ceil(std::min(size.height * ratio, 32768.0)))));
        const bool sameTarget = pixels == pixelSize && ratio == dpr && yUp == flipped && !backing.isNull();
        if (sameTarget && !full && Layer::changes_ == seenChanges) {
            // No layer of any tree changed: the image is up to date (a paint
            // pass after the present that already brought it there).
            damage = QRegion();
            damageBoxes.clear();
            return;
        }
        if (!sameTarget) {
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
        previousClips.swap(clips);
        clips.clear();
        previousWalks.swap(walks);
        walks.clear();
        previousWalkIndex.rebuild(previousWalks);
        extentsKept = extentsFlipped == flipped;
        carried.assign(previous.size(), 0);
        walk(root, host, 1, -1);
        extentsFlipped = flipped;
        if (full) {
            previousIndex.rebuild(entries);
            setDamage({QRect(QPoint(0, 0), pixelSize)});
            vanished = true;
        } else {
            findDamage();
        }
        full = false;
        seenChanges = Layer::changes_;

        if (!damageBoxes.empty() && !backing.isNull()) {
            sortIntoBoxes();
            chooseGroups();
            backingBits = backing.bits();
            backingStride = backing.bytesPerLine();
            QPainter qp(&backing);
            QtPainter painter(qp);
            for (std::size_t b = 0; b < damageBoxes.size(); ++b) {
                const QRect& box = damageBoxes[b];
                qp.resetTransform();
                qp.setOpacity(1);
                qp.setClipRect(box);
                const std::vector<std::uint32_t>& list = boxEntries[b];
                const std::size_t start = firstShown(list, box);
                bool cleared = false;
                if (start == 0 && !coversOpaquely(entries.empty() ? nullptr : &entries.front(), box)) {
                    // A first copy that spans the box writes its pixels as
                    // they are, what blending them over cleared ones gives.
                    replaceBox = replacesBox(list, box);
                    if (!replaceBox) {
                        // Cleared by hand: a QPainter fill costs more than a chip's pixels.
                        const QRect clear = box & backing.rect();
                        for (int y = clear.top(); y <= clear.bottom(); ++y)
                            fillPixels(reinterpret_cast<std::uint32_t*>(backingBits + static_cast<std::ptrdiff_t>(y) *
                                                                                          backingStride) +
                                           clear.left(),
                                       clear.width(), 0);
                        cleared = true;
                    }
                }
                paintedInBox.clear();
                ClipSet current;
                int lastGroup = -1;
                for (std::size_t k = start; k < list.size(); ++k) {
                    const std::uint32_t i = list[k];
                    const int group = groupOf.empty() ? -1 : groupOf[i];
                    if (group < 0) {
                        const Entry& e = entries[i];
                        draw(qp, painter, e, box, current, cleared && !paintedOver(e.area & box));
                        replaceBox = false;
                        if (cleared) paintedInBox.push_back(e.area & box);
                    } else if (group != lastGroup) {
                        // A kept subtree holds its cuts: copied under the box alone.
                        const ClipSet none{};
                        if (!(current == none)) {
                            applyClip(qp, box, none);
                            current = none;
                        }
                        const ShownGroup& shown = shownGroups[static_cast<std::size_t>(group)];
                        copy(qp, *shown.image, shown.dx, shown.dy, 1, box, none);
                        ++stats.groupsCopied;
                        if (cleared) paintedInBox.push_back(box);
                    }
                    lastGroup = group;
                }
            }
        }
        backingBits = nullptr;
        previous.swap(entries);
        trimCache(vanished);
        vanished = false;
        stats.cacheBytes = cacheBytes + sharedBytes;
        stats.cacheImages = imageCount;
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
    impl_->sharedLooks.clear();
    impl_->sharedBytes = 0;
    impl_->seenLooks.clear();
    impl_->groups.clear();
    impl_->cacheBytes = 0;
    impl_->imageCount = 0;
}

void LayerCompositor::setCacheLimit(std::size_t bytes) {
    impl_->cacheLimit = bytes;
    impl_->trimCache(false);
}

const LayerCompositor::Stats& LayerCompositor::lastStats() const {
    return impl_->stats;
}

}  // namespace qv::ui
