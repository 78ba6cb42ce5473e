// KSDeviceState: one watched device of the menu bar: the rows its panel shows,
// the counters of its table, its panel flags, its live dashboard and its
// activity flash. While the panel is hidden new rows wait in a side buffer and
// the dashboard's timers stop; both buffers keep at most the newest 2,000 rows.
//
// Main thread only; the flash timer holds the state weakly, hence create().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "kestrul/core/KSObservable.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
class EndpointDashboardManager;
}

namespace qv::kestrul {

class KSDeviceState : public std::enable_shared_from_this<KSDeviceState> {
    struct Token {};

public:
    static constexpr std::size_t kMaxMessages = 2000;
    static constexpr double kActivitySeconds = 1.0;
    static constexpr double kDashboardFPS = 5.0;

    static std::shared_ptr<KSDeviceState> create(std::string name);
    KSDeviceState(Token, std::string name);
    ~KSDeviceState();
    KSDeviceState(const KSDeviceState&) = delete;
    KSDeviceState& operator=(const KSDeviceState&) = delete;

    // Counts, buffers or shows the rows, feeds the dashboard and flashes.
    void appendMessages(const std::vector<KSMessage>& rows);
    void appendMessages(std::vector<KSMessage>&& rows);
    // Brings the buffers and the dashboard's timers in line with panelVisible.
    void applyPanelVisibility();
    // Empties both buffers and zeroes the counters; flags, dashboard and flash stay.
    void clear();
    // Channel voice rows with 7-bit data go to the dashboard.
    void feedDashboard(const std::vector<KSMessage>& rows);
    void pulseActivity();

    const std::string& name() const { return name_; }
    const KSObservable<std::vector<KSMessage>>& messages() const { return messages_; }
    const KSObservable<bool>& isActive() const { return isActive_; }
    const KSObservable<bool>& showDashboard() const { return showDashboard_; }
    const KSObservable<bool>& showTable() const { return showTable_; }
    const KSObservable<std::int64_t>& totalAdded() const { return totalAdded_; }
    const KSObservable<std::int64_t>& missedCount() const { return missedCount_; }
    const KSObservable<bool>& isPinned() const { return isPinned_; }
    void setShowDashboard(bool value) { showDashboard_.set(value); }
    void setShowTable(bool value) { showTable_.set(value); }
    void setMissedCount(std::int64_t value) { missedCount_.set(value); }
    void setIsPinned(bool value) { isPinned_.set(value); }

    EndpointDashboardManager& dashboard() const { return *dashboard_; }
    const std::shared_ptr<EndpointDashboardManager>& dashboardPointer() const { return dashboard_; }

    bool panelVisible() const { return panelVisible_; }
    // Every assignment, also of the same value, runs applyPanelVisibility.
    void setPanelVisible(bool visible);
    const std::vector<KSMessage>& pendingBuffer() const { return pendingBuffer_; }
    bool hasActivityTimer() const { return activityTimer_.has_value(); }

private:
    template <typename Rows>
    void append(Rows&& rows);

    std::string name_;
    KSObservable<std::vector<KSMessage>> messages_;
    KSObservable<bool> isActive_{false};
    KSObservable<bool> showDashboard_{true};
    KSObservable<bool> showTable_{true};
    KSObservable<std::int64_t> totalAdded_{0};
    KSObservable<std::int64_t> missedCount_{0};
    KSObservable<bool> isPinned_{false};
    std::shared_ptr<EndpointDashboardManager> dashboard_;
    bool panelVisible_ = false;
    std::vector<KSMessage> pendingBuffer_;
    std::optional<runtime::TimerId> activityTimer_;
    std::uint64_t activityGeneration_ = 0;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::main();
};

}  // namespace qv::kestrul
