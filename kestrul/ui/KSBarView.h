// KSBarView: the content of the helper's status item: a row of segments from
// left to right, each a short label, a symbol with a text fallback, a pressed
// highlight or a filled pill. It reports left clicks on clickable segments
// and right clicks anywhere; what it shows comes in the segment records.
// Its geometry is y-up (the origin at the bottom left), so it is painted
// through a flipping transform; texts and symbols are turned upright in place.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Painter.h"

namespace qv::kestrul {

class KSBarView : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        std::string label;
        std::optional<std::string> symbolName;
        std::optional<std::string> symbolFallback;  // drawn when the symbol cannot be
        bool isActive = false;
        bool isPill = false;
        bool isConnected = true;
        double width = 0;
        std::optional<int> clickIndex;  // none: not clickable, symbol on the right
        bool operator==(const Segment&) const = default;
    };

    static constexpr double kBaseFontSize = 12;
    // The label's font size for a segment width: width × 0.18 within 9...13.
    static double labelFontSize(double width);
    // The symbol square: font size + 1, at least 11, at most the content height − 4.
    static double symbolSide(double fontSize, double contentHeight);

    explicit KSBarView(QWidget* parent = nullptr);

    const std::vector<Segment>& segments() const { return segments_; }
    // Replaces the list and redraws.
    void setSegments(std::vector<Segment> segments);
    std::optional<int> highlightedIndex() const { return highlightedIndex_; }

    std::function<void(int clickIndex)> onLeftClick;
    std::function<void()> onRightClick;

    // The segment under x; outside every segment the last one, none without segments.
    std::optional<int> segmentIndex(double x) const;

    // Mouse handling in view coordinates (y down, as Qt gives them).
    void mouseDownAt(double x);
    void mouseUpAt(double x, double y);
    void rightMouseDown();

    // Paints the segments into a view of that size.
    void draw(ui::Painter& p, ui::Size size) const;
    // Just the segment at index, alone in a square of side `side` (the tray icon).
    static void drawSegmentAlone(ui::Painter& p, const Segment& segment, double side);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static void drawSegment(ui::Painter& p, const Segment& s, double x, double height, bool highlighted);

    std::vector<Segment> segments_;
    std::optional<int> highlightedIndex_;
};

}  // namespace qv::kestrul
