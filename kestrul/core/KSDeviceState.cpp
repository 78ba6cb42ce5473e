/*
 * Sends each non-empty batch of a device's rows to a running total, to the dashboard, and then
 * either to the shown rows or, while the panel is hidden, to a side buffer. Showing the panel
 * moves the side buffer behind the shown rows and starts the dashboard's timers; hiding it stops
 * them. Each such batch also replaces the timer that ends the activity flag, and a generation
 * number tells a stale firing from the current one.
 */
#include "kestrul/core/KSDeviceState.h"

#include <iterator>

#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/clock/HostClock.h"

namespace qv::kestrul {
namespace {

// Drops the oldest rows beyond the cap, once per batch.
void trim(std::vector<KSMessage>& rows) {
    // Returning here also keeps the unsigned subtraction below from wrapping when there are fewer
    // rows than the cap.
    if (rows.size() <= KSDeviceState::kMaxMessages) return;
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - KSDeviceState::kMaxMessages));
}

// Appends without copying more than the cap can keep.
template <typename Rows>
void appendCapped(std::vector<KSMessage>& into, Rows&& rows) {
    // A batch of 2,500 skips its first 500. The remaining 2,000 fill the cap alone, so the rows
    // held before can be dropped before inserting.
    const std::size_t skip = rows.size() > KSDeviceState::kMaxMessages ? rows.size() - KSDeviceState::kMaxMessages : 0;
    if (skip > 0) into.clear();
    auto first = rows.begin() + static_cast<std::ptrdiff_t>(skip);
    // Rows deduces to a reference type for an lvalue, so a caller's const rows are copied and only
    // a temporary or moved vector has its rows moved out.
    if constexpr (std::is_rvalue_reference_v<Rows&&>) {
        into.insert(into.end(), std::make_move_iterator(first), std::make_move_iterator(rows.end()));
    } else {
        into.insert(into.end(), first, rows.end());
    }
    trim(into);
}

}  // namespace

std::shared_ptr<KSDeviceState> KSDeviceState::create(std::string name) {
    // Shared ownership from the start is what lets pulseActivity get a usable pointer from
    // weak_from_this.
    return std::make_shared<KSDeviceState>(Token{}, std::move(name));
}

KSDeviceState::KSDeviceState(Token, std::string name)
    : name_(std::move(name)), dashboard_(EndpointDashboardManager::create()) {
    dashboard_->setRenderFPS(kDashboardFPS);
}

KSDeviceState::~KSDeviceState() {
    if (activityTimer_) loop_->cancelTimer(*activityTimer_);
}

void KSDeviceState::appendMessages(const std::vector<KSMessage>& rows) {
    append(rows);
}
void KSDeviceState::appendMessages(std::vector<KSMessage>&& rows) {
    append(std::move(rows));
}

template <typename Rows>
void KSDeviceState::append(Rows&& rows) {
    if (rows.empty()) return;
    // Counts rows as they arrive, before the cap, so the total can exceed the number of rows kept.
    totalAdded_.set(totalAdded_.get() + static_cast<std::int64_t>(rows.size()));
    // The dashboard is fed first so that moving the rows below loses nothing.
    feedDashboard(rows);
    if (!panelVisible_) {
        appendCapped(pendingBuffer_, std::forward<Rows>(rows));
    } else {
        messages_.modify([&](std::vector<KSMessage>& shown) { appendCapped(shown, std::forward<Rows>(rows)); });
    }
    pulseActivity();
}

void KSDeviceState::setPanelVisible(bool visible) {
    panelVisible_ = visible;
    applyPanelVisibility();
}

void KSDeviceState::applyPanelVisibility() {
    if (panelVisible_ && !pendingBuffer_.empty()) {
        messages_.modify([&](std::vector<KSMessage>& shown) {
            // Rows enter the buffer only while the panel is hidden, so they are newer than the
            // shown ones and appending them keeps arrival order.
            shown.insert(shown.end(), std::make_move_iterator(pendingBuffer_.begin()),
                         std::make_move_iterator(pendingBuffer_.end()));
            trim(shown);
        });
        pendingBuffer_.clear();  // keeps its storage
    }
    dashboard_->setDashboardVisible(panelVisible_);
    if (!panelVisible_) {
        dashboard_->stopRenderTimer();
        dashboard_->stopExpiryTimer();
    } else {
        dashboard_->startRenderTimer();  // nothing while one runs
        dashboard_->startExpiryTimer();
    }
}

void KSDeviceState::clear() {
    messages_.set({});
    pendingBuffer_.clear();
    totalAdded_.set(0);
    missedCount_.set(0);
}

void KSDeviceState::feedDashboard(const std::vector<KSMessage>& rows) {
    const EndpointName endpoint(name_);
    for (const KSMessage& m : rows) {
        // Status bytes outside 0x80 to 0xEF, such as the clock byte 0xF8, carry no channel and are
        // skipped.
        if (m.s0 < 0x80 || m.s0 > 0xEF) continue;
        // A real-time byte read as a data byte is no note or value of the dashboard.
        if (m.d1 >= 0x80 || m.d2 >= 0x80) continue;
        dashboard_->processMessage(VoiceMessage::create(clock::hostTimeNow(), m.s0, m.d1, m.d2, endpoint));
    }
}

void KSDeviceState::pulseActivity() {
    isActive_.set(true);
    if (activityTimer_) loop_->cancelTimer(*activityTimer_);
    std::weak_ptr<KSDeviceState> weak = weak_from_this();
    // A firing whose task runs after a newer pulse must not end that one's flash.
    const auto generation = ++activityGeneration_;
    activityTimer_ = loop_->addTimer(kActivitySeconds, 0, [weak, loop = loop_, generation] {
        loop->post([weak, generation] {
            if (auto self = weak.lock(); self && self->activityGeneration_ == generation) {
                // The timer has fired, so its id is forgotten; a later pulse or the destructor
                // then has nothing to cancel.
                self->activityTimer_.reset();
                self->isActive_.set(false);
            }
        });
    });
}

}  // namespace qv::kestrul
