// The canvas as assistive technology and interface tests see it: one group
// "Modular Canvas", an invisible proxy per node and per actionable part of a
// node (inline controls, the chord detector's texts, the header buttons),
// kept in step with the model by the sync pass. Also the header's help and
// filter popovers, which pointer input shares.
#include <QPointer>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/AccessibilityActionProxyView.h"
#include "Quorvane/canvas/view/HostedNodeViewFactory.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeHeaderMenus.h"
#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/AdjustableSpinButton.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/nodeviews/ToolHelpPopoverController.h"
#include "platform/ui/Popover.h"

namespace qv {

namespace {

using WeakView = std::weak_ptr<ModularCanvasNSView*>;
using Proxy = AccessibilityActionProxyView;
using Role = AccessibilityActionProxyView::SemanticRole;
using Button = NodeCALayer::HeaderButton;

// The result is a plain pointer that does not keep the view alive. Handlers look it up again on
// each call and must not store it.
ModularCanvasNSView* viewOf(const WeakView& weak) {
    const auto strong = weak.lock();
    return strong ? *strong : nullptr;
}

ui::Point plus(ui::Point a, ui::Point b) {
    return {a.x + b.x, a.y + b.y};
}

// Each value is clamped to a million either way before rounding, so that it fits an int at extreme
// pan or zoom. Origin and size are rounded separately: x 10.4 with width 20.4 gives 10 and 20,
// although the right edge at 30.8 would round to 31.
QRect qgeometry(ui::Rect r) {
    const auto clampInt = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
    return QRect(clampInt(r.minX()), clampInt(r.minY()), clampInt(r.size.width), clampInt(r.size.height));
}

// Every field a kind does not name is none on each pass.
void clearProviders(Proxy& proxy) {
    // Proxies are reused from pass to pass and may change role. A handler left behind would still
    // run, since accessibilityPerformPress looks at the handlers and not at the role.
    proxy.pressHandler = nullptr;
    proxy.pointPressHandler = nullptr;
    proxy.menuProvider = nullptr;
    proxy.stateProvider = nullptr;
    proxy.textProvider = nullptr;
    proxy.numberProvider = nullptr;
    proxy.stepHandler = nullptr;
    proxy.editHandler = nullptr;
    proxy.setNumberHandler = nullptr;
}

// A stepper's proxy: its number and text read afresh, its steps, its editor
// (which hands the keyboard back to the proxy as Return or Escape closes it).
void adjustableProviders(Proxy& proxy, const std::weak_ptr<NodeControl>& weakControl, const std::string& identifier,
                         const std::function<void()>& refreshNode) {
    // The editor hands the keyboard back to this proxy.
    auto actions = adjustableSpinButton(weakControl, identifier, refreshNode, [back = QPointer<Proxy>(&proxy)] {
        // A QPointer reads as null once its widget is deleted, which a sync pass may do while the
        // editor is open.
        if (back) back->setFocus(Qt::OtherFocusReason);
    });
    // The actions are spread over the proxy's fields; its spinButtonActions gathers them again and
    // adds a refresh after each step and each set number.
    proxy.textProvider = std::move(actions.text);
    proxy.numberProvider = std::move(actions.number);
    proxy.stepHandler = std::move(actions.step);
    proxy.setNumberHandler = std::move(actions.set);
    proxy.editHandler = std::move(actions.edit);
}

bool isExactlyActionButton(const NodeControl& control) {
    return dynamic_cast<const ActionButtonControl*>(&control) != nullptr;  // final class
}

std::string nodeKey(const UUID& id) {
    return id.string();
}

// The cast is unchecked: it relies on messageListControl handing back a message list or null and
// nothing else. A layer without a control host has no list.
MessageListControl* listOf(const NodeCALayer& layer) {
    if (!layer.controlHost()) return nullptr;
    return static_cast<MessageListControl*>(ModularCanvasNSView::messageListControl(*layer.controlHost()));
}

bool isKind(const CanvasNode& node, std::string_view raw) {
    return rawValue(node.toolType()) == raw;
}

}  // namespace

// --- the canvas element --------------------------------------------------------------

bool ModularCanvasNSView::accessibilityPerformPress() {
    // Never ends a rename.
    if (!canvasState || renamingNodeID) return false;
    // Nodes, connections and value connections are three separate selections, so a press on the
    // empty canvas has to clear each of them.
    canvasState->setSelectedNodeIDs({});
    canvasState->setSelectedConnectionID(std::nullopt);
    canvasState->setSelectedValueConnectionID(std::nullopt);
    return true;
}

// Runs a full pass whether or not the tree is stale. Node elements come in node order, but the
// parts follow in the map's own order and are not grouped by node. The pointers are borrowed: a
// later pass may delete the widgets.
std::vector<AccessibilityActionProxyView*> ModularCanvasNSView::accessibilityChildren() {
    if (!canvasState) return {};
    // The local shared copy keeps the state alive through the pass, even if something the pass
    // calls replaces canvasState.
    const std::shared_ptr<CanvasState> state = canvasState;
    syncAccessibilityElements(*state);
    std::vector<Proxy*> out;
    for (const UUID& id : state->nodeOrderRef())
        if (const auto it = accessibilityNodeViews.find(id); it != accessibilityNodeViews.end() && it->second)
            out.push_back(it->second.data());
    for (const auto& [key, proxy] : accessibilityControlViews)
        if (proxy) out.push_back(proxy.data());
    return out;
}

AccessibilityActionProxyView* ModularCanvasNSView::accessibilityElement(const std::string& identifier) {
    syncAccessibilityIfStale();
    // Node elements are stored by UUID and have to be searched for their identifier, while the
    // parts are stored under the identifier itself.
    for (const auto& [id, proxy] : accessibilityNodeViews)
        if (proxy && proxy->accessibilityIdentifier() == identifier) return proxy.data();
    const auto it = accessibilityControlViews.find(identifier);
    return it == accessibilityControlViews.end() ? nullptr : it->second.data();
}

std::vector<std::string> ModularCanvasNSView::accessibilityChildIdentifiers(const UUID& nodeID) {
    syncAccessibilityIfStale();
    const auto it = nodeChildIdentifiers_.find(nodeID);
    return it == nodeChildIdentifiers_.end() ? std::vector<std::string>{} : it->second;
}

AccessibilityActionProxyView* ModularCanvasNSView::makeProxy() {
    // One presenter is made on first need and shared by the proxies. It is given a function that
    // asks for the view's presenter, not a fixed one.
    if (!proxyMenus_)
        proxyMenus_ =
            std::make_unique<ui::ForwardingMenuPresenter>([this]() -> ui::MenuPresenter& { return menuPresenter(); });
    auto* proxy = new Proxy(this, *scheduler_, proxyMenus_.get());
    // The proxy has no extent until syncAccessibilityNode places it. A child added to a widget
    // that is already visible stays hidden in Qt until show() is called.
    proxy->setGeometry(0, 0, 0, 0);
    proxy->show();
    return proxy;
}

void ModularCanvasNSView::removeAccessibilityViews() {
    // The maps hold QPointers, which do not own their widgets, so these are deleted by hand. An
    // entry whose widget has already gone yields null, and deleting null does nothing.
    for (auto& [id, proxy] : accessibilityNodeViews) delete proxy.data();
    for (auto& [key, proxy] : accessibilityControlViews) delete proxy.data();
    accessibilityNodeViews.clear();
    accessibilityControlViews.clear();
    // The next query or change that runs a pass then builds the whole tree again, not just the
    // changed nodes.
    accessibilityStale_ = true;
}

// --- which children a node has ---------------------------------------------------------

std::vector<std::string> ModularCanvasNSView::accessibilityControlIdentifiers(const UUID& nodeID) const {
    // This list has to name each key that syncAccessibilityNode makes, because the passes delete
    // proxies whose key is missing here. It may name more: the power and help keys are listed for
    // a node without a layer, although no proxy is made for them then.
    if (!canvasState) return {};
    const auto node = canvasState->node(nodeID);
    if (!node) return {};
    const std::string id = nodeKey(nodeID);
    std::vector<std::string> out;
    const auto layerIt = nodeLayers.find(nodeID);
    const NodeCALayer* layer = layerIt == nodeLayers.end() ? nullptr : layerIt->second.get();
    if (layer && layer->controlHost()) {
        const auto& controls = layer->controlHost()->controls();
        for (const auto& control : controls)
            if (isExactlyActionButton(*control))
                if (const auto& text =
                        static_cast<const ActionButtonControl&>(*control).options().accessibilityIdentifierText)
                    out.push_back(*text);
        // Text identifiers are used as they stand and so have to be unique over the canvas by
        // themselves; the action identifiers below get the node's id appended.
        for (const auto& control : controls)
            for (const auto& item : control->accessibilityTextItems()) out.push_back(item.identifier);
        for (const auto& control : controls)
            for (const auto& item : control->accessibilityActionItems()) out.push_back(item.identifier + "-" + id);
    }
    out.push_back("power-" + id);
    out.push_back("help-" + id);
    if (isKind(*node, "MessageList")) {
        out.push_back("filter-" + id);
        out.push_back("clear-" + id);
    }
    if (isKind(*node, "ChordDetector")) {
        for (const char* prefix : {"chord-detector-chord-", "chord-detector-notes-", "chord-detector-pitch-classes-",
                                   "chord-detector-history-"})
            out.push_back(prefix + id);
    }
    // The answer follows the node's present items, so a node whose header menu becomes empty loses
    // its menu proxy on the next pass.
    if (const auto items = nodeHeaderMenuItems(*node); items && !items->empty()) out.push_back("menu-" + id);
    return out;
}

// --- the sync pass -------------------------------------------------------------------------

void ModularCanvasNSView::accessibilityDidChange(CanvasState& state, const std::set<UUID>* nodes) {
    // Hundreds of invisible widgets kept in step on every tick cost more than
    // the drawing: without a client nobody reads them.
    if (!accessibilityWanted()) {
        // The skipped work is not lost: the mark makes the next query, or the first change once a
        // client is there, run a full pass.
        accessibilityStale_ = true;
        return;
    }
    // A null set means that no particular nodes are named. A stale tree also takes the full pass,
    // since a partial one would leave changes missed on the other nodes in place.
    if (!nodes || accessibilityStale_) {
        syncAccessibilityElements(state);
        return;
    }
    for (const UUID& id : *nodes) {
        // A node that has left the state is passed over here; removing its proxies is the work of
        // the full pass.
        if (!state.node(id)) continue;
        // The node's children that it no longer has go first.
        const auto expected = accessibilityControlIdentifiers(id);
        const std::set<std::string> wanted(expected.begin(), expected.end());
        if (const auto listed = nodeChildIdentifiers_.find(id); listed != nodeChildIdentifiers_.end()) {
            for (const std::string& key : listed->second) {
                if (wanted.count(key)) continue;
                if (const auto it = accessibilityControlViews.find(key); it != accessibilityControlViews.end()) {
                    // Erasing the entry alone would leave the widget behind as a child of the
                    // canvas, because the QPointer does not own it.
                    delete it->second.data();
                    accessibilityControlViews.erase(it);
                }
            }
        }
        syncAccessibilityNode(state, id);
    }
    // Done once after the loop, as proxies made or moved above can change the focus order between
    // nodes as well as inside them.
    orderKeyboardStops(state);
}

void ModularCanvasNSView::refreshNodeAccessibility(const UUID& nodeID) {
    // Only re-reads the state of parts already listed; it makes, moves and removes no proxy. The
    // node's own element is not in the list, so its selection text is not refreshed here.
    const auto listed = nodeChildIdentifiers_.find(nodeID);
    if (listed == nodeChildIdentifiers_.end()) return;
    // Copies: a refresh runs providers, which must not find the list changing under them.
    const std::vector<std::string> keys = listed->second;
    for (const std::string& key : keys)
        if (const auto it = accessibilityControlViews.find(key); it != accessibilityControlViews.end() && it->second)
            it->second->refreshAccessibilityState();
}

void ModularCanvasNSView::syncAccessibilityIfStale() {
    // Without a canvas the mark stays set, so the pass still runs once there is one.
    if (!accessibilityStale_ || !canvasState) return;
    const std::shared_ptr<CanvasState> state = canvasState;
    syncAccessibilityElements(*state);
}

void ModularCanvasNSView::syncAccessibilityElements(CanvasState& state) {
    // Cleared before the work, so that a query made from inside the pass does not start a second
    // one.
    accessibilityStale_ = false;
    // A copy, so a change of the node order while providers run cannot upset the loops below.
    const std::vector<UUID> order = state.nodeOrderRef();
    const std::set<UUID> inOrder(order.begin(), order.end());
    for (auto it = accessibilityNodeViews.begin(); it != accessibilityNodeViews.end();) {
        // An entry stays only while its node exists and its widget lives. A dead entry of a living
        // node is dropped here and made anew by syncAccessibilityNode.
        if (inOrder.count(it->first) && it->second) {
            ++it;
            continue;
        }
        delete it->second.data();
        it = accessibilityNodeViews.erase(it);
    }
    std::set<std::string> expected;
    for (const UUID& id : order)
        for (auto& key : accessibilityControlIdentifiers(id)) expected.insert(std::move(key));
    for (auto it = accessibilityControlViews.begin(); it != accessibilityControlViews.end();) {
        // A proxy whose key is still expected is kept and filled again instead of being replaced,
        // so keyboard focus on it survives the pass.
        if (expected.count(it->first) && it->second) {
            ++it;
            continue;
        }
        delete it->second.data();
        it = accessibilityControlViews.erase(it);
    }

    for (const UUID& nodeID : order) syncAccessibilityNode(state, nodeID);
    // Drops the child lists of nodes that have left, so that accessibilityChildIdentifiers returns
    // an empty list for them.
    for (auto it = nodeChildIdentifiers_.begin(); it != nodeChildIdentifiers_.end();)
        it = inOrder.count(it->first) ? std::next(it) : nodeChildIdentifiers_.erase(it);
    orderKeyboardStops(state);
}

void ModularCanvasNSView::chainKeyboardStops() {
    if (canvasState) orderKeyboardStops(*canvasState);
}

void ModularCanvasNSView::orderKeyboardStops(const CanvasState& state) {
    // Proxies join the window's focus chain as they are made, so a node added
    // later would be reached after the widgets made since: chained anew here.
    QWidget* previous = this;
    // Adds one widget to the chain. previous moves on only for widgets that take focus, so static
    // texts are stepped over and never become the anchor of the next link.
    const auto after = [&previous](QWidget* stop) {
        if (!stop || stop->focusPolicy() == Qt::NoFocus) return;
        // The chain is changed only where the next link is wrong, so a pass over an unchanged
        // canvas leaves it alone.
        if (previous->nextInFocusChain() != stop) QWidget::setTabOrder(previous, stop);
        previous = stop;
    };
    for (const UUID& nodeID : state.nodeOrderRef()) {
        const auto element = accessibilityNodeViews.find(nodeID);
        if (element == accessibilityNodeViews.end()) continue;
        // The node's element comes before its parts, so Tab reaches the node first and then goes
        // through what it contains.
        after(element->second.data());
        std::vector<Proxy*> stops;
        if (const auto listed = nodeChildIdentifiers_.find(nodeID); listed != nodeChildIdentifiers_.end())
            for (const std::string& key : listed->second)
                if (const auto it = accessibilityControlViews.find(key);
                    it != accessibilityControlViews.end() && it->second)
                    stops.push_back(it->second.data());
        // Reading order: the header's buttons, then the rows, each left to right.
        std::stable_sort(stops.begin(), stops.end(), [](const Proxy* a, const Proxy* b) {
            const QRect fa = a->geometry();
            const QRect fb = b->geometry();
            // Two frames count as one row when their centres are no further apart than half the
            // smaller height. With heights of 20 and 30 that limit is 10: centres 8 apart are
            // ordered by x, centres 12 apart from top to bottom.
            if (std::abs(fa.center().y() - fb.center().y()) > std::min(fa.height(), fb.height()) / 2)
                return fa.center().y() < fb.center().y();
            return fa.x() < fb.x();
        });
        for (Proxy* stop : stops) after(stop);
    }
}

void ModularCanvasNSView::syncAccessibilityNode(CanvasState& state, const UUID& nodeID) {
    // The handlers below capture this weak handle and the node's id, not the view or the node,
    // because they may run after either has gone. Each looks both up again and does nothing, or
    // gives a fallback, when one is missing.
    const WeakView weak = self_;
    const auto node = state.node(nodeID);
    if (!node) return;
    const std::string id = nodeKey(nodeID);
    const ui::Rect rect = canvasinput::nodeRect(*node);
    const ui::Point origin = rect.origin;
    // Frames are worked out in canvas points and placed where the canvas
    // draws them, pan and zoom applied, so their screen extents are true.
    const double zoom = state.zoom();
    // The origin goes through pan and zoom, while the size is only scaled: at zoom 0.5 a frame of
    // 200 by 100 becomes 100 by 50.
    const auto inView = [&state, zoom](ui::Rect canvasFrame) {
        const CanvasPoint at = state.canvasToView({canvasFrame.minX(), canvasFrame.minY()});
        return ui::Rect{{at.x, at.y}, {canvasFrame.size.width * zoom, canvasFrame.size.height * zoom}};
    };

    // A new node's entry starts as a null QPointer, and one whose widget was destroyed reads the
    // same; both get a new proxy, and a living one is kept.
    QPointer<Proxy>& element = accessibilityNodeViews[nodeID];
    if (!element) element = makeProxy();
    // Everything is emptied, then set again, and only then refreshed, because the refresh
    // publishes whatever the providers give at that moment.
    clearProviders(*element);
    element->semanticRole = Role::group;
    element->setGeometry(qgeometry(inView(rect)));
    element->setAccessibilityIdentifier("canvas-node-" + id);
    element->setAccessibilityLabel(node->name());
    // Asks the live selection on each refresh, so the text follows a selection made after this
    // pass. A view or canvas that has gone reads as unselected.
    element->textProvider = [weak, nodeID] {
        auto* view = viewOf(weak);
        if (!view || !view->canvasState) return std::string("unselected");
        return std::string(view->canvasState->selectedNodeIDs().count(nodeID) ? "selected" : "unselected");
    };
    element->pressHandler = [weak, nodeID] {
        auto* view = viewOf(weak);
        if (!view || !view->canvasState) return;
        // The press replaces the whole node selection and does not add to it. Both connection
        // selections are cleared too, which leaves this node as the only thing selected.
        view->canvasState->setSelectedNodeIDs({nodeID});
        view->canvasState->setSelectedConnectionID(std::nullopt);
        view->canvasState->setSelectedValueConnectionID(std::nullopt);
    };
    element->menuProvider = [weak, nodeID]() -> std::shared_ptr<ui::Menu> {
        auto* view = viewOf(weak);
        if (!view || !view->canvasState) return nullptr;
        auto menu = std::make_shared<ui::Menu>();
        for (auto& item : view->nodeContextMenuItems(nodeID)) menu->add(std::move(item));
        view->activeContextMenu = menu;
        return menu;
    };
    element->refreshAccessibilityState();

    std::vector<Proxy*> children;
    const auto layerIt = nodeLayers.find(nodeID);
    NodeCALayer* layer = layerIt == nodeLayers.end() ? nullptr : layerIt->second.get();
    // `frame` is in view coordinates.
    const auto child = [&](const std::string& key, Role role, ui::Rect frame) -> Proxy& {
        QPointer<Proxy>& proxy = accessibilityControlViews[key];
        if (!proxy) proxy = makeProxy();
        clearProviders(*proxy);
        proxy->semanticRole = role;
        proxy->setGeometry(qgeometry(frame));
        proxy->setAccessibilityIdentifier(key);
        // The node's own element covers the whole node. Raising each part puts it above that
        // element, and above the parts before it where they overlap.
        proxy->raise();
        // The order of the calls is kept here and becomes the node's child list at the end.
        children.push_back(proxy.data());
        return *proxy;
    };

    if (layer && layer->controlHost()) {
        const NodeControlHost& host = *layer->controlHost();
        const ui::Point container = host.containerLayer()->frame().origin;
        const auto& controls = host.controls();
        // 1. Action buttons.
        for (const auto& control : controls) {
            if (!isExactlyActionButton(*control)) continue;
            const auto button = std::static_pointer_cast<ActionButtonControl>(control);
            const auto& text = button->options().accessibilityIdentifierText;
            // A button without an identifier gets no proxy, the same rule by which
            // accessibilityControlIdentifiers leaves it out.
            if (!text) continue;
            const ui::Rect f = control->layer()->frame();
            // Frames are nested, so the offsets add up before the zoom is applied: a node at {100,
            // 50}, a container at {0, 30} and a button at {8, 4} give {108, 84} in canvas points.
            Proxy& proxy = child(*text, Role::button, inView({plus(plus(origin, container), f.origin), f.size}));
            proxy.setAccessibilityLabel(button->options().accessibilityLabelText);
            std::weak_ptr<ActionButtonControl> weakButton = button;
            // Held weakly, so a proxy that outlives its button neither keeps it alive nor acts on
            // it.
            proxy.pressHandler = [weakButton] {
                const auto b = weakButton.lock();
                // Asked at the time of the press, as the button may have been disabled since this
                // pass.
                if (!b || !b->isEnabled()) return;
                b->flashPress();
                // The action is copied before it runs, so it stays whole even if it changes the
                // button's options.
                if (const auto action = b->options().action) action();
            };
            proxy.menuProvider = [weakButton]() -> std::shared_ptr<ui::Menu> {
                const auto b = weakButton.lock();
                return b ? b->midiLearnMenu() : nullptr;
            };
            proxy.refreshAccessibilityState();
        }
        // 2. Texts, read afresh from the control (the one of this pass when it is gone).
        for (const auto& control : controls) {
            const ui::Point at = plus(plus(origin, container), control->layer()->frame().origin);
            std::weak_ptr<NodeControl> weakControl = control;
            for (const auto& item : control->accessibilityTextItems()) {
                Proxy& proxy =
                    child(item.identifier, Role::staticText, inView({plus(at, item.frame.origin), item.frame.size}));
                proxy.textProvider = [weakControl, identifier = item.identifier, atPass = item.value] {
                    // The item is found by its identifier and not by its position, since the
                    // control may list other items by now. An item that is no longer listed also
                    // falls back to the text of this pass.
                    if (const auto c = weakControl.lock())
                        for (const auto& now : c->accessibilityTextItems())
                            if (now.identifier == identifier) return now.value;
                    return atPass;
                };
                proxy.refreshAccessibilityState();
            }
        }
        // 3. Actions, holding the control weakly.
        for (const auto& control : controls) {
            const ui::Point at = plus(plus(origin, container), control->layer()->frame().origin);
            std::weak_ptr<NodeControl> weakControl = control;
            for (const auto& item : control->accessibilityActionItems()) {
                // A starts-with test: rfind from position 0 can match only at the very beginning,
                // so "toggle-a" passes and "a-toggle-" does not.
                const bool toggle = item.identifier.rfind("toggle-", 0) == 0;
                // Adjustable is tested first, so an adjustable item is a spin box even when its
                // identifier starts with "toggle-".
                const Role role = item.adjustable ? Role::spinBox : toggle ? Role::checkbox : Role::button;
                Proxy& proxy =
                    child(item.identifier + "-" + id, role, inView({plus(at, item.frame.origin), item.frame.size}));
                proxy.setAccessibilityLabel(item.label);
                const std::string identifier = item.identifier;
                const ui::Point itemOrigin = item.frame.origin;
                // What an action changed shows in the node's other elements too (a stepper's value text).
                const auto refreshNode = [weak, nodeID] {
                    if (auto* view = viewOf(weak)) view->refreshNodeAccessibility(nodeID);
                };
                proxy.pressHandler = [weakControl, identifier, refreshNode] {
                    // The control is given its own identifier, without the node's id that the
                    // proxy's key carries.
                    if (const auto c = weakControl.lock()) (void)c->performAccessibilityAction(identifier);
                    // The proxy runs a copy of its handler, so these captures are still there even
                    // if the action led to this proxy being reconfigured or removed.
                    refreshNode();
                };
                // A point on the proxy is a zoomed one: back to the control's points.
                proxy.pointPressHandler = [weakControl, identifier, itemOrigin, zoom, refreshNode](ui::Point p) {
                    // At zoom 2 a press at {30, 10} on the proxy is {15, 5} within the item; for
                    // an item at {40, 8} the control gets {55, 13}. The zoom is the one this pass
                    // sized the proxy with, so the two agree even if the canvas has been zoomed
                    // since.
                    if (const auto c = weakControl.lock())
                        (void)c->performAccessibilityActionAt(identifier, plus(itemOrigin, {p.x / zoom, p.y / zoom}));
                    refreshNode();
                };
                // Adds the number, the steps and the editor to the press handlers above. It has to
                // come after child(), which empties all of these fields, and before the refresh,
                // which publishes them.
                if (item.adjustable) adjustableProviders(proxy, weakControl, identifier, refreshNode);
                proxy.menuProvider = [weakControl, identifier]() -> std::shared_ptr<ui::Menu> {
                    const auto c = weakControl.lock();
                    return c ? c->accessibilityMenu(identifier) : nullptr;
                };
                proxy.refreshAccessibilityState();
            }
        }
    }
    if (layer) {
        // 4. The chord detector's texts, from its hosted view (placed in view coordinates).
        if (isKind(*node, "ChordDetector")) {
            // The hosted view may not exist yet or may have no widget. The node then gets no text
            // proxies in this pass, although their keys are already listed as expected.
            if (const auto it = chordDetectorViews.find(nodeID);
                it != chordDetectorViews.end() && it->second && it->second->widget()) {
                SpecialNodeSubview* subview = it->second.get();
                const QPoint at = subview->widget()->pos();
                for (const auto& item : subview->accessibilityTextItems(nodeID)) {
                    // The widget's pos() is already in view coordinates, so inView is left out; it
                    // would apply pan and zoom a second time.
                    Proxy& proxy = child(item.identifier, Role::staticText,
                                         {plus({double(at.x()), double(at.y())}, item.frame.origin), item.frame.size});
                    const std::string identifier = item.identifier;
                    const std::string atPass = item.value;
                    // Each missing link, from the view down to the live text itself, falls back to
                    // the text of this pass, so the proxy keeps a value while the hosted view is
                    // being replaced.
                    proxy.textProvider = [weak, nodeID, identifier, atPass] {
                        auto* view = viewOf(weak);
                        if (!view || !view->canvasState) return atPass;
                        const auto n = view->canvasState->node(nodeID);
                        const auto sub = view->chordDetectorViews.find(nodeID);
                        if (!n || sub == view->chordDetectorViews.end() || !sub->second) return atPass;
                        return sub->second->liveText(*n, identifier).value_or(atPass);
                    };
                    proxy.refreshAccessibilityState();
                }
            }
        }
        // 5. The header buttons.
        const auto buttonFrame = [&](Button b) {
            // Header frames are relative to the node, so only its origin is added and not that of
            // the control container.
            const ui::Rect f = layer->headerButtonFrame(b);
            return inView({plus(origin, f.origin), f.size});
        };
        Proxy& power = child("power-" + id, Role::checkbox, buttonFrame(Button::power));
        power.setAccessibilityLabel("Power");
        power.stateProvider = [weak, nodeID] {
            auto* view = viewOf(weak);
            const auto n = view && view->canvasState ? view->canvasState->node(nodeID) : nullptr;
            // With the view or the node gone the state reads as on.
            return n ? n->isEnabled() : true;
        };
        power.pressHandler = [weak, nodeID] {
            auto* view = viewOf(weak);
            const auto n = view && view->canvasState ? view->canvasState->node(nodeID) : nullptr;
            // Turns over the live state and not that of the pass, so two presses in a row bring
            // the node back to where it was.
            if (n) view->canvasState->setNodeEnabled(nodeID, !n->isEnabled(), true);
        };
        power.menuProvider = [weak, nodeID]() -> std::shared_ptr<ui::Menu> {
            auto* view = viewOf(weak);
            return view ? view->powerButtonLearnMenu(nodeID) : nullptr;
        };
        power.refreshAccessibilityState();

        Proxy& help = child("help-" + id, Role::button, buttonFrame(Button::help));
        help.setAccessibilityLabel("Help");
        help.pressHandler = [weak, nodeID] {
            if (auto* view = viewOf(weak)) view->toggleHelpPopover(nodeID);
        };
        help.refreshAccessibilityState();

        if (isKind(*node, "MessageList")) {
            Proxy& filter = child("filter-" + id, Role::button, buttonFrame(Button::filter));
            filter.setAccessibilityLabel("Filter");
            filter.pressHandler = [weak, nodeID] {
                if (auto* view = viewOf(weak)) view->showMessageListFilterPopover(nodeID);
            };
            filter.menuProvider = [weak, nodeID]() -> std::shared_ptr<ui::Menu> {
                auto* view = viewOf(weak);
                if (!view) return nullptr;
                // The layer is looked up again when the menu is asked for; the layer pointer of
                // this pass could have gone by then.
                const auto l = view->nodeLayers.find(nodeID);
                MessageListControl* list = l == view->nodeLayers.end() || !l->second ? nullptr : listOf(*l->second);
                if (!list) return nullptr;
                auto menu = list->makeFilterMenu();
                view->activeContextMenu = menu;
                return menu;
            };
            filter.refreshAccessibilityState();

            Proxy& clear = child("clear-" + id, Role::button, buttonFrame(Button::clear));
            clear.setAccessibilityLabel("Clear");
            clear.pressHandler = [weak, nodeID] {
                auto* view = viewOf(weak);
                if (!view || !view->canvasState) return;
                // The canvas's captured messages are cleared first, then the list control's own.
                // The second step is skipped without a layer or list, and the first still counts.
                view->canvasState->clearCapturedMessages(nodeID);
                const auto l = view->nodeLayers.find(nodeID);
                if (l != view->nodeLayers.end() && l->second)
                    if (MessageListControl* list = listOf(*l->second)) list->clearMessages();
            };
            clear.refreshAccessibilityState();
        }

        // The same test as in accessibilityControlIdentifiers. If the two differed, each full pass
        // would delete this proxy and make it again.
        if (const auto items = nodeHeaderMenuItems(*node); items && !items->empty()) {
            Proxy& menu = child("menu-" + id, Role::button, buttonFrame(Button::menu));
            menu.setAccessibilityLabel("Menu");
            menu.pressHandler = [weak, nodeID] {
                auto* view = viewOf(weak);
                if (!view || !view->canvasState) return;
                const auto n = view->canvasState->node(nodeID);
                const auto l = view->nodeLayers.find(nodeID);
                if (!n || l == view->nodeLayers.end() || !l->second) return;
                // Built before the position is worked out, so a node that has no header menu by
                // now ends here and shows nothing.
                auto built = view->nodeHeaderMenu(nodeID);
                if (!built) return;
                const ui::Rect r = canvasinput::nodeRect(*n);
                const ui::Rect f = l->second->headerButtonFrame(Button::menu);
                // The menu opens at the button's lower left corner. For a node at {100, 50} and a
                // button at {170, 4} with a height of 16 that is {270, 70} in canvas points,
                // turned into view coordinates in one step.
                const CanvasPoint at = view->canvasState->canvasToView({r.minX() + f.minX(), r.minY() + f.maxY()});
                view->popUpContextMenuLater(std::move(built), {at.x, at.y});
            };
            menu.menuProvider = [weak, nodeID]() -> std::shared_ptr<ui::Menu> {
                auto* view = viewOf(weak);
                return view ? view->nodeHeaderMenu(nodeID) : nullptr;
            };
            menu.refreshAccessibilityState();
        }
    }
    // The node element's children, in this order (none without a layer).
    auto& listed = nodeChildIdentifiers_[nodeID];
    // Rebuilt from the proxies of this pass. The next partial pass compares this list with the
    // wanted keys to find what to delete, and orderKeyboardStops takes the stops from it.
    listed.clear();
    for (Proxy* c : children) listed.push_back(c->accessibilityIdentifier());
    // Comes after the roles are set: whether a proxy takes the mouse depends on its role, and the
    // call in its constructor saw only the default one.
    for (Proxy* c : children) c->updateMouseTransparency();
    element->updateMouseTransparency();
}

// --- popovers of the header --------------------------------------------------------------

bool ModularCanvasNSView::isHelpPopoverShown() const {
    return helpPopover_ && helpPopover_->isShown();
}

void ModularCanvasNSView::toggleHelpPopover(const UUID& nodeID) {
    if (!canvasState) return;
    const auto node = canvasState->node(nodeID);
    const auto layerIt = nodeLayers.find(nodeID);
    if (!node || layerIt == nodeLayers.end() || !layerIt->second) return;
    // A second press on the same node closes the popover. A press on another node goes on below,
    // where the popover is closed and opened again at the new button.
    if (isHelpPopoverShown() && helpPopoverNodeID == nodeID) {
        // The popover reads this flag through the function it was made with, so the flag changes
        // first and sync() then makes the popover follow it.
        helpPopoverPresented_ = false;
        helpPopover_->sync();
        helpPopoverNodeID.reset();
        return;
    }
    if (!helpPopover_) {
        // Reused for every node; the card is made anew for each showing.
        helpPopover_ = std::make_unique<ui::Popover>(
            this, [this] { return helpPopoverPresented_; }, [this](bool shown) { helpPopoverPresented_ = shown; },
            [this] { return std::make_unique<ToolHelpPopoverController>(helpPopoverToolType_); }, ui::Edge::trailing);
    }
    // Set before the popover is shown, because the function that makes the card reads the tool
    // type from this member.
    helpPopoverToolType_ = node->toolType();
    helpPopoverNodeID = nodeID;
    const ui::Rect f = layerIt->second->headerButtonFrame(Button::help);
    const ui::Rect r = canvasinput::nodeRect(*node);
    const CanvasPoint at = canvasState->canvasToView({r.minX() + f.minX(), r.minY() + f.minY()});
    const double z = canvasState->zoom();
    // Still open for another node: closing it first makes the popover build a new card, so the old
    // node's help does not stay up.
    if (isHelpPopoverShown()) {
        helpPopoverPresented_ = false;
        helpPopover_->sync();
    }
    // The button's corner goes through pan and zoom and its size is scaled alike, so the popover
    // is attached to the button as drawn.
    helpPopover_->setAttachmentRect(qgeometry({{at.x, at.y}, {f.size.width * z, f.size.height * z}}));
    helpPopoverPresented_ = true;
    helpPopover_->sync();
    // Closes by the same flag as the toggle but keeps helpPopoverNodeID. The toggle also asks
    // whether the popover is shown, so the kept id does not make the next press count as a close.
    helpPopoverCloser = [this] {
        if (!helpPopover_) return;
        helpPopoverPresented_ = false;
        helpPopover_->sync();
    };
}

void ModularCanvasNSView::showMessageListFilterPopover(const UUID& nodeID) {
    if (!canvasState) return;
    const auto node = canvasState->node(nodeID);
    const auto layerIt = nodeLayers.find(nodeID);
    if (!node || layerIt == nodeLayers.end() || !layerIt->second) return;
    MessageListControl* list = listOf(*layerIt->second);
    // Nodes without a message list end here, so a call for any other kind of node does nothing.
    if (!list) return;
    const ui::Rect f = layerIt->second->headerButtonFrame(Button::filter);
    const ui::Rect r = canvasinput::nodeRect(*node);
    const CanvasPoint at = canvasState->canvasToView({r.minX() + f.minX(), r.minY() + f.minY()});
    const double z = canvasState->zoom();
    // The rectangle is in this view's coordinates with the zoom in its size, hence the view is
    // passed along. No state of this popover is kept here; the toggling is left to the list
    // control.
    list->toggleFilterPopover({{at.x, at.y}, {f.size.width * z, f.size.height * z}}, this);
}

}  // namespace qv
