/*
 * Holds the state of a layer tree and paints it. A property setter that receives a new value
 * stores it and ends in changed(), or in contentChanged() when the layer's own look is affected;
 * both stamp the layer and its ancestors, then pass the root's handler to Transaction. Ownership
 * runs downward through sublayers_ and mask_, while parent_ is a raw back pointer that each tree
 * edit must keep in step. Drawing and hit testing share one anchor mapping and one sibling order,
 * walked forward to paint and backward to hit. LayerCompositor reads the same stamps and calls the
 * same paint helpers.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Painter.h"
#include "platform/ui/Transaction.h"

namespace qv::ui {

namespace {
bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
bool finite(Rect r) {
    return finite(r.origin) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

Path boundsShape(Rect r, double radius) {
    return radius > 0 ? Path::roundedRect(r, radius) : Path::rect(r);
}
}  // namespace

// Serials start at 1 and are not reused. LayerCompositor builds entry ids as serial * 4 + part, so
// the first layer gets 4 to 7 and no id is 0, the value its index uses for an empty slot.
Layer::Layer() {
    static std::uint64_t nextSerial = 0;
    serial_ = ++nextSerial;
}

Layer::~Layer() {
    // Sublayers that outlive us (held elsewhere) must not point back.
    for (auto& s : sublayers_) s->parent_ = nullptr;
    if (mask_) mask_->parent_ = nullptr;
}

// Without a transform the box is position minus the anchor's offset: bounds 100 x 40 with a
// centred anchor at (60, 30) gives origin (10, 10). Otherwise it is the upright box around the
// four converted corners, larger than the layer when it is turned.
Rect Layer::frame() const {
    const Point a = anchorInBounds();
    if (transform_.isIdentity()) {
        return {{position_.x - (a.x - bounds_.origin.x), position_.y - (a.y - bounds_.origin.y)}, bounds_.size};
    }
    const Point corners[4] = {{bounds_.minX(), bounds_.minY()},
                              {bounds_.maxX(), bounds_.minY()},
                              {bounds_.maxX(), bounds_.maxY()},
                              {bounds_.minX(), bounds_.maxY()}};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (Point c : corners) {
        const Point p = convertToSuperlayer(c);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// Solves for the position that puts the anchor at its share of the new box: (10, 10, 100, 40) with
// a centred anchor gives (60, 30). Negative sizes become 0. The bounds origin is kept, so content
// stays scrolled, and the transform is not taken into account.
void Layer::setFrame(Rect f) {
    if (!finite(f)) return;
    const Size size{std::max(0.0, f.size.width), std::max(0.0, f.size.height)};
    const Point pos{f.origin.x + anchorPoint_.x * size.width, f.origin.y + anchorPoint_.y * size.height};
    if (pos == position_ && size == bounds_.size) return;
    const bool resized = size != bounds_.size;
    position_ = pos;
    bounds_.size = size;
    // A pure move must not raise contentVersion_, or images kept of an unchanged look would be
    // dropped.
    if (resized) {
        contentChanged();
    } else {
        changed();
    }
}

void Layer::setBounds(Rect b) {
    if (!finite(b) || b == bounds_) return;
    bounds_ = b;
    contentChanged();
}

void Layer::setPosition(Point p) {
    if (!finite(p) || p == position_) return;
    position_ = p;
    changed();
}

void Layer::setAnchorPoint(Point p) {
    if (!finite(p) || p == anchorPoint_) return;
    anchorPoint_ = p;
    changed();
}

void Layer::setTransform(const AffineTransform& t) {
    if (t == transform_) return;
    transform_ = t;
    changed();
}

void Layer::setZPosition(double z) {
    if (z == zPosition_ || !std::isfinite(z)) return;
    zPosition_ = z;
    changed();
}

void Layer::setBackgroundColor(Color c) {
    if (c == backgroundColor_) return;
    backgroundColor_ = c;
    contentChanged();
}

void Layer::setBorderColor(Color c) {
    if (c == borderColor_) return;
    borderColor_ = c;
    contentChanged();
}

void Layer::setBorderWidth(double w) {
    // Clamped before the comparison, so setting -3 on a layer without a border counts as no
    // change.
    w = std::isfinite(w) ? std::max(0.0, w) : 0.0;
    if (w == borderWidth_) return;
    borderWidth_ = w;
    contentChanged();
}

void Layer::setCornerRadius(double r) {
    r = std::isfinite(r) ? std::max(0.0, r) : 0.0;
    if (r == cornerRadius_) return;
    cornerRadius_ = r;
    contentChanged();
}

void Layer::setOpacity(double o) {
    o = std::isfinite(o) ? std::clamp(o, 0.0, 1.0) : 1.0;
    if (o == opacity_) return;
    opacity_ = o;
    // Opacity is not part of the look the compositor hashes; it is carried separately, so a fade
    // leaves contentVersion_ alone.
    changed();
}

void Layer::setHidden(bool h) {
    if (h == hidden_) return;
    hidden_ = h;
    changed();
}

void Layer::setMasksToBounds(bool m) {
    if (m == masksToBounds_) return;
    masksToBounds_ = m;
    changed();
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
    if (mask == mask_) return;
    // A layer that is this one or above it would close a loop in the parent_ chain, and the walks
    // up that chain would not end.
    if (mask && isAncestorOrSelf(mask.get())) return;
    if (mask_) {
        mask_->parent_ = nullptr;
        mask_->isMask_ = false;
    }
    if (mask) {
        // Must come before parent_ and isMask_ are set: afterwards it would take the mask off this
        // layer instead of its old place.
        mask->removeFromSuperlayer();
        mask->parent_ = this;
        mask->isMask_ = true;
    }
    mask_ = std::move(mask);
    changed();
}

void Layer::setName(std::string name) {
    if (name == name_) return;
    name_ = std::move(name);
    changed();
}

void Layer::setSymbolContents(std::optional<SymbolContents> symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    contentChanged();
}

void Layer::setDrawFunction(DrawFunction fn) {
    // Functions cannot be compared, so each call counts as new content.
    drawFunction_ = std::move(fn);
    setNeedsDisplay();
}

void Layer::setNeedsDisplay() {
    needsDisplay_ = true;
    // This count goes into the compositor's look hash together with the serial, so after the first
    // request the layer no longer shares kept images with lookalikes.
    ++displayRequests_;
    contentChanged();
}

bool Layer::isAncestorOrSelf(const Layer* layer) const {
    for (const Layer* l = this; l; l = l->parent_) {
        if (l == layer) return true;
    }
    return false;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    insertSublayer(std::move(layer), sublayers_.size());
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
    if (!layer || isAncestorOrSelf(layer.get())) return;
    // A mask is not in its parent's sublayers_, so detachChild would not find it; setMask also
    // clears its isMask_ flag.
    if (layer->isMask_ && layer->parent_) layer->parent_->setMask(nullptr);
    // Keep it alive while it moves between superlayers.
    std::shared_ptr<Layer> keep = layer;
    if (layer->parent_) layer->parent_->detachChild(layer.get());
    layer->parent_ = this;
    // The index is clamped after the detach, so it counts the list without the moved layer: adding
    // A again to [A, B, C] asks for 3, is clamped to 2 and gives [B, C, A].
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(std::min(index, sublayers_.size())),
                      std::move(layer));
    changed();
}

void Layer::detachChild(Layer* child) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& s) { return s.get() == child; });
    if (it == sublayers_.end()) return;
    // Cleared before the erase, which may destroy the child.
    child->parent_ = nullptr;
    sublayers_.erase(it);
    changed();
}

void Layer::removeFromSuperlayer() {
    if (!parent_) return;
    if (isMask_) {
        parent_->setMask(nullptr);
        return;
    }
    // The parent may hold the last reference, and this call is still running on the object. It
    // needs a layer owned by a shared_ptr, as make() returns.
    auto keep = shared_from_this();
    parent_->detachChild(this);
}

void Layer::removeAllSublayers() {
    if (sublayers_.empty()) return;
    for (auto& s : sublayers_) s->parent_ = nullptr;
    sublayers_.clear();
    changed();
}

// Follows parent_ rather than superlayer(), so a mask resolves to the tree it is used in.
const Layer& Layer::root() const {
    const Layer* l = this;
    while (l->parent_) l = l->parent_;
    return *l;
}

void Layer::setTreeChangedHandler(std::function<void()> handler) {
    // An empty function is stored as null, which is what changed() tests.
    treeChanged_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

// Takes the next number of the global count and stamps it up to the root. If the compositor last
// saw 41, this layer and its ancestors now carry 42 and are walked again, while untouched siblings
// stay at 41 or less and can be copied. A handler set below the root is not called.
void Layer::changed() {
    ++changes_;
    Layer* top = this;
    for (Layer* l = this; l; l = l->parent_) {
        l->subtreeChange_ = changes_;
        top = l;
    }
    if (top->treeChanged_) Transaction::noteChanged(top->treeChanged_);
}

void Layer::contentChanged() {
    ++contentVersion_;
    changed();
}

Point Layer::anchorInBounds() const {
    return {bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
            bounds_.origin.y + anchorPoint_.y * bounds_.size.height};
}

// With bounds 100 x 40, a centred anchor at (60, 30) and a scale of 2, the corner (0, 0) becomes
// (-50, -20), then (-100, -40), and lands at (-40, -10).
Point Layer::convertToSuperlayer(Point p) const {
    const Point a = anchorInBounds();
    const Point t = transform_.apply({p.x - a.x, p.y - a.y});
    return {t.x + position_.x, t.y + position_.y};
}

Point Layer::convertFromSuperlayer(Point p) const {
    const Point a = anchorInBounds();
    const Point t = transform_.isIdentity() ? Point{p.x - position_.x, p.y - position_.y}
                                            : transform_.inverted().apply({p.x - position_.x, p.y - position_.y});
    return {t.x + a.x, t.y + a.y};
}

std::vector<const Layer*> Layer::paintOrder() const {
    std::vector<const Layer*> order;
    order.reserve(sublayers_.size());
    bool sorted = true;
    for (const auto& s : sublayers_) {
        if (!order.empty() && s->zPosition_ < order.back()->zPosition_) sorted = false;
        order.push_back(s.get());
    }
    if (!sorted) {
        // Has to be stable, or siblings of equal z could swap places.
        std::stable_sort(order.begin(), order.end(),
                         [](const Layer* a, const Layer* b) { return a->zPosition_ < b->zPosition_; });
    }
    return order;
}

// Sublayers are asked front to back with the point in this layer's bounds space, which is their
// superlayer space. Without masksToBounds a sublayer reaching outside the bounds can still be hit.
Layer* Layer::hitTest(Point p) {
    if (hidden_ || opacity_ <= 0) return nullptr;
    const Point local = convertFromSuperlayer(p);
    const bool inside = bounds_.contains(local);
    if (masksToBounds_ && !inside) return nullptr;
    const auto order = paintOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (Layer* hit = const_cast<Layer*>(*it)->hitTest(local)) return hit;
    }
    return inside ? this : nullptr;
}

void Layer::withUprightContent(Painter& painter, bool flippedContext, const std::function<void()>& fn) const {
    if (!flippedContext) {
        fn();
        return;
    }
    painter.save();
    // Together with the flip this maps y to minY + maxY - y: for bounds from 10 to 50, 10 goes to
    // 50 and back.
    painter.translate(0, bounds_.minY() + bounds_.maxY());
    painter.scale(1, -1);
    fn();
    painter.restore();
}

void Layer::draw(Painter& painter, bool flippedContext) const {
    if (!symbol_ && !drawFunction_) return;
    withUprightContent(painter, flippedContext, [&] {
        if (symbol_) painter.drawSymbol(symbol_->name, bounds_, symbol_->tint);
        if (drawFunction_) drawFunction_(painter, *this);
    });
}

Path Layer::maskShape() const {
    if (!mask_ || mask_->hidden_) return {};
    // The mask's shape in our space: its own content path or its frame.
    Path shape;
    if (const Path* own = mask_->shapePath()) {
        shape = *own;
    } else {
        shape = boundsShape(mask_->bounds_, mask_->cornerRadius_);
    }
    const Point ma = mask_->anchorInBounds();
    // The steps of convertToSuperlayer as one transform, taking the mask's shape from its own
    // bounds into this layer's.
    const AffineTransform t = AffineTransform::translation(-ma.x, -ma.y)
                                  .then(mask_->transform_)
                                  .then(AffineTransform::translation(mask_->position_.x, mask_->position_.y));
    return shape.transformed(t);
}

Path Layer::boundsClipShape() const {
    return boundsShape(bounds_, cornerRadius_);
}

void Layer::paintBackground(Painter& painter) const {
    paintBackground(painter, backgroundColor_);
}

void Layer::paintBackground(Painter& painter, Color color) const {
    if (color.isClear()) return;
    if (cornerRadius_ > 0) {
        painter.fillPath(boundsShape(bounds_, cornerRadius_), color);
    } else {
        painter.fillRect(bounds_, color);
    }
}

void Layer::paintBorder(Painter& painter) const {
    if (borderWidth_ <= 0 || borderColor_.isClear()) return;
    // A stroke is centred on its path, so the path moves in by half the width to keep the outer
    // edge on the bounds: 100 x 40 with width 4 and radius 10 strokes a 96 x 36 box with radius 8.
    const double inset = borderWidth_ / 2;
    const Rect r{{bounds_.minX() + inset, bounds_.minY() + inset},
                 {std::max(0.0, bounds_.size.width - borderWidth_), std::max(0.0, bounds_.size.height - borderWidth_)}};
    StrokeStyle s;
    s.color = borderColor_;
    s.width = borderWidth_;
    painter.strokePath(boundsShape(r, std::max(0.0, cornerRadius_ - inset)), s);
}

// A hidden or fully transparent layer returns before needsDisplay_ is cleared, so its request
// stays pending.
void Layer::render(Painter& painter, bool flippedContext) const {
    if (hidden_ || opacity_ <= 0) return;
    painter.save();
    const Point a = anchorInBounds();
    painter.translate(position_.x, position_.y);
    if (!transform_.isIdentity()) painter.concat(transform_);
    painter.translate(-a.x, -a.y);
    if (opacity_ < 1) painter.multiplyOpacity(opacity_);

    const bool clips = masksToBounds_ || mask_;
    // Painted before the clip is set, as the border is after it is undone, so neither is cut by
    // the mask or the bounds clip.
    paintBackground(painter);
    if (clips) {
        painter.save();
        if (masksToBounds_) {
            if (cornerRadius_ > 0) {
                painter.clipPath(boundsClipShape());
            } else {
                painter.clipRect(bounds_);
            }
        }
        if (mask_) painter.clipPath(maskShape());
    }
    draw(painter, flippedContext);
    needsDisplay_ = false;
    for (const Layer* s : paintOrder()) s->render(painter, flippedContext);
    // Undoes the clip alone; the transform and opacity from the outer save still apply to the
    // border.
    if (clips) painter.restore();

    paintBorder(painter);
    painter.restore();
}

}  // namespace qv::ui
