/*
 * Stacks a studio's canvas, its sidebar panel or collapsed strip and the empty-canvas hint in one
 * widget, placing each by hand. refresh() re-reads the models, builds or drops parts in
 * buildCanvas() and buildSidebar(), sets the Tab order and ends in layoutParts(). Node changes,
 * the collapse binding and a chosen template come in through scheduleRefresh(), which folds
 * several requests into one queued pass. Callbacks that could outlive the layout hold alive_
 * weakly and check it before they touch the object. slidePanel() drives slide_, from which
 * layoutParts() places the moving panel.
 */
#include "Quorvane/window/ModularLayout.h"

#include <QEasingCurve>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/view/ModularCanvasBridge.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/ModularEmptyState.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/AppTab.h"
#include "Quorvane/widgets/GlassPanel.h"
#include "Quorvane/window/CollapsedSidebarStrip.h"
#include "Quorvane/window/ModularSidebarContent.h"
#include "Quorvane/window/TabLayoutMetrics.h"
#include "Quorvane/window/TabLayoutServices.h"
#include "Quorvane/window/TemplatePickerView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::window {
namespace {

// Shared by all layouts and read when a slide begins, so switching it off does not stop one
// already running.
bool modularAnimationsOn = true;

// QEasingCurve takes a plain function with no state, so the 0 to 1 progress is scaled to seconds
// here: progress 0.5 asks for the spring at half of kSpringDuration.
qreal modularSpringEasing(qreal progress) {
    return tablayout::springProgress(progress * tablayout::kSpringDuration);
}

}  // namespace

void ModularLayout::setAnimationsEnabled(bool enabled) {
    modularAnimationsOn = enabled;
}

ModularLayout::ModularLayout(ActivityViewModel& viewModel, std::shared_ptr<AppTab> tab,
                             std::shared_ptr<Modular> modular, bool panelRight, bool showTemplatePicker,
                             QWidget* parent)
    : QWidget(parent),
      model_(viewModel),
      tab_(std::move(tab)),
      modular_(std::move(modular)),
      panelRight_(panelRight),
      showTemplatePicker_(showTemplatePicker) {
    setObjectName("modular-layout");
    sheet_ = new ui::Sheet(
        this, [this] { return showTemplatePicker_; }, [this](bool v) { showTemplatePicker_ = v; },
        [this](ui::Sheet& sheet) -> std::unique_ptr<QWidget> {
            std::weak_ptr<int> alive = alive_;
            auto picker = std::make_unique<TemplatePickerView>([this, alive](std::optional<PresetTemplate> chosen) {
                // "Start Empty" leaves the studio as it is.
                if (!alive.lock() || !chosen) return;
                model_.applyTemplateToStudio(*chosen, modular_);
                // Queued, so the parts are not rebuilt inside the picker's own callback.
                scheduleRefresh();
            });
            picker->setDismiss([&sheet] { sheet.dismiss(); });
            return picker;
        });
    refresh();
}

ModularLayout::~ModularLayout() = default;

bool ModularLayout::isSelected() const {
    return model_.selectedTabID() == tab_->id();
}
double ModularLayout::panelWidth() const {
    return tablayout::panelWidth(tab_->sidebarWidth());
}
// A stored width of 350 is clamped to 300 and gives 312; a collapsed sidebar gives 24.
double ModularLayout::inset() const {
    return tablayout::inset(tab_->sidebarCollapsed(), tab_->sidebarWidth());
}

void ModularLayout::setShowTemplatePicker(bool show) {
    // Set before sync(), because the sheet reads the flag through its getter.
    showTemplatePicker_ = show;
    sheet_->sync();
}

// Ten node changes in a row post one refresh, since refresh() clears the flag only when it runs. A
// direct refresh() in between clears it too, and the queued one then just runs again.
void ModularLayout::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    TabLayoutServices::current().queue().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) refresh();
    });
}

// The widget counts as visible by now, so this refresh may start a studio that has no canvas,
// which the constructor's refresh could not.
void ModularLayout::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void ModularLayout::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refresh();
}

// The order matters: orderKeyboard() needs both the canvas and the sidebar, and layoutParts()
// comes last to place and raise whatever was just built.
void ModularLayout::refresh() {
    refreshQueued_ = false;
    // A hidden tab's layout neither takes the pointer nor runs its canvas.
    setAttribute(Qt::WA_TransparentForMouseEvents, !isSelected());
    buildCanvas();
    buildSidebar();
    orderKeyboard();
    layoutParts();
}

void ModularLayout::orderKeyboard() {
    QWidget* side = panel_ ? static_cast<QWidget*>(panel_) : strip_;
    if (!side || !canvas_) return;
    // The sidebar's last keyboard stop; a sidebar built anew joins the chain at its end.
    QWidget* last = nullptr;
    // The focus chain is a ring, so the walk ends when it is back at the window.
    QWidget* w = window();
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && side->isAncestorOf(w)) last = w;
        w = w->nextInFocusChain();
    } while (w && w != window());
    ModularCanvasNSView& canvas = canvas_->canvasView();
    // Leaves the chain alone when the canvas already follows the sidebar, so repeated refreshes do
    // not reorder it.
    if (!last || last->nextInFocusChain() == &canvas) return;
    QWidget::setTabOrder(last, &canvas);
    // The canvas view has just moved in the chain, so its own stops are lined up behind it again.
    canvas.chainKeyboardStops();
}

void ModularLayout::buildCanvas() {
    auto canvas = DocumentBridge::canvasOf(*modular_);
    if (!canvas && isVisible()) {
        // Shown without a canvas: start the studio, then show its canvas.
        model_.activateModular(*modular_);
        canvas = DocumentBridge::canvasOf(*modular_);
    }
    if (!canvas) {
        if (!fill_) {
            fill_ = new QWidget(this);
            fill_->setObjectName("modular-start-fill");
            fill_->show();
        }
        return;
    }
    delete fill_;
    fill_ = nullptr;
    // One bridge serves for the layout's life: later refreshes pass it the current canvas and
    // active flag instead of building a new view.
    if (!canvas_) {
        canvas_ = new ModularCanvasBridge(canvas, isSelected(), this);
        canvas_->setObjectName("modular-canvas");
        // The canvas can arrive after the sidebar was built, and a new child would otherwise cover
        // it.
        canvas_->lower();
        canvas_->show();
    } else {
        canvas_->update(canvas, isSelected());
    }
    // Subscribes again only when the canvas object itself changed. The observer merely queues a
    // refresh, so no part is deleted in the middle of a node change.
    if (canvas != watchedCanvas_) {
        watchedCanvas_ = canvas;
        nodesSubscription_ = canvas->observeNodes([this](const auto&) { scheduleRefresh(); });
    }
    const bool empty = canvas->nodes().empty();
    if (empty && !empty_) {
        empty_ = new ModularEmptyState([this] { setShowTemplatePicker(true); }, this);
        empty_->show();
    } else if (!empty && empty_) {
        delete empty_;
        empty_ = nullptr;
    }
}

void ModularLayout::buildSidebar() {
    const bool collapsed = tab_->sidebarCollapsed();
    // builtCollapsed_ is empty before the first build, so that build goes ahead in either form and
    // without a slide. Returning early later keeps the typed search and lets a running slide
    // finish.
    if (builtCollapsed_ == collapsed) return;
    const bool animate = builtCollapsed_.has_value();
    builtCollapsed_ = collapsed;
    std::weak_ptr<int> alive = alive_;
    const ui::Binding<bool> isCollapsed([tab = tab_] { return tab->sidebarCollapsed(); },
                                        [this, tab = tab_, alive](bool v) {
                                            tab->setSidebarCollapsed(v);
                                            // Queued, because the call comes from a control in the
                                            // strip or panel that the refresh replaces. The tab is
                                            // written even if the layout is gone.
                                            if (alive.lock()) scheduleRefresh();
                                        });
    delete strip_;
    strip_ = nullptr;
    if (collapsed) {
        // A panel still sliding out from an earlier collapse is dropped; the current one moves to
        // leaving_ and stays visible until its slide ends.
        delete leaving_;
        leaving_ = panel_;
        panel_ = nullptr;
        sidebar_ = nullptr;
        strip_ = new CollapsedSidebarStrip(isCollapsed, panelRight_, this);
        strip_->show();
    } else {
        delete leaving_;
        leaving_ = nullptr;
        // A new sidebar each time: expanding shows an empty search again.
        auto content = std::make_unique<ModularSidebarContent>(model_, modular_, isCollapsed, panelRight_);
        // Taken before the move below: the panel owns the content, and sidebar_ only points into
        // it.
        sidebar_ = content.get();
        widgets::GlassPanel::Options options;
        options.edge = panelRight_ ? ui::Edge::trailing : ui::Edge::leading;
        options.width = ui::Binding<double>([tab = tab_] { return tab->sidebarWidth(); },
                                            [this, tab = tab_, alive](double w) {
                                                tab->setSidebarWidth(w);
                                                // A new width changes geometry only, so nothing is
                                                // rebuilt.
                                                if (alive.lock()) layoutParts();
                                            });
        options.minWidth = tablayout::kPanelMinWidth;
        options.maxWidth = tablayout::kPanelMaxWidth;
        options.cornerRadius = 10;
        options.margin = 6;
        panel_ = new widgets::GlassPanel(std::move(content), options, this);
        panel_->setObjectName("modular-sidebar-panel");
        panel_->show();
    }
    if (animate)
        slidePanel(!collapsed);
    else
        slide_ = 1.0;
}

void ModularLayout::slidePanel(bool entering) {
    if (!modularAnimationsOn) {
        slide_ = 1.0;
        delete leaving_;
        leaving_ = nullptr;
        return;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        QEasingCurve curve;
        curve.setCustomType(&modularSpringEasing);
        animation_->setEasingCurve(curve);
        animation_->setDuration(static_cast<int>(tablayout::kSpringDuration * 1000));
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            slide_ = v.toDouble();
            layoutParts();
        });
        connect(animation_, &QVariantAnimation::finished, this, [this] {
            delete leaving_;
            leaving_ = nullptr;
            layoutParts();
        });
    }
    // stop() does not emit finished, so the panel just put in leaving_ survives into the new
    // slide.
    animation_->stop();
    animation_->setStartValue(entering ? 0.0 : 1.0);
    animation_->setEndValue(entering ? 1.0 : 0.0);
    // Set by hand, so the layoutParts() that ends refresh() already places the panel at its
    // starting point.
    slide_ = entering ? 0.0 : 1.0;
    animation_->start();
}

void ModularLayout::resizeEvent(QResizeEvent*) {
    layoutParts();
}

void ModularLayout::layoutParts() {
    const int w = width(), h = height();
    if (canvas_) canvas_->setGeometry(0, 0, w, h);
    if (fill_) fill_->setGeometry(0, 0, w, h);
    if (empty_) {
        // Centred in the part of the canvas that the sidebar leaves free.
        const int room = static_cast<int>(inset());
        empty_->setGeometry(panelRight_ ? 0 : room, 0, std::max(0, w - room), h);
        empty_->raise();
    }
    const int frame = static_cast<int>(tablayout::panelFrameWidth(tab_->sidebarWidth()));
    const auto placePanel = [&](widgets::GlassPanel* p, double slide) {
        if (!p) return;
        // With a frame of 312 and a slide of 0.25, 234 pixels are hidden: a left panel sits at x
        // -234, a right one in a 1000 wide tab at 922.
        const int hidden = static_cast<int>((1.0 - slide) * frame);
        p->setGeometry(panelRight_ ? w - frame + hidden : -hidden, 0, frame, h);
        p->raise();
    };
    // panel_ and leaving_ are never both set, so the one slide_ serves whichever exists.
    placePanel(panel_, panel_ ? slide_ : 1.0);
    placePanel(leaving_, slide_);
    if (strip_) {
        strip_->setGeometry(panelRight_ ? w - strip_->width() : 0, 0, strip_->width(), h);
        strip_->raise();
    }
}

}  // namespace qv::window
