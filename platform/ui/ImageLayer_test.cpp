/*
 * The tests render a small layer tree to a bitmap and read single pixels back, once for each
 * direction of the y axis, then check the text dump of a lone image layer.
 */
#include "platform/ui/ImageLayer.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/ui/LayerCompositor.h"
#include "platform/ui/LayerDump.h"

namespace qv::ui {
namespace {

// An image whose top half is red and bottom half clear.
std::shared_ptr<const QImage> topHalfRed() {
    auto image = std::make_shared<QImage>(10, 10, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the clear half needs the fill.
    image->fill(Qt::transparent);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) image->setPixel(x, y, qRgba(255, 0, 0, 255));
    return image;
}

TEST(ImageLayer, ShowsItsImageUprightScaledToTheBoundsAndRedrawsWhenReplaced) {
    for (bool flipped : {false, true}) {
        auto root = Layer::make();
        root->setFrame({{0, 0}, {40, 40}});
        auto layer = ImageLayer::make();
        layer->setFrame({{0, 0}, {20, 20}});
        root->addSublayer(layer);
        layer->setContents(topHalfRed());
        LayerCompositor compositor;
        compositor.update(*root, {40, 40}, 1, flipped);
        const QImage& out = compositor.image();
        // In a flipped host the layer sits at the bottom; its image stays upright.
        const int top = flipped ? 20 : 0;
        // The 10-row image is stretched to 20 rows, so rows 0 to 9 of the layer are red and 10 to
        // 19 clear. Rows 2 and 17 would swap if the image were upside down.
        EXPECT_EQ(qRed(out.pixel(10, top + 2)), 255) << flipped;
        EXPECT_EQ(qAlpha(out.pixel(10, top + 17)), 0) << flipped;

        layer->setContents(nullptr);
        compositor.update(*root, {40, 40}, 1, flipped);
        // The same compositor is updated again, so a stale picture would show as red here.
        EXPECT_EQ(qAlpha(compositor.image().pixel(10, top + 2)), 0) << flipped;
    }
    auto layer = ImageLayer::make();
    layer->setContents(topHalfRed());
    layer->setContentsScale(2);
    const std::string dump = dumpLayerTree(*layer);
    EXPECT_NE(dump.find("ImageLayer"), std::string::npos);
    EXPECT_NE(dump.find("contents=10x10 contentsScale=2"), std::string::npos);
}

}  // namespace
}  // namespace qv::ui
