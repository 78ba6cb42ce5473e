// Retained drawing: a tree of layers, painted by a LayerHost. Free of Qt.
//
// Geometry follows the usual layer model: `bounds` is the layer's own
// coordinate space (its sublayers and content live in it), `position` is where
// the `anchorPoint` (unit coordinates of bounds, default centre) sits in the
// superlayer, and `transform` turns the layer about that anchor. `frame` is
// derived: the box the layer covers in its superlayer.
//
// Any property change tells the tree's host, which repaints once per
// event-loop turn; inside a Transaction the host hears once, at commit.
// Animation is not modelled: every change shows at the next paint. Opacity
// multiplies down the tree per primitive (no group compositing), and a mask
// clips to its layer's shape (a ShapeLayer's path, or the mask's rounded
// frame) rather than by its alpha. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/core/AffineTransform.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {

class Painter;
class Path;

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make() { return std::shared_ptr<Layer>(new Layer()); }
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // The class name in dumps; subclasses of the views override it.
    virtual const char* typeName() const { return "Layer"; }
    // A subclass that only arranges sublayers and draws as a plain Layer
    // does (no draw override) says so, so that painting can keep its look.
    virtual bool drawsAsPlainLayer() const { return false; }
    // A subclass whose draw override paints, inside its bounds, only what its
    // own setters gave it (each asking for a redraw) says so, so that painting
    // keeps its look and repaints its box only when it changed.
    virtual bool drawsRetainedContent() const { return false; }
    // A subclass that moves by fractions of a pixel but need not be drawn at
    // them (a playhead, a travelling dot) says so: painting puts it on whole
    // device pixels, so what was kept of its look is copied wherever it goes.
    virtual bool snapsToDevicePixels() const { return false; }

    // Geometry.
    Rect frame() const;
    void setFrame(Rect frame);
    Rect bounds() const { return bounds_; }
    void setBounds(Rect bounds);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    // Sublayers paint in ascending z, equal z in sibling order.
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);

    // Look.
    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color c);
    Color borderColor() const { return borderColor_; }
    void setBorderColor(Color c);
    // The border is drawn inside the bounds, above the sublayers.
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double opacity() const { return opacity_; }
    void setOpacity(double o);  // clamped to 0...1
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Clip content and sublayers to the (rounded) bounds.
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);  // in this layer's bounds space
    const std::string& name() const { return name_; }
    void setName(std::string name);

    // A symbol image as the layer's content, fitted into the bounds keeping
    // its aspect and tinted (an unknown name shows nothing).
    struct SymbolContents {
        std::string name;
        Color tint = Color::white();
        bool operator==(const SymbolContents&) const = default;
    };
    const std::optional<SymbolContents>& symbolContents() const { return symbol_; }
    void setSymbolContents(std::optional<SymbolContents> symbol);

    // Custom content, drawn over the background in bounds coordinates with y
    // down (also inside a flipped host). Subclasses may override draw instead.
    using DrawFunction = std::function<void(Painter&, const Layer&)>;
    void setDrawFunction(DrawFunction fn);
    // Asks for the content to be drawn again at the next paint.
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }

    // Tree.
    Layer* superlayer() const { return isMask_ ? nullptr : parent_; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    // Adding a layer takes it from its old superlayer; adding an ancestor of
    // this layer (or this layer) is ignored.
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
    void removeFromSuperlayer();
    void removeAllSublayers();
    // The top of this layer's tree.
    const Layer& root() const;

    // Point conversion between the superlayer's space and this layer's bounds.
    Point convertFromSuperlayer(Point p) const;
    Point convertToSuperlayer(Point p) const;
    // p in this layer's superlayer space: the topmost visible layer there
    // (by z, then sibling order), this layer if only its bounds contain p, or
    // null. Hidden and fully transparent layers and their sublayers are
    // skipped; a layer that masks to bounds hides sublayers outside them.
    Layer* hitTest(Point p);

    // Painting, used by the host and tests: paints this layer and its tree
    // into `painter`, whose current space is the superlayer's. `flippedContext`
    // tells that the host's y axis points up, so text and custom content are
    // drawn upright.
    void render(Painter& painter, bool flippedContext) const;

    // The host's hook: called when something in this tree changed. Set on the
    // root by LayerHost.
    void setTreeChangedHandler(std::function<void()> handler);

    // Grows whenever the layer's own look (background, border, corners,
    // content, bounds) changes, not when it only moves; painting caches key
    // on it for layers whose drawing they cannot see into.
    std::uint64_t contentVersion() const { return contentVersion_; }

protected:
    Layer();
    // Marks the tree changed (subclasses call it from their setters).
    void changed();
    // The same for a change of the layer's own look.
    void contentChanged();
    // Content between background and sublayers, in bounds coordinates; the
    // default draws the symbol and then the draw function.
    virtual void draw(Painter& painter, bool flippedContext) const;
    // Draws content with y down in bounds, whatever the host's axis.
    void withUprightContent(Painter& painter, bool flippedContext, const std::function<void()>& fn) const;
    // The shape this layer clips to when it is another layer's mask (null:
    // its rounded bounds).
    virtual const Path* shapePath() const { return nullptr; }

private:
    friend class LayerCompositor;

    void detachChild(Layer* child);
    void paintBackground(Painter& painter) const;
    // The background's shape filled with `color`.
    void paintBackground(Painter& painter, Color color) const;
    void paintBorder(Painter& painter) const;
    // What masksToBounds clips to, and the mask's shape (empty when the mask
    // is hidden), both in bounds space.
    Path boundsClipShape() const;
    Path maskShape() const;
    bool isAncestorOrSelf(const Layer* layer) const;
    Point anchorInBounds() const;
    std::vector<const Layer*> paintOrder() const;

    Rect bounds_{};
    Point position_{};
    Point anchorPoint_{0.5, 0.5};
    AffineTransform transform_{};
    double zPosition_ = 0;
    Color backgroundColor_{};
    Color borderColor_ = Color::black();
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    std::shared_ptr<Layer> mask_;
    std::string name_;
    std::optional<SymbolContents> symbol_;
    DrawFunction drawFunction_;
    mutable bool needsDisplay_ = false;

    // Counts every change of every tree: layers whose drawing the kit cannot
    // see into are painted again whenever it moved.
    static inline std::uint64_t changes_ = 0;
    // Tells layers apart across frames even when an address is reused.
    std::uint64_t serial_;
    std::uint64_t contentVersion_ = 0;
    // Counts setNeedsDisplay: a layer asked to draw again is drawn again,
    // even where its look is one kept.
    std::uint64_t displayRequests_ = 0;
    // The count of changes_ at the last change of this layer or anything
    // below it: a compositor walks again only the subtrees changed since its
    // last update and copies what it made of the others.
    std::uint64_t subtreeChange_ = 0;

    Layer* parent_ = nullptr;
    bool isMask_ = false;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::shared_ptr<std::function<void()>> treeChanged_;
};

}  // namespace qv::ui
