// A shown, bound canvas on virtual time with a scripted menu presenter, rows
// of fixed heights and an engine whose thread never starts, for the tests of
// the menus, the accessibility tree and the hosted node views.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/HostedNodeViewFactory.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "Quorvane/engine/EngineThread.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv::testing {

class CanvasMenusFixture : public ::testing::Test {
protected:
    void SetUp() override {
        useScratchConfigHome();
        RenderGate::isMainWindowOccluded = false;
        factory = std::make_shared<FixedRowFactory>();
        factory->heights[ToolType::transpose] = {68};  // 28 + 4 + 68: 100 high, as placed
        makeView();
        state = CanvasState::create();
    }
    void TearDown() override { view.reset(); }

    virtual std::shared_ptr<SpecialNodeViewFactory> specialViews() { return nullptr; }
    void makeView() {
        view = std::make_unique<ModularCanvasNSView>(
            nullptr, ModularCanvasNSView::Services{&scheduler, [this] { return now; }, factory});
        view->setMenuPresenter(&menus);
        if (auto special = specialViews()) view->setSpecialNodeViewFactory(std::move(special));
        view->resize(900, 600);
    }
    void showBound() {
        view->show();
        view->bind(state);
        tick();
    }
    void tick() {
        scheduler.runPending();
        view->renderTick();
    }
    // An engine attached to the state; its queue keeps what was posted.
    void attachEngine() {
        engine = idleEngine();
        state->attach(engine);
    }
    std::vector<EngineCommand> drain() { return engine->drainCommandQueueForTesting(); }
    // A node with its processor, added as the user would (one undo group).
    std::shared_ptr<CanvasNode> addNode(ToolType type, CanvasPoint at) {
        const UUID id = state->addNode(type, at);
        return state->node(id);
    }
    std::string topUndo() const {
        const auto& stack = state->undoManager().undoStack();
        return stack.empty() ? "" : stack.back().description;
    }
    std::size_t undoCount() const { return state->undoManager().undoStack().size(); }
    static ui::MouseEvent mouse(ui::MouseEvent::Kind kind, double x, double y,
                                ui::MouseButton button = ui::MouseButton::left) {
        ui::MouseEvent e;
        e.kind = kind;
        e.location = {x, y};
        e.button = button;
        e.clickCount = 1;
        return e;
    }
    void rightClick(double x, double y) {
        view->rightMouseDown(mouse(ui::MouseEvent::Kind::down, x, y, ui::MouseButton::right));
        scheduler.runPending();
    }
    std::vector<std::string> popUpLines() const { return menus.popUpLines(); }

    ui::VirtualScheduler scheduler;
    double now = 100;
    ui::testing::ScriptedMenuPresenter menus;
    std::shared_ptr<FixedRowFactory> factory;
    std::unique_ptr<ModularCanvasNSView> view;
    std::shared_ptr<CanvasState> state;
    std::shared_ptr<EngineThread> engine;
};

}  // namespace qv::testing
