// AlsaHeldBacklogs: per output port and destination, the events a full
// destination refused (AlsaHeldEvents), handed on as room comes; and what
// could not be delivered, counted per port and logged.
//
// Sends and the input thread share it: sends hold `sendMutex` (the back
// end's) around every call marked Locked; the input thread's share,
// service(), never waits for a send.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/log/SystemLog.h"
#include "platform/midi/AlsaHeldEvents.h"
#include "platform/midi/MidiTypes.h"

namespace qv::midi {

// The sequencer refuses an event this way when the receiving client's pool
// is full; later the same event goes through.
inline bool alsaReceiverFull(int err) {
    return err == -EAGAIN || err == -ENOMEM;
}

class AlsaHeldBacklogs {
public:
    using Key = std::tuple<int, int, int>;  // our port, destination client, destination port
    struct Backlog {
        ObjectRef owner = 0;  // the output port
        AlsaHeldEvents events;
    };
    // Events handed on per backlog and pass of the input thread, and by a send
    // before its own, so that the send lock is never held long.
    static constexpr std::size_t kEventsPerPass = 512;

    explicit AlsaHeldBacklogs(std::mutex& sendMutex);
    AlsaHeldBacklogs(const AlsaHeldBacklogs&) = delete;
    AlsaHeldBacklogs& operator=(const AlsaHeldBacklogs&) = delete;

    // The backlog of `key` while events still wait in it after a pass's
    // share went out through `seq`; null when none wait.
    Backlog* waitingLocked(snd_seq_t* seq, const Key& key);
    // The backlog of events `key`'s destination refuses from now on. The
    // first for a destination takes the spare room, so the sender's thread
    // allocates only when two destinations fill before the input thread
    // has made room again. The input thread services it from now on.
    Backlog& startLocked(const Key& key, ObjectRef owner);
    // False when the backlog is full: the event is lost, and counted.
    bool holdLocked(Backlog& backlog, const snd_seq_event_t& ev);
    void countUndeliveredLocked(ObjectRef owner, std::uint64_t n);
    std::uint64_t undeliveredLocked(ObjectRef owner) const;
    // The port is gone: what it held goes, and its count.
    void forgetLocked(ObjectRef owner);

    // Whether the input thread has work here: held events, or a loss not yet logged.
    bool serviceDue() const;
    // Whether events wait.
    bool holding() const { return hasBacklog_; }
    // The input thread's share: hands on held events through `seq`, makes
    // spare room for the next destination that fills, and logs new losses.
    // Whether any held event went (or there were none left).
    bool service(snd_seq_t* seq);

private:
    using Backlogs = std::map<Key, Backlog>;
    static Backlogs::node_type room();
    // Sends what the backlog's destination takes now, oldest first, at most
    // `most`; false while events still wait. A destination that went takes
    // nothing more.
    bool drainLocked(snd_seq_t* seq, Backlog& backlog, std::size_t most);

    std::mutex& sendMutex_;
    // Kept while empty, so a destination that fills again takes its room
    // back; the input thread drops those that have emptied.
    Backlogs backlogs_;
    // Room, made off the sender's thread, for the next destination that
    // fills; the input thread makes it again once a sender has taken it.
    Backlogs::node_type spare_;
    std::atomic<bool> spareTaken_{false};
    std::map<ObjectRef, std::uint64_t> undelivered_;  // by output port
    std::atomic<bool> hasBacklog_{false};
    std::atomic<std::uint64_t> undeliveredTotal_{0};
    std::uint64_t undeliveredLogged_ = 0;  // the input thread's
};

// The log our MIDI output's losses go to.
inline const SystemLog& alsaHeldLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI");
    return log;
}

inline AlsaHeldBacklogs::AlsaHeldBacklogs(std::mutex& sendMutex) : sendMutex_(sendMutex), spare_(room()) {}

// Room for one destination's held events, made where allocating is harmless.
inline AlsaHeldBacklogs::Backlogs::node_type AlsaHeldBacklogs::room() {
    Backlogs made;
    return made.extract(made.try_emplace(Key{}).first);
}

inline AlsaHeldBacklogs::Backlog* AlsaHeldBacklogs::waitingLocked(snd_seq_t* seq, const Key& key) {
    auto b = backlogs_.find(key);
    if (b == backlogs_.end() || drainLocked(seq, b->second, kEventsPerPass)) return nullptr;
    return &b->second;
}

inline AlsaHeldBacklogs::Backlog& AlsaHeldBacklogs::startLocked(const Key& key, ObjectRef owner) {
    auto it = backlogs_.find(key);
    if (it == backlogs_.end() && !spare_.empty()) {
        spare_.key() = key;
        it = backlogs_.insert(std::move(spare_)).position;
        spareTaken_ = true;
    } else if (it == backlogs_.end()) {
        it = backlogs_.try_emplace(key).first;
    }
    it->second.owner = owner;
    hasBacklog_ = true;
    return it->second;
}

inline bool AlsaHeldBacklogs::holdLocked(Backlog& backlog, const snd_seq_event_t& ev) {
    if (backlog.events.push(ev)) return true;
    countUndeliveredLocked(backlog.owner, 1);
    return false;
}

inline void AlsaHeldBacklogs::countUndeliveredLocked(ObjectRef owner, std::uint64_t n) {
    undelivered_[owner] += n;
    undeliveredTotal_.fetch_add(n, std::memory_order_relaxed);
}

inline std::uint64_t AlsaHeldBacklogs::undeliveredLocked(ObjectRef owner) const {
    auto it = undelivered_.find(owner);
    return it == undelivered_.end() ? 0 : it->second;
}

inline void AlsaHeldBacklogs::forgetLocked(ObjectRef owner) {
    std::erase_if(backlogs_, [&](const auto& b) { return b.second.owner == owner; });
    undelivered_.erase(owner);
}

inline bool AlsaHeldBacklogs::serviceDue() const {
    return hasBacklog_ || undeliveredTotal_.load(std::memory_order_relaxed) != undeliveredLogged_;
}

inline bool AlsaHeldBacklogs::drainLocked(snd_seq_t* seq, Backlog& backlog, std::size_t most) {
    for (std::size_t sent = 0; !backlog.events.empty() && sent < most; ++sent) {
        const int r = snd_seq_event_output_direct(seq, &backlog.events.front());
        if (r >= 0) {
            backlog.events.pop();
            continue;
        }
        if (alsaReceiverFull(r)) return false;
        countUndeliveredLocked(backlog.owner, backlog.events.size());
        backlog.events.clear();
    }
    return backlog.events.empty();
}

inline bool AlsaHeldBacklogs::service(snd_seq_t* seq) {
    bool moved = true;
    Backlogs::node_type made, emptied;
    if (spareTaken_) made = room();
    {
        // Never waits for a send: the sender drains its own backlog first.
        std::unique_lock sendLock(sendMutex_, std::try_to_lock);
        if (sendLock.owns_lock()) {
            if (!made.empty() && spare_.empty()) spare_ = std::move(made);
            std::size_t before = 0, after = 0;
            for (const auto& [key, b] : backlogs_) before += b.events.size();
            for (auto it = backlogs_.begin(); it != backlogs_.end();) {
                if (!drainLocked(seq, it->second, kEventsPerPass)) {
                    after += it->second.events.size();
                    ++it;
                } else if (spare_.empty()) {
                    spare_ = backlogs_.extract(it++);
                } else if (emptied.empty()) {
                    emptied = backlogs_.extract(it++);  // freed below, outside the lock
                } else {
                    ++it;  // on the next pass
                }
            }
            hasBacklog_ = !backlogs_.empty();
            spareTaken_ = spare_.empty();
            moved = after < before || after == 0;
        }
    }
    const std::uint64_t total = undeliveredTotal_.load(std::memory_order_relaxed);
    if (total != undeliveredLogged_) {
        alsaHeldLog().error("MIDI output: " + std::to_string(total - undeliveredLogged_) +
                            " events could not be delivered: the receiving program stayed full or went away (" +
                            std::to_string(total) + " in all)");
        undeliveredLogged_ = total;
    }
    return moved;
}

}  // namespace qv::midi
