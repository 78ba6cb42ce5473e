// Test helper: a node body as the canvas will show it. A LayerHost whose root
// holds a NodeControlHost's container (scaled by the zoom), which lays the
// rows out from y 2, receives our own mouse event structs as the canvas's
// delegate does (presses, drags and releases through the host, hovers to
// every row, secondary clicks as context menus shown by a scripted
// presenter), and places the rows' native views after every layout.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quorvane/controls/LayerHostHostingView.h"
#include "Quorvane/controls/NativeViewPlacement.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::testing {

class NodeControlTestHost final : public ui::LayerHost, private ui::LayerHost::Delegate {
public:
    explicit NodeControlTestHost(double width = 220, double zoom = 1) : width_(width), zoom_(zoom) {
        rootLayer().setBackgroundColor(ui::Theme::windowBackground());
        const auto& container = host_.containerLayer();
        container->setAnchorPoint({0, 0});
        container->setPosition({0, 0});
        container->setTransform(ui::AffineTransform::scale(zoom_, zoom_));
        rootLayer().addSublayer(container);
        hostingView_ = std::make_shared<LayerHostHostingView>(*this, presenter_);
        attachHostingView(rootLayerPtr(), hostingView_);
        setDelegate(this);
    }
    ~NodeControlTestHost() override {
        setDelegate(nullptr);
        host_.removeAllControls();
    }

    NodeControlHost& host() { return host_; }
    ui::testing::ScriptedMenuPresenter& presenter() { return presenter_; }
    double zoom() const { return zoom_; }
    double bodyHeight() const { return bodyHeight_; }

    void setControls(std::vector<std::shared_ptr<NodeControl>> controls) {
        host_.setControls(std::move(controls));
        relayout();
    }

    // The node is as high as its rows, 2 above and 2 below, as a node the
    // user cannot resize.
    void relayout() {
        bodyHeight_ = 4;
        for (const auto& control : host_.controls()) {
            control->layout(0, width_);
            bodyHeight_ += control->height();
        }
        resize(static_cast<int>(std::ceil(width_ * zoom_)), static_cast<int>(std::ceil(bodyHeight_ * zoom_)));
        host_.layout({width_, bodyHeight_});
        for (const auto& control : host_.controls()) placeNativeView(*control, *this, zoom_);
    }

    // A point of a row's own coordinates in the widget, and back.
    ui::Point widgetPoint(const NodeControl& control, ui::Point local) const {
        const ui::Rect frame = control.layer()->frame();
        return {(frame.minX() + local.x) * zoom_, (frame.minY() + local.y) * zoom_};
    }
    ui::Point bodyPoint(ui::Point widget) const { return {widget.x / zoom_, widget.y / zoom_}; }

    // Our event structs, in widget coordinates, through the delegate.
    void send(const ui::MouseEvent& event) { mouseEvent(event); }
    bool press(const NodeControl& control, ui::Point local, int clickCount = 1) {
        send(make(ui::MouseEvent::Kind::down, widgetPoint(control, local), clickCount));
        return lastPressTaken_;
    }
    void drag(const NodeControl& control, ui::Point local) {
        send(make(ui::MouseEvent::Kind::dragged, widgetPoint(control, local)));
    }
    void release(const NodeControl& control, ui::Point local) {
        send(make(ui::MouseEvent::Kind::up, widgetPoint(control, local)));
    }
    void move(const NodeControl& control, ui::Point local) {
        send(make(ui::MouseEvent::Kind::moved, widgetPoint(control, local)));
    }
    void leave() { send(make(ui::MouseEvent::Kind::exited, {})); }
    // A secondary click; the menu (none: nothing shown) goes to the presenter.
    std::shared_ptr<ui::Menu> rightClick(const NodeControl& control, ui::Point local) {
        auto event = make(ui::MouseEvent::Kind::down, widgetPoint(control, local));
        event.button = ui::MouseButton::right;
        send(event);
        return lastMenu_;
    }

    std::string grab(const std::string& name, const std::string& folder) {
        return ui::testing::grabPng(this, name, folder);
    }

private:
    static ui::MouseEvent make(ui::MouseEvent::Kind kind, ui::Point at, int clickCount = 1) {
        ui::MouseEvent e;
        e.kind = kind;
        e.location = at;
        e.clickCount = clickCount;
        return e;
    }

    static ui::Point local(ui::Point p, ui::Rect frame) { return {p.x - frame.minX(), p.y - frame.minY()}; }

    void mouseEvent(const ui::MouseEvent& event) override {
        const ui::Point p = bodyPoint(event.location);
        switch (event.kind) {
            case ui::MouseEvent::Kind::down:
                if (event.button == ui::MouseButton::right) {
                    lastMenu_ = host_.contextMenu(p);
                    if (lastMenu_) presenter_.popUp(lastMenu_, event.location.x, event.location.y);
                } else {
                    lastPressTaken_ = p.y >= 0 && host_.mouseDown(p, event.clickCount);
                }
                break;
            case ui::MouseEvent::Kind::dragged:
                if (const auto& active = host_.activeControl()) {
                    const ui::Rect frame = active->layer()->frame();
                    active->mouseDragged(local(p, frame), frame);
                    if (auto* press = dynamic_cast<PressFeedbackControllable*>(active.get()))
                        press->setPressed(frame.contains(p));
                }
                break;
            case ui::MouseEvent::Kind::up:
                host_.mouseUp(p);
                break;
            case ui::MouseEvent::Kind::moved:
            case ui::MouseEvent::Kind::entered:
                hoverAll(p);
                break;
            case ui::MouseEvent::Kind::exited:
                hoverAll({-10000, -10000});
                break;
        }
        // Rows may have changed their native views' places.
        for (const auto& control : host_.controls()) placeNativeView(*control, *this, zoom_);
    }

    void hoverAll(ui::Point p) {
        for (const auto& control : host_.controls()) {
            const ui::Rect frame = control->layer()->frame();
            control->hover(local(p, frame), frame);
        }
    }

    double width_;
    double zoom_;
    double bodyHeight_ = 4;
    NodeControlHost host_;
    ui::testing::ScriptedMenuPresenter presenter_;
    std::shared_ptr<LayerHostHostingView> hostingView_;
    bool lastPressTaken_ = false;
    std::shared_ptr<ui::Menu> lastMenu_;
};

}  // namespace qv::testing
