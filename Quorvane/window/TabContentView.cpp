/*
 * Shows one tab by building the layout that fits it: activity, modular or chains. The constructor
 * looks the raw pointer up among the model's tabs and keeps the shared one; when it isn't found,
 * nothing is built. For a studio tab it subscribes to the display mode, and each report runs build
 * again. build compares the mode with the last one built and swaps the layout only when they
 * differ.
 */
#include "Quorvane/window/TabContentView.h"

#include <QVBoxLayout>

#include "Quorvane/chains/ChainsEditing.h"
#include "Quorvane/chains/ChainsLayout.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"
#include "Quorvane/window/ActivityLayout.h"
#include "Quorvane/window/ActivityMainContent.h"
#include "Quorvane/window/ModularLayout.h"
#include "Quorvane/window/TemplatePickerView.h"
#include "platform/ui/Sheet.h"

namespace qv {

TabContentView::TabContentView(AppTab* appTab, ActivityViewModel& viewModel, QWidget* parent)
    : QWidget(parent), appTab_(appTab), viewModel_(viewModel) {
    setObjectName("tab-content");
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    // The layouts share the tab with the model, so keep the model's own pointer.
    if (appTab_)
        for (const auto& t : viewModel_.tabs())
            if (t.get() == appTab_) tab_ = t;
    if (tab_ && !tab_->isActivity())
        modeSubscription_ = tab_->modular()->observeDisplayMode([this](const auto&) { build(); });
    build();
}

TabContentView::~TabContentView() = default;

void TabContentView::build() {
    if (!tab_) return;
    // Activity tabs have the fixed mode 2 and so are built once. builtMode_ starts at -1, which
    // lets the first build through.
    const int mode = tab_->isActivity() ? 2 : static_cast<int>(tab_->modular()->displayMode());
    if (mode == builtMode_) return;
    builtMode_ = mode;
    // The mode may change from inside the old layout's own handler: take it
    // down once that event is done.
    if (layout_) {
        // Deletion waits for the event loop, so the old layout is hidden now or it would show
        // beside the new one.
        layout_->hide();
        layout_->deleteLater();
    }
    if (tab_->isActivity()) {
        layout_ = new window::ActivityLayout(viewModel_, tab_, this);
    } else if (tab_->modular()->displayMode() == ModularDisplayMode::modular) {
        layout_ = new window::ModularLayout(viewModel_, tab_, tab_->modular(), false, false, this);
    } else {
        ChainsLayout::Services services;
        services.templateSheet = [](QWidget* window, ui::Binding<bool> shown, ChainsLayout::TemplateChoice choice) {
            return window::TemplatePickerView::makeSheet(window, std::move(shown), std::move(choice));
        };
        layout_ = new ChainsLayout(makeChainsEditing(viewModel_.shared_from_this()), tab_, tab_->modular(), false,
                                   std::move(services), this);
    }
    static_cast<QVBoxLayout*>(QWidget::layout())->addWidget(layout_);
    layout_->show();
}

// qobject_cast gives null for a layout of another type or for none, so a chains layout and an
// empty view are left alone.
void TabContentView::refresh() {
    if (auto* modular = qobject_cast<window::ModularLayout*>(layout_)) modular->refresh();
    if (auto* activity = qobject_cast<window::ActivityLayout*>(layout_)) activity->content()->refresh();
}

}  // namespace qv
