// TabContentView: the content of one tab in the pane area; it picks the
// layout that fits the tab's kind and, for a studio, its display mode, and
// swaps it in place when the studio's mode changes.
#pragma once

#include <QWidget>

#include <memory>

#include "platform/base/Observable.h"

namespace qv {

class ActivityViewModel;
class AppTab;

class TabContentView : public QWidget {
public:
    // `appTab` is null when the pane's tab is no longer mirrored: nothing shows.
    TabContentView(AppTab* appTab, ActivityViewModel& viewModel, QWidget* parent = nullptr);
    ~TabContentView() override;

    AppTab* appTab() const { return appTab_; }
    // The layout shown; null without a tab.
    QWidget* layoutView() const { return layout_; }
    // Re-reads the selection (the pane area calls it when the selected tab moves).
    void refresh();

private:
    void build();

    AppTab* appTab_;
    ActivityViewModel& viewModel_;
    std::shared_ptr<AppTab> tab_;
    QWidget* layout_ = nullptr;
    int builtMode_ = -1;
    Subscription modeSubscription_;
};

}  // namespace qv
