// TabLayoutServices: what the tab layouts reach outside their models: the
// main queue, the pasteboard, the two settings suites, the context-menu
// presenter, and factories for the views other parts of the window supply
// (the sources popover, the radar strip). The pane area
// builds tab content with a fixed constructor, so the services are
// process-wide; tests install their own and restore the old ones.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace qv {

class ActivityViewModel;
class AppTab;
class Defaults;
class Modular;
class SystemMapState;
namespace ui {
class MenuPresenter;
class Pasteboard;
class Scheduler;
}  // namespace ui

struct TabLayoutServices {
    // Unset: the process's main queue and clipboard.
    ui::Scheduler* mainQueue = nullptr;
    ui::Pasteboard* pasteboard = nullptr;
    ui::MenuPresenter* menus = nullptr;  // none: the table shows no context menu
    // Unset: the standard user defaults and the suite shared with the helper.
    std::shared_ptr<Defaults> standardDefaults;
    std::shared_ptr<Defaults> sharedSuite;

    // The popover content of the Sources button; none: a plain list of the
    // popover's endpoint lists.
    std::function<std::unique_ptr<QWidget>(ActivityViewModel&)> sourcesPopover;
    // The radar strip over a route state; none: a thin placeholder strip.
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<SystemMapState>)> radarStrip;
    // The services in force, the unset members filled in.
    static TabLayoutServices& current();
    // Replaces the services; returns the old ones.
    static TabLayoutServices install(TabLayoutServices services);

    ui::Scheduler& queue() const;
    ui::Pasteboard& board() const;
    std::shared_ptr<Defaults> standard() const;
    std::shared_ptr<Defaults> suite() const;
};

}  // namespace qv
