// Test helper: shows a chains popover's content the way a chain row does, in
// the kit's popover hanging below an anchor button, so grabs show it in its
// real surroundings (the popover's dark surface and palette).
#pragma once

#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Buttons.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Stacks.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::testing {

class ChainsPopoverHost {
public:
    explicit ChainsPopoverHost(std::function<std::unique_ptr<QWidget>()> content) {
        window_.setStyleSheet("background: rgb(30,30,30);");
        auto* anchor = new ui::Button("+", ui::ButtonStyle::bordered);
        ui::VStack{ui::margins(20), ui::HStack{anchor, ui::Stretch{}}, ui::Stretch{}}.attachTo(&window_);
        window_.setGeometry(100, 100, 420, 560);
        popover_ = new ui::Popover(  // owned by the anchor
            anchor, [this] { return shown_; }, [this](bool v) { shown_ = v; }, std::move(content), ui::Edge::bottom);
        window_.show();
        (void)QTest::qWaitForWindowExposed(&window_);
        shown_ = true;
        popover_->sync();
    }

    QWidget* content() const { return popover_->content(); }
    std::string grab(const std::string& name) const {
        return ui::testing::grabPng(popover_->window(), name, QUORVANE_TEST_ARTIFACTS);
    }

private:
    QWidget window_;
    ui::Popover* popover_ = nullptr;
    bool shown_ = false;
};

}  // namespace qv::testing
