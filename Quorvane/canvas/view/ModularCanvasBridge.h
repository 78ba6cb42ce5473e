// ModularCanvasBridge: puts a studio's canvas view into its tab, binds it to
// the studio's canvas state and says whether the tab is the one shown.
#pragma once

#include <QWidget>

#include <memory>

namespace qv {

class CanvasState;

class ModularCanvasBridge : public QWidget {
public:
    ModularCanvasBridge(std::shared_ptr<CanvasState> canvasState, bool isActive, QWidget* parent = nullptr);
    ~ModularCanvasBridge() override;

    // The tab refreshed: bind again (a no-op for the same state) and take the flag.
    void update(std::shared_ptr<CanvasState> canvasState, bool isActive);

    const std::shared_ptr<CanvasState>& canvasState() const { return canvasState_; }
    bool isActive() const { return isActive_; }

private:
    std::shared_ptr<CanvasState> canvasState_;
    bool isActive_ = false;
};

}  // namespace qv
