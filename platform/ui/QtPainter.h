// The Painter over a QPainter: what LayerHost paints layer trees with, and
// what widgets use to draw cells and symbols. Also the bridges from our path
// and symbol types to Qt's.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ui/Painter.h"

class QPainter;
class QPainterPath;
class QPixmap;
class QRectF;
class QColor;

namespace qv::ui {

class QtPainter final : public Painter {
public:
    // Draws through `painter`, which must outlive this object; turns on
    // antialiasing.
    explicit QtPainter(QPainter& painter);

    void save() override;
    void restore() override;
    void concat(const AffineTransform& t) override;
    void multiplyOpacity(double opacity) override;
    void clipRect(Rect r) override;
    void clipPath(const Path& p) override;
    void fillRect(Rect r, Color c) override;
    void fillPath(const Path& p, Color c) override;
    void strokePath(const Path& p, const StrokeStyle& style) override;
    void fillLinearGradient(const Path& p, Point start, Point end, const std::vector<GradientStop>& stops) override;
    void drawText(const std::string& utf8, Rect rect, const Font& font, Color color,
                  const TextOptions& options) override;
    void drawSymbol(const std::string& name, Rect rect, Color color) override;

    // The painter underneath, for content only Qt can draw (images).
    QPainter& qpainter() const { return p_; }

    // Small shapes filled again and again at the same place within a pixel (a
    // table's badges and bars on every row) are then drawn from images kept
    // per shape, offset and colour, with the pixels filling the path gives.
    // Only for a painter whose clip is whole pixels (rectangles and regions):
    // an antialiased clip path set on the QPainter beforehand would blend the
    // images' edges differently. Paths clipped through this painter are
    // filled as usual.
    void setKeepsSmallFills(bool keeps) { keepsSmallFills_ = keeps; }

    static QPainterPath toQPainterPath(const Path& p);
    // The box drawText covers for these arguments: the rect and whatever
    // overflows it, with room for glyph overhang.
    static Rect textBounds(const std::string& utf8, Rect rect, const Font& font, const TextOptions& options);
    // How many lines of text were placed from a font's kept glyph form
    // without shaping (times and counts in a monospaced font), so far.
    static std::size_t glyphFormLineCount();
    // Draws a symbol fitted into `rect`; returns false for an unknown name.
    static bool paintSymbol(QPainter& painter, const std::string& name, const QRectF& rect, const QColor& color);
    // A square image of the symbol, `size` points wide (for icons and
    // buttons); a null pixmap for an unknown name.
    static QPixmap symbolPixmap(const std::string& name, double size, Color color, double devicePixelRatio = 1.0);

private:
    bool fillFromKeptImage(const Path& p, Color c);

    QPainter& p_;
    bool keepsSmallFills_ = false;
    int depth_ = 0;           // saves not yet restored
    int pathClipDepth_ = -1;  // the depth a path clip was set at, -1 for none
};

}  // namespace qv::ui
