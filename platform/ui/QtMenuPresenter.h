// QtMenuPresenter: shows Menu models as a QMenuBar and as context QMenus.
// Actions follow the model: a change of title, enabled or checked state updates
// them in place; a change of the items rebuilds that menu. Menu-bar shortcuts
// work in every window of the application, as a global menu bar's do; a
// chosen item goes through the ActionRouter.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "platform/ui/core/Menu.h"

class QMenu;
class QMenuBar;
class QWidget;

namespace qv::ui {

class ActionRouter;

class QtMenuPresenter : public QObject, public MenuPresenter {
    Q_OBJECT
public:
    // `menuBar` may be null: only pop-ups are shown then. Both outlive nothing:
    // the router must live as long as the presenter.
    QtMenuPresenter(ActionRouter& router, QMenuBar* menuBar, QObject* parent = nullptr);
    ~QtMenuPresenter() override;

    void setMenuBar(std::shared_ptr<Menu> bar) override;
    void popUp(std::shared_ptr<Menu> menu, double screenX, double screenY) override;
    void popUpAndWait(std::shared_ptr<Menu> menu, double screenX, double screenY) override;

    // A QMenu that follows `menu` for as long as it lives (for a tray icon or
    // a button's menu). The presenter keeps the model alive meanwhile.
    QMenu* makeMenu(std::shared_ptr<Menu> menu, QWidget* parent);

    // The pop-up shown last, while it is open (for tests).
    QMenu* currentPopUp() const;

private:
    struct Binding;
    Binding& bind(QMenu* qmenu, std::shared_ptr<Menu> model, bool applicationShortcuts);
    void rebuild(Binding& binding);
    void update(Binding& binding);

    ActionRouter& router_;
    QPointer<QMenuBar> menuBar_;
    std::shared_ptr<Menu> bar_;
    Subscription barSubscription_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    QPointer<QMenu> popUp_;
};

}  // namespace qv::ui
