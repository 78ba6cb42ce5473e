// A widget that shows a layer tree: paints it with QPainter whenever it
// changed (once per event-loop turn, however many changes), tests hits, and
// hands its input to a delegate as our own event structs. Painting goes
// through a LayerCompositor, so a change repaints only the pixels it touches
// and unchanged layers are copied from kept images.
//
// The root layer always covers the widget. By default y points down; with a
// flipped root y points up (y 0 at the bottom edge), and event locations and
// hit tests use the same space.
#pragma once

#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {

class Layer;
class LayerCompositor;

class LayerHost : public QWidget {
    Q_OBJECT

public:
    // Receives the host's input. Locations are in the host's space.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void mouseEvent(const MouseEvent&) {}
        virtual void scrollEvent(const ScrollEvent&) {}
        virtual void magnifyEvent(const MagnifyEvent&) {}
        // True when handled; otherwise the key goes on to the parent widgets
        // (and the shortcuts of the window).
        virtual bool keyEvent(const KeyEvent&) { return false; }
    };

    explicit LayerHost(QWidget* parent = nullptr);
    ~LayerHost() override;

    Layer& rootLayer() const { return *root_; }
    const std::shared_ptr<Layer>& rootLayerPtr() const { return root_; }

    void setFlippedRoot(bool yUp);

    // Shows changes at most once per `seconds` (a later change waits for the
    // rest of the interval; each frame is painted to the window at once, so
    // none comes between a frame and its paint); 0, the default, shows them
    // at the next event-loop turn. Hosts that animate use the screen's
    // refresh interval. A paint Qt asks for itself (a grab, an expose) shows
    // every change so far.
    void setMinimumFrameInterval(double seconds);
    double minimumFrameInterval() const { return frameInterval_; }
    // As a display link: `step` runs at the start of every frame, at the
    // frame rate, and moves what animates; it returns false to stop. One
    // wake a frame then shows what moved, with no timer of the caller's
    // own. A later call replaces the step; null stops it.
    void animateFrames(std::function<bool()> step);
    bool isAnimatingFrames() const { return static_cast<bool>(animationStep_); }
    bool isFlippedRoot() const { return flipped_; }

    // The plain opaque colour the host sits on, painted by the host itself
    // beneath its layers, exactly as Qt would paint it there; the host is
    // then opaque, and Qt paints nothing beneath it on each of its frames.
    // None (the default): what is beneath shows through, painted by Qt.
    void setPaintedSurface(std::optional<Color> surface);
    const std::optional<Color>& paintedSurface() const { return surface_; }

    // Not owned; must outlive the host or be reset to null first.
    void setDelegate(Delegate* delegate) { delegate_ = delegate; }

    // The topmost visible layer at a point of the host's space, or null.
    Layer* layerAt(Point p) const;
    // A widget position in the host's space.
    Point hostPoint(const QPointF& widgetPos) const;

    // Paint passes so far (tests count them).
    int paintCount() const { return paintCount_; }
    // Updates of the backing image that repainted pixels, and the device
    // pixels they repainted (the sum of their damage boxes); benchmarks read them.
    struct PaintFigures {
        std::uint64_t frames = 0;
        double pixels = 0;
    };
    const PaintFigures& paintFigures() const { return figures_; }
    // What paints the tree (tests and benchmarks read its figures).
    LayerCompositor& compositor() const { return *compositor_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Brings the compositor's image up to date and asks Qt to show the
    // pixels that changed.
    void present();
    // Asks for a present at the next frame slot.
    void scheduleFrame();
    void composite(double devicePixelRatio);
    static QRect widgetRect(const QRect& pixels, double devicePixelRatio);
    // Asks Qt to show the pixels painted but not yet shown: `now`, before
    // returning, or at its next paint.
    void showUnshown(double devicePixelRatio, bool now);
    void sendMouse(QMouseEvent* event, MouseEvent::Kind kind);
    void sendKey(QKeyEvent* event, bool press);

    std::shared_ptr<Layer> root_;
    std::optional<Color> surface_;
    bool flipped_ = false;
    Delegate* delegate_ = nullptr;
    int paintCount_ = 0;
    PaintFigures figures_;
    std::unique_ptr<LayerCompositor> compositor_;
    // Device pixels repainted in the image but not yet shown.
    QRegion unshown_;
    bool presentQueued_ = false;
    QTimer frameTimer_;
    std::function<bool()> animationStep_;
    double frameInterval_ = 0;
    double nextFrame_ = -1;  // host seconds: the earliest time of the next frame
    // Click counting, done here so that a third quick click counts 3.
    int clickCount_ = 0;
    double lastPressTime_ = -1;
    QPointF lastPressPos_;
};

}  // namespace qv::ui
