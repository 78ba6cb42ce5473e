// The channel router's panel: "Active Routes", one row per route (sorted for
// showing; the configuration keeps its own order) or a hint when there is
// none, a divider, "Create Route" and an add row with a source and a
// destination field. Adds and removes replace the route list and ask the
// engine to rebuild; the canvas then builds the panel again, and the add
// row's last pick (its draft) survives that through a per-node store that
// lives as long as the application and is never saved. Main thread only,
// but for the draft store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "Quorvane/controls/messages/NodeControlBuilders_CC.h"
#include "Quorvane/controls/RouteEditorRows.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

namespace qv {

struct ChannelRouteDraft {
    std::uint8_t from = 0;
    ChannelRouteDestination to{ChannelRouteDestination::Channel{1}};
    bool operator==(const ChannelRouteDraft&) const = default;
};

// The add row's last pick per node. Its lock is held for one lookup or
// assignment.
class ChannelRouteDraftStore final {
public:
    static ChannelRouteDraftStore& shared();

    std::optional<ChannelRouteDraft> draft(const UUID& nodeID) const;
    // The node's draft, or Ch 1 → Ch 2.
    ChannelRouteDraft draftOrDefault(const UUID& nodeID) const;
    void setDraft(const UUID& nodeID, ChannelRouteDraft draft);

private:
    mutable std::mutex lock_;
    std::unordered_map<UUID, ChannelRouteDraft> drafts_;
};

// "Ch 3", "Block"; a route reads "Ch 1 → Ch 2".
std::string channelRouteDestinationText(const ChannelRouteDestination& destination);
std::string channelRouteText(const ChannelRoute& route);
// The rows' order: by source, then channel destinations by index, block last.
bool channelRouteShowsBefore(const ChannelRoute& a, const ChannelRoute& b);

class ChannelRouteRemapControl final : public RouteRemapRow {
public:
    static std::shared_ptr<ChannelRouteRemapControl> make(const ChannelRoute& route, std::function<void()> onRemove);
    ChannelRouteRemapControl(const ChannelRoute& route, std::function<void()> onRemove);
    const ChannelRoute& route() const { return route_; }

private:
    ChannelRoute route_;
};

class ChannelRouteDividerControl final : public RouteDividerRow {
public:
    static std::shared_ptr<ChannelRouteDividerControl> make() { return std::make_shared<ChannelRouteDividerControl>(); }
};

// Exposed to accessibility as "channel-router-empty-state".
class ChannelRouteHintControl final : public RouteHintRow {
public:
    static std::shared_ptr<ChannelRouteHintControl> make(std::string text);
    explicit ChannelRouteHintControl(std::string text);
};

class ChannelRouteAddControl final : public RouteAddRow {
public:
    using DraftChanged = std::function<void(std::uint8_t, ChannelRouteDestination)>;
    // The add; its answer becomes the new pick.
    using Add = std::function<std::pair<std::uint8_t, ChannelRouteDestination>(std::uint8_t, ChannelRouteDestination)>;

    static std::shared_ptr<ChannelRouteAddControl> make(std::uint8_t fromChannel, ChannelRouteDestination toDestination,
                                                        DraftChanged onDraftChanged, Add onAdd);
    ChannelRouteAddControl(std::uint8_t fromChannel, ChannelRouteDestination toDestination, DraftChanged onDraftChanged,
                           Add onAdd);

    std::uint8_t fromChannel() const { return fromChannel_; }
    const ChannelRouteDestination& toDestination() const { return toDestination_; }
    void refreshLabels();
    // "Ch 1" ... "Ch 16" (from), plus a separator and "Block" (to), the current pick checked.
    std::shared_ptr<ui::Menu> makeFromMenu(const std::shared_ptr<std::optional<int>>& picked) const;
    std::shared_ptr<ui::Menu> makeToMenu(const std::shared_ptr<std::optional<int>>& picked) const;

private:
    void showMenu(Field field) override;
    void add() override;
    void draftChanged();

    std::uint8_t fromChannel_;
    ChannelRouteDestination toDestination_;
    DraftChanged onDraftChanged_;
    Add onAdd_;
};

// The edits: each replaces the route list of the configuration as last set
// and posts it with needsRebuild true; each answers whether it posted.
// Adding a channel to itself posts nothing; adding a route that is there
// posts the list unchanged. The add answers its input pair in every case.
std::pair<std::uint8_t, ChannelRouteDestination> postChannelRouteAdd(
    const std::shared_ptr<ChannelRouterProcessor>& processor, const std::shared_ptr<EngineThread>& engine,
    const UUID& nodeID, std::uint8_t from, const ChannelRouteDestination& to, bool* posted = nullptr);
// Removes every route equal to `route`.
bool postChannelRouteRemove(const std::shared_ptr<ChannelRouterProcessor>& processor,
                            const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, const ChannelRoute& route);

NodeControlList makeChannelRouterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine);

}  // namespace qv
