// A layer whose content is a bitmap image, scaled to fill its bounds (the
// "resize" gravity), as charts drawn into a kept bitmap are shown. The image
// is drawn as it is stored: its first pixel row at the top of the bounds, also
// inside a host whose root has y pointing up.
#pragma once

#include <memory>

#include "platform/ui/Layer.h"

class QImage;

namespace qv::ui {

class ImageLayer : public Layer {
public:
    static std::shared_ptr<ImageLayer> make() { return std::shared_ptr<ImageLayer>(new ImageLayer()); }
    const char* typeName() const override { return "ImageLayer"; }

    // Null clears the content. Setting an image, even the same one, redraws it.
    const std::shared_ptr<const QImage>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const QImage> image);
    // Device pixels per point the image was made for (for the dump and tests).
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale);

protected:
    ImageLayer() = default;
    void draw(Painter& painter, bool flippedContext) const override;

private:
    std::shared_ptr<const QImage> contents_;
    double contentsScale_ = 1;
};

}  // namespace qv::ui
