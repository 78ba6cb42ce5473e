// ModularCanvasBridge: puts a studio's canvas view into its tab, binds it to
// the studio's canvas state and says whether the tab is the one shown. It
// owns no state of its own beyond the view: every update binds again (which
// keeps the scene for the same state) and passes the flag on.
#pragma once

#include <QWidget>

#include <memory>

namespace qv {

class CanvasState;
class ModularCanvasNSView;

class ModularCanvasBridge : public QWidget {
public:
    ModularCanvasBridge(std::shared_ptr<CanvasState> canvasState, bool isActive, QWidget* parent = nullptr);
    ~ModularCanvasBridge() override;

    // The tab refreshed: bind again (a no-op for the same state) and take the flag.
    void update(std::shared_ptr<CanvasState> canvasState, bool isActive);

    const std::shared_ptr<CanvasState>& canvasState() const { return canvasState_; }
    bool isActive() const { return isActive_; }
    ModularCanvasNSView& canvasView() const { return *view_; }

private:
    std::shared_ptr<CanvasState> canvasState_;
    bool isActive_ = false;
    ModularCanvasNSView* view_ = nullptr;  // a child: Qt deletes it after our destructor unbinds it
};

}  // namespace qv
