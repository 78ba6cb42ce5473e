// MainMenu: the application's menu bar as a kit Menu. Linux gives no
// application menu, so every group is ours: "Quorvane" (About, updates,
// settings, quit), File (the document commands), Edit (undo, redo and the
// pasteboard items, which go to the focused view first), Window (Minimize,
// the welcome and What's New windows). The File group, Undo and Redo follow
// the version gate's block and the studio's undo history; refresh() reads
// them again, and the observers given to the menu call it on change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/ui/core/Menu.h"

namespace qv {
class ActivityViewModel;
}
namespace qv::ui {
class Pasteboard;
}

namespace qv::app {

class AppDelegate;
class UpdateController;

// Item keys, for updates and for picking in tests.
namespace menuitem {
inline constexpr const char* about = "About Quorvane";
inline constexpr const char* checkForUpdates = "Check for Updates…";
inline constexpr const char* settings = "Settings…";
inline constexpr const char* quit = "Quit Quorvane";
inline constexpr const char* newDocument = "New…";
inline constexpr const char* open = "Open…";
inline constexpr const char* save = "Save";
inline constexpr const char* saveAs = "Save As…";
inline constexpr const char* saveAsInit = "Save as Init…";
inline constexpr const char* undo = "Undo";
inline constexpr const char* redo = "Redo";
inline constexpr const char* cut = "Cut";
inline constexpr const char* copy = "Copy";
inline constexpr const char* paste = "Paste";
inline constexpr const char* selectAll = "Select All";
inline constexpr const char* minimize = "Minimize";
inline constexpr const char* welcome = "Welcome Screen";
inline constexpr const char* whatsNew = "What's New";
}  // namespace menuitem

class MainMenu {
public:
    // What the items do and read; a missing action does nothing, a missing
    // state reads false.
    struct Commands {
        std::function<bool()> isBlocked;
        std::function<bool()> canUndo;
        std::function<bool()> canRedo;
        std::function<void()> about;
        std::function<void()> checkForUpdates;
        std::function<void()> settings;
        std::function<void()> quit;
        std::function<void()> newDocument;
        std::function<void()> openDocument;
        std::function<void()> save;
        std::function<void()> saveAs;
        std::function<void()> saveAsInit;
        std::function<void()> undo;
        std::function<void()> redo;
        // Copy when no focused view takes "copy".
        std::function<void()> copyFallback;
        std::function<void()> minimize;
        std::function<void()> welcome;
        std::function<void()> whatsNew;
    };

    explicit MainMenu(Commands commands);
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    const std::shared_ptr<ui::Menu>& bar() const { return bar_; }
    // Reads the block and the undo history again; the items change only
    // when their state does.
    void refresh();
    // Kept for as long as the menu lives (observers that call refresh()).
    void keep(Subscription subscription) { kept_.push_back(std::move(subscription)); }

private:
    Commands commands_;
    std::shared_ptr<ui::Menu> bar_;
    std::shared_ptr<ui::Menu> file_;
    std::shared_ptr<ui::Menu> edit_;
    std::vector<Subscription> kept_;
};

// Whether the running build is blocked by the minimum-version gate, and its
// change notification: the one place the menu reads the gate.
bool isVersionBlocked();
Subscription observeVersionBlocked(std::function<void()> changed);

// The selected activity tab's selected messages, in display order, as the
// sidebar's Copy button writes them; none when nothing is selected.
std::optional<std::string> selectedMessagesText(const ActivityViewModel& model);
// Writes that text as the pasteboard's one plain-text item; false (and the
// pasteboard untouched) when nothing is selected.
bool copySelectedMessages(const ActivityViewModel& model, ui::Pasteboard& pasteboard);

// The application's menu over the root model, the delegate and the update
// controller. The settings action opens the settings window; the windows of
// the shell are their shared instances.
struct MainMenuContext {
    std::shared_ptr<ActivityViewModel> model;
    std::weak_ptr<AppDelegate> delegate;
    std::shared_ptr<UpdateController> updater;
    std::shared_ptr<ui::Pasteboard> pasteboard;  // null: the system clipboard
    std::function<void()> showSettings;          // null: the settings window
};
std::shared_ptr<MainMenu> makeMainMenu(MainMenuContext context);

}  // namespace qv::app
