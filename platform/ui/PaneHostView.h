// PaneHostView: the view of the tab-and-pane kit over a PaneHostController.
// It shows the selected tab's content; every tab's content is built once, the
// first time the tab is seen, and kept alive (hidden) until the tab closes.
// With no tab it shows the empty-pane content, built once. No tab bar: the
// window's own strip draws the tabs.
#pragma once

#include <QStackedWidget>

#include <functional>
#include <map>
#include <memory>

#include "platform/ui/core/PaneHost.h"

namespace qv::ui {

class PaneHostView : public QStackedWidget {
public:
    using ContentBuilder = std::function<std::unique_ptr<QWidget>(const PaneTab&, PaneID)>;
    using EmptyBuilder = std::function<std::unique_ptr<QWidget>(PaneID)>;

    PaneHostView(std::shared_ptr<PaneHostController> controller, ContentBuilder content, EmptyBuilder empty,
                 QWidget* parent = nullptr);
    ~PaneHostView() override;

    // The content of a tab, or null when it has none (yet).
    QWidget* contentOf(PaneTabID id) const;
    QWidget* emptyContent() const { return empty_; }
    const std::shared_ptr<PaneHostController>& controller() const { return controller_; }

    // Follows the controller. Its changes bring one reload per turn of the
    // event loop, so a content builder sees what the controller's caller
    // recorded about a new tab (its id comes back only when creation returns).
    void reload();

private:
    std::shared_ptr<PaneHostController> controller_;
    ContentBuilder contentBuilder_;
    EmptyBuilder emptyBuilder_;
    QWidget* empty_ = nullptr;
    std::map<PaneTabID, QWidget*> contents_;
    Subscription subscription_;
    bool reloadPending_ = false;
};

}  // namespace qv::ui
