// TabMenuButton: a window tab's 16 x 16 options button. A click pops up the
// tab's options menu 4 below the button's bottom-left corner; "Rename" begins
// the rename on the next loop turn, once the menu has closed.
#pragma once

#include <QAbstractButton>

#include <functional>
#include <memory>

namespace qv {
class ActivityViewModel;
class AppTab;
}  // namespace qv

namespace qv::ui {
class MenuPresenter;
}

namespace qv::window {

class TabMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    // The presenter must outlive the button.
    TabMenuButton(std::shared_ptr<AppTab> tab, std::shared_ptr<ActivityViewModel> viewModel,
                  std::function<void()> beginRename, ui::MenuPresenter& menus, QWidget* parent = nullptr);
    ~TabMenuButton() override;

    // Takes the tab's current values when the strip is refreshed.
    void update(std::shared_ptr<AppTab> tab, std::function<void()> beginRename);
    void showMenu();

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::weak_ptr<AppTab> tab_;
    std::weak_ptr<ActivityViewModel> viewModel_;
    std::function<void()> beginRename_;
    ui::MenuPresenter& menus_;
};

}  // namespace qv::window
