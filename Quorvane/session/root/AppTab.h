// AppTab: one tab of the main window's strip. A studio tab shows one studio
// (canvas or chains); an activity tab monitors traffic with a state of its
// own. Observed fields notify only when a write changes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/Observable.h"
#include "platform/base/UUID.h"

namespace qv {

class ActivityTabState;
class Modular;

class AppTab {
public:
    struct ModularKind {
        std::shared_ptr<Modular> modular;
        bool operator==(const ModularKind&) const = default;
    };
    struct ActivityKind {
        bool operator==(const ActivityKind&) const = default;
    };
    using Kind = std::variant<ModularKind, ActivityKind>;

    static constexpr std::string_view kActivityTitle = "Activity";
    static constexpr std::string_view kActivityIcon = "waveform";
    static constexpr std::string_view kModularIcon = "point.3.connected.trianglepath.dotted";
    static constexpr std::string_view kChainsIcon = "rectangle.stack";

    // A studio tab is titled after its studio; an activity tab gets a fresh
    // state (its history keeping at most maxMessages) and "Activity".
    AppTab(UUID id, Kind kind, std::int64_t maxMessages = 1000);
    static std::shared_ptr<AppTab> make(UUID id, Kind kind, std::int64_t maxMessages = 1000) {
        return std::make_shared<AppTab>(id, std::move(kind), maxMessages);
    }
    AppTab(const AppTab&) = delete;
    AppTab& operator=(const AppTab&) = delete;

    const UUID& id() const { return id_; }
    const Kind& kind() const { return kind_; }
    bool isActivity() const { return std::holds_alternative<ActivityKind>(kind_); }
    // The studio of a studio tab; null for an activity tab.
    const std::shared_ptr<Modular>& modular() const;

    const std::string& title() const { return title_.get(); }
    void setTitle(std::string title) { title_.set(std::move(title)); }
    [[nodiscard]] Subscription observeTitle(std::function<void(const std::string&)> f) {
        return title_.subscribe(std::move(f));
    }
    bool isDirty() const { return isDirty_.get(); }
    void setIsDirty(bool dirty) { isDirty_.set(dirty); }
    [[nodiscard]] Subscription observeIsDirty(std::function<void(const bool&)> f) {
        return isDirty_.subscribe(std::move(f));
    }
    // Null for a studio tab.
    const std::shared_ptr<ActivityTabState>& activityState() const { return activityState_; }
    // An activity tab starts over with a fresh state, as a new tab would; its
    // id, title and sidebar stay. Nothing for a studio tab.
    void resetActivityState(std::int64_t maxMessages);

    // A studio tab reads and writes its studio's flag, an activity tab its own.
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // Changes of that flag, the studio's for a studio tab.
    [[nodiscard]] Subscription observeEnabled(std::function<void(const bool&)> f);

    bool sidebarCollapsed() const { return sidebarCollapsed_.get(); }
    void setSidebarCollapsed(bool collapsed) { sidebarCollapsed_.set(collapsed); }
    double sidebarWidth() const { return sidebarWidth_.get(); }
    void setSidebarWidth(double width) { sidebarWidth_.set(width); }

    // The strip's symbol: follows the studio's display mode as it changes.
    std::string_view icon() const;

private:
    const UUID id_;
    const Kind kind_;
    Observable<std::string> title_;
    Observable<bool> isDirty_{false};
    std::shared_ptr<ActivityTabState> activityState_;
    Observable<bool> isEnabled_{true};
    Observable<bool> sidebarCollapsed_{false};
    Observable<double> sidebarWidth_{200.0};
};

}  // namespace qv
