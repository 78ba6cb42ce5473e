/*
 * Keeps a map from tab id to page widget in step with the controller's tabs. A controller change
 * only queues a reload, which adds pages for new tabs, drops those of closed ones, then picks the
 * current page. The constructor also reloads directly, so a page exists before the event loop
 * turns.
 */
#include "platform/ui/PaneHostView.h"

#include <set>

namespace qv::ui {

PaneHostView::PaneHostView(std::shared_ptr<PaneHostController> controller, ContentBuilder content, EmptyBuilder empty,
                           QWidget* parent)
    : QStackedWidget(parent),
      controller_(std::move(controller)),
      contentBuilder_(std::move(content)),
      emptyBuilder_(std::move(empty)) {
    setObjectName("pane-host");
    subscription_ = controller_->observeChanges([this] {
        // A burst shares one queued call: two tabs created in a row give one reload that builds
        // both.
        if (reloadPending_) return;
        reloadPending_ = true;
        QMetaObject::invokeMethod(
            this, [this] { reload(); }, Qt::QueuedConnection);
    });
    reload();
}

PaneHostView::~PaneHostView() = default;

QWidget* PaneHostView::contentOf(PaneTabID id) const {
    const auto at = contents_.find(id);
    return at == contents_.end() ? nullptr : at->second;
}

void PaneHostView::reload() {
    // Cleared before the builders run, so a change made by one of them queues another reload.
    reloadPending_ = false;
    std::set<PaneTabID> live;
    for (const auto& tab : controller_->tabs()) {
        live.insert(tab.id);
        if (contents_.count(tab.id)) continue;
        std::unique_ptr<QWidget> built = contentBuilder_ ? contentBuilder_(tab, controller_->pane()) : nullptr;
        // A blank page stands in for a missing builder or a null result, so the tab still gets its
        // entry.
        if (!built) built = std::make_unique<QWidget>();
        QWidget* raw = built.release();
        addWidget(raw);  // owned by the stack from here
        contents_.emplace(tab.id, raw);
    }
    for (auto it = contents_.begin(); it != contents_.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        // Later: the close may come from inside that very content.
        removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = contents_.erase(it);
    }
    const auto& selected = controller_->selectedTabID();
    if (selected && contents_.count(*selected)) {
        setCurrentWidget(contents_.at(*selected));
        return;
    }
    // Tabs are open but none is selected: the current page stays.
    if (!controller_->tabs().empty()) return;
    if (!empty_) {
        std::unique_ptr<QWidget> built = emptyBuilder_ ? emptyBuilder_(controller_->pane()) : nullptr;
        if (!built) built = std::make_unique<QWidget>();
        empty_ = built.release();
        addWidget(empty_);
    }
    setCurrentWidget(empty_);
}

}  // namespace qv::ui
