/*
 * Joins the tabbed content, a version gate and a helper process in one widget. Both gate
 * subscriptions end in applyGate, which reads the gate's current state instead of the notified
 * value and so can run at any time. Show and hide events are filtered through onScreen_, so that
 * appeared and disappeared alternate.
 */
#include "Quorvane/window/RootView.h"

#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Quorvane/app/KestrulManager.h"
#include "Quorvane/app/VersionGate.h"
#include "Quorvane/app/VersionGateView.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/window/ContentView.h"
#include "platform/ui/AccessibilitySupport.h"

namespace qv {

RootView::RootView(const std::shared_ptr<ActivityViewModel>& viewModel, QWidget* parent)
    : RootView(viewModel, Services{}, parent) {}

// gate_ is chosen from services_, so services_ must stay declared before gate_ in the class.
RootView::RootView(const std::shared_ptr<ActivityViewModel>& viewModel, Services services, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      services_(std::move(services)),
      gate_(services_.gate ? *services_.gate : app::VersionGate::shared()) {
    ui::setAccessibilityIdentifier(this, "root-view");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new ContentView(viewModel, this);
    layout->addWidget(content_);
    blockedSubscription_ = gate_.observeIsBlocked([this](bool) { applyGate(); });
    messageSubscription_ = gate_.observeBlockMessage([this](const std::string&) { applyGate(); });
    // Covers a gate that is already blocked when the view is built.
    applyGate();
}

RootView::~RootView() = default;

void RootView::applyGate() {
    const bool blocked = gate_.isBlocked();
    content_->setEnabled(!blocked);
    if (!blocked) {
        if (notice_) notice_->hide(), notice_->deleteLater();  // later: its own button may have lifted the block
        notice_ = nullptr;
        return;
    }
    if (!notice_) {
        // The action is looked up at each click, so one installed or removed while the notice is
        // up takes effect.
        app::VersionGate* gate = &gate_;
        notice_ = new app::VersionGateView(
            gate_.blockMessage(),
            [gate] {
                if (const auto& action = gate->checkForUpdatesAction()) action();
            },
            this);  // a sibling of the content, so it stays enabled
        // The notice is in no layout; its geometry is set by hand here and again in resizeEvent.
        notice_->setGeometry(rect());
        notice_->show();
        notice_->raise();
    } else {
        notice_->setMessage(gate_.blockMessage());
    }
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (notice_) notice_->setGeometry(rect());
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!onScreen_) appeared();
}

void RootView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window comes back with all it had: only a close, which
    // hides the window itself, counts.
    if (event->spontaneous() || window()->isVisible()) return;
    if (onScreen_) disappeared();
}

// The model is held weakly and skipped once it is gone; the helper steps still run. Seeding comes
// before launching, and a helper that already runs is left as it is.
void RootView::appeared() {
    onScreen_ = true;
    if (auto model = viewModel_.lock()) {
        model->setUp();
        model->resumeAll();
    }
    const bool enabled = services_.isHelperEnabled ? services_.isHelperEnabled() : app::KestrulManager::isEnabled();
    if (!enabled) return;
    const bool running =
        services_.isHelperRunning ? services_.isHelperRunning() : app::KestrulManager::isHelperRunning();
    if (running) return;
    if (services_.seedWatchedSources)
        services_.seedWatchedSources();
    else
        app::KestrulManager::seedWatchedSourcesIfEmpty();
    if (services_.launchHelper)
        services_.launchHelper();
    else
        app::KestrulManager::launchHelper();
}

// Stops the helper without asking whether it is switched on or was started by this view.
void RootView::disappeared() {
    onScreen_ = false;
    if (auto model = viewModel_.lock()) model->suspendAll();
    if (services_.terminateHelper)
        services_.terminateHelper();
    else
        app::KestrulManager::terminateHelper();
}

}  // namespace qv
