/*
 * Builds the channel router's inline rows and turns clicks on them into edits of the route list.
 * makeChannelRouterControls reads the configuration and the node's draft, then gives the rows
 * closures carrying the processor, the engine and the node id. A menu pick runs through showMenu
 * into the add row's two fields and on to the draft store. The add button sends those fields to
 * postChannelRouteAdd, and a remove button calls postChannelRouteRemove. Neither edit touches the
 * rows themselves: a changed list shows once the panel is built again, and the draft store hands
 * the pick to the new add row.
 */
#include "Quorvane/controls/messages/ChannelRouteEditor.h"

#include <algorithm>
#include <vector>

#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/Menu.h"

namespace qv {

// MARK: - Drafts

ChannelRouteDraftStore& ChannelRouteDraftStore::shared() {
    // A function-local static is constructed on first use, and the language makes that first call
    // thread-safe.
    static ChannelRouteDraftStore store;
    return store;
}

// Answers a copy, so the caller holds nothing that points into the map once the lock is released.
std::optional<ChannelRouteDraft> ChannelRouteDraftStore::draft(const UUID& nodeID) const {
    std::lock_guard guard(lock_);
    const auto it = drafts_.find(nodeID);
    if (it == drafts_.end()) return std::nullopt;
    return it->second;
}

// Takes no lock of its own: draft() locks, and locking a std::mutex twice on one thread is
// undefined.
ChannelRouteDraft ChannelRouteDraftStore::draftOrDefault(const UUID& nodeID) const {
    return draft(nodeID).value_or(ChannelRouteDraft{});
}

void ChannelRouteDraftStore::setDraft(const UUID& nodeID, ChannelRouteDraft draft) {
    std::lock_guard guard(lock_);
    // Inserts or overwrites. Nothing in the class erases an entry.
    drafts_[nodeID] = std::move(draft);
}

// MARK: - Texts and order

namespace channelrouteeditor {

// Indices count from 0 and labels from 1: index 0 reads "Ch 1", index 15 reads "Ch 16".
std::string channelText(int index) {
    return "Ch " + std::to_string(index + 1);
}

// Null stands for Block throughout this code. The pointer points into d, so d must outlive it.
const ChannelRouteDestination::Channel* destinationChannel(const ChannelRouteDestination& d) {
    return std::get_if<ChannelRouteDestination::Channel>(&d.value);
}

}  // namespace channelrouteeditor

using channelrouteeditor::channelText;
using channelrouteeditor::destinationChannel;

std::string channelRouteDestinationText(const ChannelRouteDestination& destination) {
    const auto* channel = destinationChannel(destination);
    return channel ? channelText(channel->index) : "Block";
}

std::string channelRouteText(const ChannelRoute& route) {
    return channelText(route.from) + kRouteArrowSeparator + channelRouteDestinationText(route.destination);
}

// A strict weak order, as std::stable_sort requires. With equal sources, Ch 3 against Block gives
// ca set and cb null, so true; Block against Block gives false both ways.
bool channelRouteShowsBefore(const ChannelRoute& a, const ChannelRoute& b) {
    if (a.from != b.from) return a.from < b.from;
    const auto* ca = destinationChannel(a.destination);
    const auto* cb = destinationChannel(b.destination);
    if (ca && cb) return ca->index < cb->index;
    return ca && !cb;  // a channel before a block
}

// MARK: - Rows

std::shared_ptr<ChannelRouteRemapControl> ChannelRouteRemapControl::make(const ChannelRoute& route,
                                                                         std::function<void()> onRemove) {
    return std::make_shared<ChannelRouteRemapControl>(route, std::move(onRemove));
}

// The base is constructed before route_, so its text is made from the parameter and not from the
// member.
ChannelRouteRemapControl::ChannelRouteRemapControl(const ChannelRoute& route, std::function<void()> onRemove)
    : RouteRemapRow(channelRouteText(route), std::move(onRemove)), route_(route) {}

std::shared_ptr<ChannelRouteHintControl> ChannelRouteHintControl::make(std::string text) {
    return std::make_shared<ChannelRouteHintControl>(std::move(text));
}

ChannelRouteHintControl::ChannelRouteHintControl(std::string text)
    : RouteHintRow(std::move(text), "channel-router-empty-state") {}

std::shared_ptr<ChannelRouteAddControl> ChannelRouteAddControl::make(std::uint8_t fromChannel,
                                                                     ChannelRouteDestination toDestination,
                                                                     DraftChanged onDraftChanged, Add onAdd) {
    return std::make_shared<ChannelRouteAddControl>(fromChannel, std::move(toDestination), std::move(onDraftChanged),
                                                    std::move(onAdd));
}

ChannelRouteAddControl::ChannelRouteAddControl(std::uint8_t fromChannel, ChannelRouteDestination toDestination,
                                               DraftChanged onDraftChanged, Add onAdd)
    : fromChannel_(fromChannel),
      toDestination_(std::move(toDestination)),
      onDraftChanged_(std::move(onDraftChanged)),
      onAdd_(std::move(onAdd)) {
    // Runs in the body because the labels are read from members that must be initialised first.
    refreshLabels();
}

void ChannelRouteAddControl::refreshLabels() {
    fromTextLayer()->setString(channelText(fromChannel_));
    toTextLayer()->setString(channelRouteDestinationText(toDestination_));
}

namespace channelrouteeditor {

// The handler only records the tag; showMenu's callback does the work afterwards. Handler and
// caller share ownership of picked, so the slot lives as long as either does.
void addPickItem(ui::Menu& menu, std::string title, int tag, bool checked,
                 const std::shared_ptr<std::optional<int>>& picked) {
    ui::MenuItem item;
    item.id = std::to_string(tag);
    item.title = std::move(title);
    item.checked = checked;
    item.handler = [picked, tag] { *picked = tag; };
    menu.add(std::move(item));
}

}  // namespace channelrouteeditor

std::shared_ptr<ui::Menu> ChannelRouteAddControl::makeFromMenu(
    const std::shared_ptr<std::optional<int>>& picked) const {
    auto menu = std::make_shared<ui::Menu>();
    // The tag is the channel index itself, so the source can be compared with it directly.
    for (int tag = 0; tag < 16; ++tag)
        channelrouteeditor::addPickItem(*menu, channelText(tag), tag, tag == fromChannel_, picked);
    return menu;
}

std::shared_ptr<ui::Menu> ChannelRouteAddControl::makeToMenu(const std::shared_ptr<std::optional<int>>& picked) const {
    auto menu = std::make_shared<ui::Menu>();
    const auto* channel = destinationChannel(toDestination_);
    for (int tag = 0; tag < 16; ++tag)
        channelrouteeditor::addPickItem(*menu, channelText(tag), tag, channel && channel->index == tag, picked);
    menu->addSeparator();
    // -1 lies outside the channel tags 0 to 15, and showMenu recognises Block by its sign.
    channelrouteeditor::addPickItem(*menu, "Block", -1, !channel, picked);
    return menu;
}

// Both menus report through one int slot, so the field decides how the tag is read.
void ChannelRouteAddControl::showMenu(Field field) {
    auto picked = std::make_shared<std::optional<int>>();
    const auto menu = field == Field::from ? makeFromMenu(picked) : makeToMenu(picked);
    popUpMenu(field, menu, picked, [this, field](int tag) {
        if (field == Field::from) {
            // A source is always a channel, so a tag outside 0 to 15 is pulled into range before
            // it is narrowed to eight bits.
            fromChannel_ = static_cast<std::uint8_t>(std::clamp(tag, 0, 15));
        } else if (tag < 0) {
            toDestination_ = ChannelRouteDestination{ChannelRouteDestination::Block{}};
        } else {
            // Negative tags were taken by the branch above, so only the upper bound is left to
            // enforce.
            toDestination_ =
                ChannelRouteDestination{ChannelRouteDestination::Channel{static_cast<std::uint8_t>(std::min(tag, 15))}};
        }
        refreshLabels();
        draftChanged();
    });
}

// The draft is reported even when nothing was posted, so pressing Add also stores a default pair
// that was never picked from a menu.
void ChannelRouteAddControl::add() {
    if (onAdd_) {
        auto onAdd = onAdd_;  // the edit may rebuild the rows
        std::tie(fromChannel_, toDestination_) = onAdd(fromChannel_, toDestination_);
    }
    refreshLabels();
    draftChanged();
}

void ChannelRouteAddControl::draftChanged() {
    // The callback may be empty; such a row keeps its pick only in its own fields.
    if (onDraftChanged_) onDraftChanged_(fromChannel_, toDestination_);
}

// MARK: - Edits

std::pair<std::uint8_t, ChannelRouteDestination> postChannelRouteAdd(
    const std::shared_ptr<ChannelRouterProcessor>& processor, const std::shared_ptr<EngineThread>& engine,
    const UUID& nodeID, std::uint8_t from, const ChannelRouteDestination& to, bool* posted) {
    // Stays false for a self-route, so the caller's flag is written on both paths.
    bool didPost = false;
    const auto* channel = destinationChannel(to);
    // A channel is not routed to itself; a block is no self-route.
    if (!(channel && channel->index == from)) {
        didPost = postConfigEdit(
            processor, engine, nodeID,
            [route = ChannelRoute{from, to}](ChannelRouterProcessorConfig& c) {
                auto routes = c.routes();
                // The duplicate check runs inside the edit, against the configuration being edited
                // and not the list the panel was built from.
                if (std::find(routes.begin(), routes.end(), route) == routes.end()) routes.push_back(route);
                c = ChannelRouterProcessorConfig(std::move(routes));
            },
            true);
    }
    if (posted) *posted = didPost;
    return {from, to};
}

bool postChannelRouteRemove(const std::shared_ptr<ChannelRouterProcessor>& processor,
                            const std::shared_ptr<EngineThread>& engine, const UUID& nodeID,
                            const ChannelRoute& route) {
    return postConfigEdit(
        processor, engine, nodeID,
        [route](ChannelRouterProcessorConfig& c) {
            auto routes = c.routes();
            // Compares whole routes, so Ch 1 to Block stays when Ch 1 to Ch 2 is removed. Without
            // a match the list is posted as it was.
            std::erase(routes, route);
            c = ChannelRouterProcessorConfig(std::move(routes));
        },
        true);
}

// MARK: - Panel

NodeControlList makeChannelRouterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine) {
    const auto context = panels::contextFor<ChannelRouterProcessor>(processor, nodeID, engine);
    // Without a context, as for a null processor or one of another kind, the node gets no rows.
    if (!context) return {};
    const auto ctx = *context;
    // auto makes a copy, so sorting for display leaves the configuration's own order alone.
    auto shown = ctx.processor->configuration().routes();
    std::stable_sort(shown.begin(), shown.end(), channelRouteShowsBefore);

    NodeControlList rows;
    rows.push_back(SeparatorControl::make("Active Routes"));
    for (const auto& route : shown) {
        // The closure keeps the route by value and not its row number, since a place in the sorted
        // copy need not be its place in the stored list.
        rows.push_back(ChannelRouteRemapControl::make(
            route, [ctx, route] { postChannelRouteRemove(ctx.processor, ctx.engine, ctx.nodeID, route); }));
    }
    if (shown.empty()) rows.push_back(ChannelRouteHintControl::make("Create a route below, then press Add."));
    rows.push_back(ChannelRouteDividerControl::make());
    rows.push_back(SeparatorControl::make("Create Route"));
    const auto draft = ChannelRouteDraftStore::shared().draftOrDefault(nodeID);
    // The draft closure needs only the node id, while the add closure needs the whole context to
    // post. This row goes last, where the tests look for it.
    rows.push_back(ChannelRouteAddControl::make(
        draft.from, draft.to,
        [nodeID](std::uint8_t from, ChannelRouteDestination to) {
            ChannelRouteDraftStore::shared().setDraft(nodeID, {from, std::move(to)});
        },
        [ctx](std::uint8_t from, ChannelRouteDestination to) {
            return postChannelRouteAdd(ctx.processor, ctx.engine, ctx.nodeID, from, to);
        }));
    return rows;
}

}  // namespace qv
