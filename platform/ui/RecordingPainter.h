// A Painter that records every call as one line of text, for tests that check
// what a cell or a layer tree draws ("fillRect 0 0 10 10 #ff0000ff").
// Numbers and colours are written as in LayerDump.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Painter.h"

namespace qv::ui {

class RecordingPainter final : public Painter {
public:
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

    const std::vector<std::string>& calls() const { return calls_; }
    // The calls that draw (no save, restore, transform, opacity or clip).
    std::vector<std::string> drawingCalls() const;
    // All calls, one per line.
    std::string text() const;
    void clear() { calls_.clear(); }

private:
    std::vector<std::string> calls_;
};

}  // namespace qv::ui
