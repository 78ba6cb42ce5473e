// TabContentView: the content of one tab in the pane area; it picks the
// layout that fits the tab's kind and, for a studio, its display mode.
#pragma once

#include <QWidget>

namespace qv {

class ActivityViewModel;
class AppTab;

class TabContentView : public QWidget {
public:
    // `appTab` is null when the pane's tab is no longer mirrored: nothing shows.
    TabContentView(AppTab* appTab, ActivityViewModel& viewModel, QWidget* parent = nullptr);
    ~TabContentView() override;

    AppTab* appTab() const { return appTab_; }

private:
    AppTab* appTab_;
    ActivityViewModel& viewModel_;
};

}  // namespace qv
