// EmptyTabsView: fills the pane area when no tab is open. It explains the two
// kinds of tab and offers a button for each; Return opens a studio tab.
#pragma once

#include <QWidget>

#include <memory>

class QPushButton;

namespace qv {

class ActivityViewModel;

class EmptyTabsView : public QWidget {
public:
    explicit EmptyTabsView(std::weak_ptr<ActivityViewModel> viewModel, QWidget* parent = nullptr);

    QPushButton* activityButton() const { return activity_; }
    QPushButton* studioButton() const { return studio_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openActivity();
    void openStudio();

    std::weak_ptr<ActivityViewModel> viewModel_;
    QPushButton* activity_ = nullptr;
    QPushButton* studio_ = nullptr;
};

}  // namespace qv
