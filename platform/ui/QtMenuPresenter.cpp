/*
 * Mirrors Menu models in Qt menus and sends chosen items back to the router. Each QMenu, submenus
 * included, gets a Binding that joins it to its model and subscribes to changes; a change either
 * refreshes the actions in place or rebuilds that one menu. The menu bar has no Binding of its own
 * and is rebuilt whole when its model changes. Bindings are dropped by the destroyed signal of
 * their QMenu, so deleting a menu is all the cleanup needed.
 */
#include "platform/ui/QtMenuPresenter.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

#include "platform/ui/ActionRouter.h"
#include "platform/ui/ShortcutKeys.h"

namespace qv::ui {

struct QtMenuPresenter::Binding {
    QPointer<QMenu> qmenu;
    std::shared_ptr<Menu> model;
    bool applicationShortcuts = false;
    // Kept in the binding so that it goes when the binding does: its callback holds a raw pointer
    // back here.
    Subscription subscription;
    // The item kinds and keys the actions were built from.
    std::vector<std::pair<MenuItem::Kind, std::string>> shape;
};

namespace {

std::vector<std::pair<MenuItem::Kind, std::string>> shapeOf(const Menu& menu) {
    std::vector<std::pair<MenuItem::Kind, std::string>> out;
    for (const auto& item : menu.items()) out.emplace_back(item.kind, item.key());
    return out;
}

// Brings one action in line with its item, both at build time and on later updates. An empty
// `checked` means not checkable, while false means checkable but off. setChecked emits toggled,
// not triggered, so a refresh never reaches the router.
void applyItem(QAction* action, const MenuItem& item) {
    action->setText(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    action->setCheckable(item.checked.has_value());
    if (item.checked) action->setChecked(*item.checked);
    const QKeySequence keys = item.shortcut ? keySequence(*item.shortcut) : QKeySequence();
    if (action->shortcut() != keys) action->setShortcut(keys);
    action->setObjectName(QString::fromStdString(item.key()));
}

}  // namespace

QtMenuPresenter::QtMenuPresenter(ActionRouter& router, QMenuBar* menuBar, QObject* parent)
    : QObject(parent), router_(router), menuBar_(menuBar) {}

// Defined here because destroying bindings_ needs the complete Binding type, which the header only
// declares.
QtMenuPresenter::~QtMenuPresenter() = default;

QtMenuPresenter::Binding& QtMenuPresenter::bind(QMenu* qmenu, std::shared_ptr<Menu> model, bool applicationShortcuts) {
    auto binding = std::make_unique<Binding>();
    binding->qmenu = qmenu;
    binding->model = std::move(model);
    binding->applicationShortcuts = applicationShortcuts;
    // Stays valid while bindings_ grows, as the vector moves the unique_ptrs and not the Bindings.
    Binding* raw = binding.get();
    binding->subscription = binding->model->subscribe([this, raw] { update(*raw); });
    // A menu that goes away takes its binding with it.
    connect(qmenu, &QObject::destroyed, this,
            [this, raw] { std::erase_if(bindings_, [raw](const auto& b) { return b.get() == raw; }); });
    bindings_.push_back(std::move(binding));
    // Comes after the push_back; for submenus it calls bind again, so one call binds the whole
    // tree below this menu.
    rebuild(*raw);
    return *raw;
}

void QtMenuPresenter::rebuild(Binding& binding) {
    QMenu* qmenu = binding.qmenu;
    if (!qmenu) return;
    // Old actions may be emitting right now (a handler that rebuilt its own
    // menu): delete them later.
    for (QAction* action : qmenu->actions()) {
        qmenu->removeAction(action);
        // A submenu's action belongs to the submenu and not to this menu, so it is skipped here
        // and goes with its QMenu below.
        if (action->parent() == qmenu) action->deleteLater();
    }
    // Must run before the loop that adds new submenus, or those would be deleted too. Deeper
    // levels go with their parents.
    for (QMenu* sub : qmenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    for (const auto& item : binding.model->items()) {
        if (item.kind == MenuItem::Kind::separator) {
            qmenu->addSeparator();
            continue;
        }
        if (item.kind == MenuItem::Kind::submenu) {
            auto* sub = new QMenu(QString::fromStdString(item.title), qmenu);  // owned by its parent menu
            sub->setObjectName(QString::fromStdString(item.key()));
            qmenu->addMenu(sub);
            if (item.submenu) bind(sub, item.submenu, binding.applicationShortcuts);
            continue;
        }
        auto* action = new QAction(qmenu);  // owned by the menu
        applyItem(action, item);
        action->setShortcutContext(binding.applicationShortcuts ? Qt::ApplicationShortcut : Qt::WindowShortcut);
        // Weak, so that an action waiting for its deferred deletion does not keep the model alive.
        const std::weak_ptr<Menu> weakModel = binding.model;
        const std::string key = item.key();
        connect(action, &QAction::triggered, this, [this, weakModel, key] {
            // Read the item now: the model may have changed since the build.
            auto model = weakModel.lock();
            if (!model) return;
            for (const auto& current : model->items()) {
                if (current.kind == MenuItem::Kind::action && current.key() == key) {
                    router_.perform(current);
                    return;
                }
            }
        });
        qmenu->addAction(action);
    }
    binding.shape = shapeOf(*binding.model);
}

void QtMenuPresenter::update(Binding& binding) {
    if (!binding.qmenu) return;
    // In-place updates pair actions and items by index. Swapping two items with different keys
    // changes the shape and forces a rebuild; a new title alone does not.
    if (shapeOf(*binding.model) != binding.shape) {
        rebuild(binding);
        return;
    }
    const auto actions = binding.qmenu->actions();
    const auto& items = binding.model->items();
    // rebuild adds exactly one action per item, separators included, so index i means the same
    // entry in both lists.
    for (std::size_t i = 0; i < items.size() && i < static_cast<std::size_t>(actions.size()); ++i) {
        const auto& item = items[i];
        QAction* action = actions[static_cast<qsizetype>(i)];
        if (item.kind == MenuItem::Kind::action) {
            applyItem(action, item);
        } else if (item.kind == MenuItem::Kind::submenu) {
            action->setText(QString::fromStdString(item.title));
            action->setEnabled(item.enabled);
        }
    }
}

void QtMenuPresenter::setMenuBar(std::shared_ptr<Menu> bar) {
    // Dropped first, so the old model can no longer trigger a build while the bar is being
    // replaced.
    barSubscription_.reset();
    bar_ = std::move(bar);
    if (!menuBar_) return;
    menuBar_->clear();  // deletes the menus it made; their bindings go with them
    if (!bar_) return;
    auto build = [this] {
        if (!menuBar_) return;
        menuBar_->clear();
        for (const auto& item : bar_->items()) {
            // Only submenus have a place in the bar. Skipping others is harmless to updates, since
            // the bar is rebuilt and not matched by index.
            if (item.kind != MenuItem::Kind::submenu || !item.submenu) continue;
            QMenu* qmenu = menuBar_->addMenu(QString::fromStdString(item.title));
            qmenu->setObjectName(QString::fromStdString(item.key()));
            bind(qmenu, item.submenu, true);
        }
    };
    build();
    barSubscription_ = bar_->subscribe(build);
}

QMenu* QtMenuPresenter::makeMenu(std::shared_ptr<Menu> menu, QWidget* parent) {
    auto* qmenu = new QMenu(parent);  // owned by the parent, or by the caller when none
    bind(qmenu, std::move(menu), false);
    return qmenu;
}

QMenu* QtMenuPresenter::currentPopUp() const {
    return popUp_;
}

void QtMenuPresenter::popUp(std::shared_ptr<Menu> menu, double screenX, double screenY) {
    if (popUp_) popUp_->close();
    QMenu* qmenu = makeMenu(std::move(menu), nullptr);
    // Nobody else owns this parentless menu, so closing it deletes it, which also clears popUp_
    // and drops the binding.
    qmenu->setAttribute(Qt::WA_DeleteOnClose);
    popUp_ = qmenu;
    qmenu->popup(QPoint(static_cast<int>(screenX), static_cast<int>(screenY)));
}

void QtMenuPresenter::popUpAndWait(std::shared_ptr<Menu> menu, double screenX, double screenY) {
    if (popUp_) popUp_->close();
    // exec runs a nested event loop in which the menu may be destroyed, so a guarded pointer is
    // needed to test it afterwards.
    QPointer<QMenu> qmenu = makeMenu(std::move(menu), nullptr);
    popUp_ = qmenu;
    qmenu->exec(QPoint(static_cast<int>(screenX), static_cast<int>(screenY)));
    // No delete-on-close here: the menu has to outlast exec, and is then deleted from the event
    // loop.
    if (qmenu) qmenu->deleteLater();
}

}  // namespace qv::ui
