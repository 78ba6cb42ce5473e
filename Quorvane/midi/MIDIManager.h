// MIDIManager: the application's one MIDI client and the current lists of
// sources and destinations. An observable model of the main thread; the
// client's setup notifications arrive on a MIDI thread and are handed over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDISourceInfo.h"
#include "platform/base/Observable.h"
#include "platform/midi/MidiTypes.h"

namespace qv {

class DiagnosticLog;
namespace midi {
class MidiBackend;
}

class MIDIManager : public std::enable_shared_from_this<MIDIManager> {
public:
    // backend: the MIDI layer to use (the process's shared one when null).
    // log: where setup notifications are recorded (the shared log when null).
    static std::shared_ptr<MIDIManager> create(std::shared_ptr<midi::MidiBackend> backend = nullptr,
                                               DiagnosticLog* log = nullptr);
    MIDIManager(const MIDIManager&) = delete;
    MIDIManager& operator=(const MIDIManager&) = delete;

    // Creates the client "Quorvane" and scans; acts once per manager, even if
    // the client cannot be made.
    void setUp();
    // Rebuilds both lists, then runs onEndpointsChanged.
    void rescan();
    // Main-thread half of the notification handler: ids 1-4 rescan, others are ignored.
    void handleNotification(std::int32_t messageID);
    // The same for notifications as the MIDI layer sends them, several at
    // once: one rescan for them all, which reads again only the endpoints they
    // name (added, removed, changed). A setup change that follows no added or
    // removed endpoint (a server restart) reads everything again.
    void handleNotifications(std::span<const midi::Notification> notes);

    // Sources and destinations in the MIDI layer's order. Their observers hear
    // only of changes to the sequence of unique IDs; new names of the same
    // endpoints are stored silently.
    const std::vector<MIDISourceInfo>& sources() const { return sources_.get(); }
    const std::vector<MIDIDestinationInfo>& destinations() const { return destinations_.get(); }
    [[nodiscard]] Subscription observeSources(std::function<void(const std::vector<MIDISourceInfo>&)> observer);
    [[nodiscard]] Subscription observeDestinations(
        std::function<void(const std::vector<MIDIDestinationInfo>&)> observer);

    // 0 until a client exists.
    const Observable<std::uint32_t>& clientRef() const { return clientRef_; }
    const Observable<bool>& isSetUp() const { return isSetUp_; }
    // Runs after every rescan, whether or not the lists' observers were told.
    ObservableFunction<void()>& onEndpointsChanged() { return onEndpointsChanged_; }

    // The MIDI layer this manager's client lives in.
    const std::shared_ptr<midi::MidiBackend>& backend() const { return backend_; }

private:
    MIDIManager(std::shared_ptr<midi::MidiBackend> backend, DiagnosticLog* log);

    // A list whose value may change without waking observers (same IDs, new names).
    template <typename Info>
    class EndpointList {
    public:
        const std::vector<Info>& get() const { return *value_; }
        Subscription subscribe(std::function<void(const std::vector<Info>&)> observer) {
            return notifier_.subscribe(
                [value = value_, observer = std::move(observer)](const std::uint64_t&) { observer(*value); });
        }
        void assign(std::vector<Info> list) {
            const bool sameIDs = list == *value_;  // equality is by unique ID
            *value_ = std::move(list);
            if (!sameIDs) notifier_.set(notifier_.get() + 1);
        }

    private:
        std::shared_ptr<std::vector<Info>> value_ = std::make_shared<std::vector<Info>>();
        Observable<std::uint64_t> notifier_{0};
    };

    // `changed` null: every endpoint is read; otherwise only those in it and
    // those not listed before.
    template <typename Info>
    std::vector<Info> scan(bool sources, const std::vector<Info>& before,
                           const std::unordered_set<midi::EndpointRef>* changed) const;
    void rescan(const std::unordered_set<midi::EndpointRef>* changed);
    void takePendingNotifications();

    std::shared_ptr<midi::MidiBackend> backend_;
    DiagnosticLog* log_;
    EndpointList<MIDISourceInfo> sources_;
    EndpointList<MIDIDestinationInfo> destinations_;
    ObservableFunction<void()> onEndpointsChanged_;
    Observable<std::uint32_t> clientRef_{0};
    Observable<bool> isSetUp_{false};
    // Notifications handed over from the MIDI thread; one main-loop task
    // takes all that came before it ran.
    struct PendingNotifications;
    std::shared_ptr<PendingNotifications> pending_;
    // An endpoint was added or removed, and its setup change has not come yet.
    bool endpointsMovedSinceSetupChange_ = false;
};

}  // namespace qv
