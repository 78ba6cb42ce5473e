// ActivityLayout: what an activity tab shows: its main content filling the pane.
#pragma once

#include <QWidget>

#include <memory>

namespace qv {
class ActivityViewModel;
class AppTab;
}  // namespace qv

namespace qv::window {

class ActivityMainContent;

class ActivityLayout : public QWidget {
    Q_OBJECT
public:
    ActivityLayout(ActivityViewModel& viewModel, std::shared_ptr<AppTab> tab, QWidget* parent = nullptr);
    ActivityMainContent* content() const { return content_; }

private:
    ActivityMainContent* content_;
};

}  // namespace qv::window
