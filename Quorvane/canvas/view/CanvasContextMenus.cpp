// The canvas's right-click menus: on a node the items of the spot clicked
// (a control's menu, the power button's MIDI learn, the header options),
// then the node's own commands; on empty canvas every palette tool by
// category, then Paste and Select All. Also the header option menu and the
// commands behind the items. Menus are shown on the next main-queue turn.
#include <QMenu>

#include <utility>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeHeaderMenus.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/sequencers/PlayheadsEditorPanel.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtMenuPresenter.h"

namespace qv {

namespace {

using WeakView = std::weak_ptr<ModularCanvasNSView*>;

// A menu handler or posted block can run after the view is gone. The weak cell tells it so by
// yielding null here, and each caller tests the result before using it.
ModularCanvasNSView* lockedView(const WeakView& weak) {
    const auto strong = weak.lock();
    return strong ? *strong : nullptr;
}

// The same menu, its actions also holding `keeper` for as long as they live.
std::shared_ptr<ui::Menu> holdingAlive(const ui::Menu& source, const std::shared_ptr<void>& keeper) {
    auto menu = std::make_shared<ui::Menu>(source.title());
    // Each item is taken by value, so moving its handler out below leaves the source menu intact.
    for (ui::MenuItem item : source.items()) {
        if (item.handler) {
            // The old handler is moved into the capture before the member is assigned, so the new
            // one wraps it instead of calling itself. Items with no handler, such as separators,
            // stay without one.
            item.handler = [run = std::move(item.handler), keeper] { run(); };
        }
        // Submenus are rebuilt the same way. Otherwise an action one level down could run after
        // the keeper had been released.
        if (item.submenu) item.submenu = holdingAlive(*item.submenu, keeper);
        menu->add(std::move(item));
    }
    return menu;
}

}  // namespace

// A presenter set in menus_ wins. Without one, a Qt presenter is built on first use and kept, so
// later menus go through the same object.
ui::MenuPresenter& ModularCanvasNSView::menuPresenter() {
    if (menus_) return *menus_;
    if (!ownMenus_) {
        // The router has to exist first, because the presenter is constructed with a reference to
        // it.
        ownRouter_ = std::make_unique<ui::ActionRouter>();
        ownMenus_ = std::make_unique<ui::QtMenuPresenter>(*ownRouter_, nullptr);
    }
    return *ownMenus_;
}

// The point is in view coordinates and is turned into screen coordinates only when the block runs,
// so the menu opens by the view's position at that moment. The block shares ownership of the menu
// until then.
void ModularCanvasNSView::popUpContextMenuLater(std::shared_ptr<ui::Menu> menu, ui::Point viewPoint) {
    WeakView weak = self_;
    scheduler_->post([weak, menu = std::move(menu), viewPoint] {
        auto* view = lockedView(weak);
        if (!view) return;
        // The earlier menu is dismissed before the new one is recorded. In the other order the
        // dismissal would meet the new menu as the active one.
        view->dismissActiveContextMenu();
        view->activeContextMenu = menu;
        // The casts drop the fraction, so a click at 10.9 opens the menu at 10.
        const QPoint global = view->mapToGlobal(QPoint(static_cast<int>(viewPoint.x), static_cast<int>(viewPoint.y)));
        ui::MenuPresenter& presenter = view->menuPresenter();
        presenter.popUp(menu, global.x(), global.y());
        // The Qt presenter's menu tells when it closes; others close by themselves.
        if (auto* qt = dynamic_cast<ui::QtMenuPresenter*>(&presenter)) {
            if (QMenu* shown = qt->currentPopUp()) {
                // QPointer becomes null when the QMenu is destroyed, so a canceller called late
                // finds nothing to close instead of a dangling pointer.
                QPointer<QMenu> guarded = shown;
                // The view is the connection's context object, so Qt drops the connection when the
                // view is destroyed. The captured menu identifies which pop-up is closing.
                QObject::connect(shown, &QMenu::aboutToHide, view, [weak, menu] {
                    if (auto* v = lockedView(weak)) v->menuDidClose(menu);
                });
                view->activeContextMenuCanceller = [guarded] {
                    if (guarded) guarded->close();
                };
            }
        }
    });
}

void ModularCanvasNSView::menuDidClose(const std::shared_ptr<ui::Menu>& menu) {
    // Only the menu still on record is cleared. If menu B has replaced menu A, a late closing
    // notice from A finds B active and must leave B and its canceller alone.
    if (activeContextMenu && activeContextMenu == menu) {
        activeContextMenu.reset();
        activeContextMenuCanceller = nullptr;
    }
}

void ModularCanvasNSView::rightMouseDown(const ui::MouseEvent& event) {
    if (!isActiveCanvas || !canvasState) return;
    CanvasState& state = *canvasState;
    // Two coordinate systems are in use from here on: p, in canvas coordinates, serves hit testing
    // and placing new tools, while event.location stays in view coordinates for the pop-up.
    const ui::Point p = canvasPoint(event.location);
    auto menu = std::make_shared<ui::Menu>();

    std::shared_ptr<CanvasNode> hit;
    const auto& order = state.nodeOrderRef();
    // The order runs from back to front, so walking it in reverse makes the first node containing
    // the point the one on top.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto node = state.node(*it);
        if (node && canvasinput::nodeRect(*node).contains(p)) {
            hit = node;
            break;
        }
    }
    if (hit) {
        const UUID id = hit->id();
        // A right-click on an unselected node selects just that node. One on a node already in a
        // larger selection leaves the selection as it is.
        if (!state.selectedNodeIDs().count(id)) state.setSelectedNodeIDs({id});
        std::shared_ptr<ui::Menu> extra;
        if (const auto it = nodeLayers.find(id); it != nodeLayers.end() && it->second) {
            const ui::Rect r = canvasinput::nodeRect(*hit);
            const double x = p.x - r.minX(), y = p.y - r.minY();
            // The control's space starts 28 points below the node's top, so a click 40 points down
            // reaches it as y 12. With a control host present, a click in this area never falls
            // through to the header buttons, even if the control offers no menu.
            if (y - 28 >= 0 && it->second->controlHost()) {
                extra = it->second->controlHost()->contextMenu({x, y - 28});
            } else if (const auto button = it->second->headerButtonAt({x, y})) {
                if (*button == NodeCALayer::HeaderButton::power)
                    extra = powerButtonLearnMenu(id);
                else if (*button == NodeCALayer::HeaderButton::menu)
                    extra = nodeHeaderMenu(id);
            }
        }
        if (extra) {
            for (const auto& item : extra->items()) menu->add(item);
            // The separator is added only when something precedes it, so an extra menu without
            // items leaves no stray line at the top.
            if (!menu->items().empty()) menu->addSeparator();
        }
        for (auto& item : nodeContextMenuItems(id)) menu->add(std::move(item));
    } else {
        WeakView weak = self_;
        for (const PaletteSection& section : paletteSections()) {
            auto sub = std::make_shared<ui::Menu>(section.category);
            for (const ToolType kind : section.kinds) {
                if (kind == ToolType::filter || kind == ToolType::bounceArp || kind == ToolType::auv3Host) continue;
                // The click's canvas position is captured now, so the tool lands where the menu
                // was opened, whatever the view shows when the item is chosen.
                const std::pair<ToolType, CanvasPoint> tool{kind, CanvasPoint{p.x, p.y}};
                sub->addAction(std::string(displayName(kind)), [weak, tool] {
                    if (auto* view = lockedView(weak)) view->contextAddTool(tool);
                });
            }
            // A category whose kinds were all skipped above gets no submenu.
            if (!sub->items().empty()) menu->addSubmenu(std::move(sub));
        }
        menu->addSeparator();
        // Never disabled: an empty clipboard makes Paste do nothing.
        menu->addAction("Paste", [weak] {
            if (auto* view = lockedView(weak)) view->contextPaste();
        });
        menu->addAction("Select All", [weak] {
            if (auto* view = lockedView(weak)) view->contextSelectAll();
        });
    }
    popUpContextMenuLater(std::move(menu), event.location);
}

std::vector<ui::MenuItem> ModularCanvasNSView::nodeContextMenuItems(const UUID& nodeID) {
    const auto node = canvasState ? canvasState->node(nodeID) : nullptr;
    WeakView weak = self_;
    using Action = void (ModularCanvasNSView::*)(std::optional<UUID>);
    // The helper borrows weak and nodeID, which is enough while this function runs. The handler it
    // creates outlives the call and therefore takes its own copies.
    const auto action = [&weak, &nodeID](std::string title, Action fn) {
        ui::MenuItem item;
        item.title = std::move(title);
        item.handler = [weak, id = nodeID, fn] {
            if (auto* view = lockedView(weak)) (view->*fn)(id);
        };
        return item;
    };
    ui::MenuItem separator;
    separator.kind = ui::MenuItem::Kind::separator;
    // The first title is fixed when the menu is built, but the command reads the node's state when
    // it runs. A node that can't be found gets the title "Disable", and its command then does
    // nothing.
    return {
        action(node && !node->isEnabled() ? "Enable" : "Disable", &ModularCanvasNSView::contextToggleEnabled),
        separator,
        action("Rename", &ModularCanvasNSView::contextRename),
        separator,
        action("Copy", &ModularCanvasNSView::contextCopy),
        action("Duplicate", &ModularCanvasNSView::contextDuplicate),
        separator,
        action("Delete Node", &ModularCanvasNSView::contextDelete),
    };
}

std::shared_ptr<ui::Menu> ModularCanvasNSView::powerButtonLearnMenu(const UUID& nodeID) {
    MIDILearnDescriptor descriptor;
    descriptor.nodeID = nodeID;
    descriptor.portID = "isEnabled";
    descriptor.displayName = "Power";
    descriptor.range = {0, 1};
    descriptor.defaultTriggerMode = MIDILearnTriggerMode::toggle;
    descriptor.placement = MIDILearnDotPlacement::button;
    auto decorator = MIDILearnDecorator::make(std::move(descriptor));
    const auto menu = decorator->makeMenu();
    // Without a learn menu the caller adds no extra items, and the node's own commands stand
    // alone.
    if (!menu) return nullptr;
    // The items act on the decorator, which must live as long as they do.
    return holdingAlive(*menu, decorator);
}

// Returns null when there is no canvas, node or header item, so callers can test the pointer
// alone. The check marks show the state at the time of building.
std::shared_ptr<ui::Menu> ModularCanvasNSView::nodeHeaderMenu(const UUID& nodeID) {
    if (!canvasState) return nullptr;
    const auto node = canvasState->node(nodeID);
    if (!node) return nullptr;
    const auto items = nodeHeaderMenuItems(*node);
    if (!items || items->empty()) return nullptr;
    auto menu = std::make_shared<ui::Menu>();
    WeakView weak = self_;
    for (const auto& entry : *items) {
        ui::MenuItem item;
        item.title = entry.label;
        item.checked = entry.isOn;
        item.enabled = true;
        // The key is copied because the list of entries ends with this function, while the handler
        // runs later.
        item.handler = [weak, nodeID, key = entry.key] {
            if (auto* view = lockedView(weak)) view->toggleNodeHeaderMenuItem(nodeID, key);
        };
        menu->add(std::move(item));
    }
    if (nodeHeaderMenuOpensEditor(*node)) {
        menu->addSeparator();
        menu->addAction(kOpenPlayheadsEditorTitle, [weak, nodeID] {
            if (auto* view = lockedView(weak)) view->openPlayheadsEditor(nodeID);
        });
    }
    // Building the menu already closes the open one and records this one as active, before
    // anything is shown. When its items are merged into a right-click menu, the combined menu
    // takes over that record as it pops up.
    dismissActiveContextMenu();
    activeContextMenu = menu;
    return menu;
}

// The panels are created on first use, and the menu presenter is handed to them once, at that
// moment.
PlayheadsEditorPanels& ModularCanvasNSView::playheadsEditors() {
    if (!playheadsEditors_) {
        playheadsEditors_ = std::make_unique<PlayheadsEditorPanels>();
        playheadsEditors_->setMenuPresenter(&menuPresenter());
    }
    return *playheadsEditors_;
}

void ModularCanvasNSView::openPlayheadsEditor(const UUID& nodeID) {
    if (!canvasState) return;
    const auto node = canvasState->node(nodeID);
    // Checked again here because the node may have gone between building the menu and choosing the
    // item.
    if (!node || !nodeHeaderMenuOpensEditor(*node)) return;
    // Stays empty unless the hovered port is a value input of this same node; an output or another
    // node's port is not passed on.
    std::optional<std::string> hovered;
    if (const auto& port = canvasState->hoveredPort())
        if (const auto* input = port->as<CanvasPortKind::ValueInput>(); input && input->nodeID == nodeID)
            hovered = input->portID;
    (void)playheadsEditors().open(nodeID, node->processor(), canvasState->engine(), node->name(), std::move(hovered),
                                  this);
}

void ModularCanvasNSView::toggleNodeHeaderMenuItem(const UUID& nodeID, const std::string& key) {
    if (!canvasState) return;
    const auto node = canvasState->node(nodeID);
    if (!node || !canvasState->engine()) return;
    // No undo, no model change: the engine applies the configuration.
    (void)postNodeHeaderToggle(*node, key, canvasState->engine());
}

void ModularCanvasNSView::showNodeHeaderMenu(const UUID& nodeID, const ui::MouseEvent& event) {
    if (auto menu = nodeHeaderMenu(nodeID)) popUpContextMenuLater(std::move(menu), event.location);
}

// --- the commands ---------------------------------------------------------------------

void ModularCanvasNSView::contextToggleEnabled(std::optional<UUID> nodeID) {
    if (!canvasState || !nodeID) return;
    const auto node = canvasState->node(*nodeID);
    if (!node) return;
    canvasState->setNodeEnabled(*nodeID, !node->isEnabled(), true);
}

void ModularCanvasNSView::contextRename(std::optional<UUID> nodeID) {
    if (!canvasState || !nodeID) return;
    // After the menu has closed, so the field's focus is not taken back.
    WeakView weak = self_;
    // Held weakly so that a waiting rename doesn't keep a closed canvas alive.
    std::weak_ptr<CanvasState> state = canvasState;
    const UUID id = *nodeID;
    scheduler_->post([weak, state, id] {
        auto* view = lockedView(weak);
        const auto current = state.lock();
        // The view may have been given another canvas in the meantime. The rename goes ahead only
        // if it still shows the one the command was issued for.
        if (!view || !current || view->canvasState != current) return;
        view->beginInlineRename(id);
    });
}

void ModularCanvasNSView::contextCopy(std::optional<UUID> nodeID) {
    // With an ID given, the selection narrows to that node first: choosing Copy on one of three
    // selected nodes copies one. Without an ID the current selection is used.
    if (nodeID && canvasState) canvasState->setSelectedNodeIDs({*nodeID});
    if (canvasState) canvasState->copySelection();
}

void ModularCanvasNSView::contextDelete(std::optional<UUID> nodeID) {
    // deleteSelection works on the selection, so the node has to be made the selection before the
    // call.
    if (nodeID && canvasState) canvasState->setSelectedNodeIDs({*nodeID});
    if (canvasState) canvasState->deleteSelection();
}

void ModularCanvasNSView::contextDuplicate(std::optional<UUID> nodeID) {
    if (nodeID && canvasState) canvasState->setSelectedNodeIDs({*nodeID});
    if (!canvasState) return;
    // Copying must come before pasting, since paste uses what was just copied. Duplicate thus goes
    // through the same clipboard calls as Copy and Paste.
    canvasState->copySelection();
    canvasState->paste();
}

void ModularCanvasNSView::contextAddTool(std::optional<std::pair<ToolType, CanvasPoint>> tool) {
    if (!canvasState || !tool) return;
    (void)canvasState->addNode(tool->first, tool->second);
}

void ModularCanvasNSView::contextPaste() {
    if (canvasState) canvasState->paste();
}

void ModularCanvasNSView::contextSelectAll() {
    if (!canvasState) return;
    const auto& order = canvasState->nodeOrderRef();
    // Takes the ID of every node in the drawing order; on an empty canvas this sets an empty
    // selection.
    canvasState->setSelectedNodeIDs(std::set<UUID>(order.begin(), order.end()));
}

}  // namespace qv
