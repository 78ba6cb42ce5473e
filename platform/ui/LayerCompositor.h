// Keeps a painted layer tree in a backing image and brings it up to date
// with as little work as the change needs: what LayerHost paints with.
//
// Each update walks the tree into a flat list of what it draws (a layer's
// background and content, then its sublayers, then its border; a subtree
// nothing changed in since the last update, handed the same transform,
// opacity and clips, is copied from the last list instead), compares it
// with the list of the previous update and repaints only the pixels where an
// entry appeared, vanished, moved or changed its look (old and new place).
// A layer's look that is drawn a second time unchanged is kept as an image in
// device pixels, with its opacity baked in, so later frames copy it instead
// of filling, stroking and laying out text again; it is drawn again only when
// its look (what its drawing reads of the layer: colours, border, corners,
// size, text, path), its scale or rotation, its sub-pixel offset or its
// opacity changes, so moving by whole pixels costs a copy. Small images are
// also kept by what they show: a small look drawn a second time, after others
// or on another layer, is kept, and from then on a layer that takes that look
// (a chip held again, a value shown before, a wire's next dot) copies it from
// its first frame; these take at most a quarter of the byte limit. Likewise
// the outermost subtree of card size painted whole a second time with nothing
// in it changed (looks, places relative to each other, opacity, order, clips)
// is kept as one image, so a full frame copies a card rather than each of its
// layers. A copy that shows only opaque pixels of a kept image (a change
// inside a card) goes without blending, and the blank rows and columns of an
// image are left out of its copies. What lies under a copy that shows opaque
// pixels over a whole damage box is not painted in that box, and a kept fill
// copied where nothing is painted yet in a cleared box is written straight
// in, scaled by its opacity as a blend rounds it (a chip's faint background
// costs a fill, not a blend).
// Images of layers no longer shown are dropped, and all images together stay
// under a byte limit (least recently used go first).
//
// What it paints is what Layer::render paints, up to rounding; layers of an
// unknown subclass or with a draw function are never kept as images and are
// taken to cover the whole view. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/core/Events.h"

class QImage;
class QRegion;

namespace qv::ui {

class Layer;

class LayerCompositor {
public:
    // Enough for a canvas of a few thousand layers on a high-density screen.
    static constexpr std::size_t defaultCacheLimitBytes = std::size_t{128} << 20;

    struct Stats {
        // Layers whose look was drawn (directly or into a kept image).
        std::vector<const Layer*> drawnLayers;
        int directDraws = 0;
        // Layers walked afresh, and those whose unchanged subtree was copied
        // from the previous update (each subtree counts once).
        int layersWalked = 0;
        int subtreesCopied = 0;
        int imagesMade = 0;
        int imagesCopied = 0;
        // Unchanged subtrees kept as one image: made, and copied (once for
        // each damage box they meet).
        int groupsMade = 0;
        int groupsCopied = 0;
        // Copies (of either kind) that showed opaque pixels only and went
        // without blending.
        int plainCopies = 0;
        // Copies (counted in imagesCopied) of kept fills written into
        // cleared pixels without a blend.
        int writtenFills = 0;
        std::size_t cacheBytes = 0;
        std::size_t cacheImages = 0;
    };

    LayerCompositor();
    ~LayerCompositor();
    LayerCompositor(const LayerCompositor&) = delete;
    LayerCompositor& operator=(const LayerCompositor&) = delete;

    // Brings the backing image (size points at the device pixel ratio, y down
    // or, flipped, y up) up to date with the tree under `root` and returns
    // the region of it that was repainted, in device pixels.
    const QRegion& update(const Layer& root, Size size, double devicePixelRatio, bool flipped);
    // The backing image, in device pixels.
    const QImage& image() const;

    // The next update repaints everything (the kept images stay).
    void invalidate();
    void dropCaches();
    void setCacheLimit(std::size_t bytes);
    // What the last update did.
    const Stats& lastStats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::ui
