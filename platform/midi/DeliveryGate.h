// DeliveryGate: lets a closing port or connection wait out a callback that is
// running on a MIDI thread, so that once close() returns none runs or starts.
// A close from inside the gate's own callback does not wait (it would never end).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/midi/PacketList.h"

namespace qv::midi {

class DeliveryGate {
public:
    // Runs `check` under the gate's lock; when it returns true (and the gate is
    // open) runs `call` with the gate marked busy. Returns whether it ran.
    template <typename Check, typename Call>
    bool run(Check&& check, Call&& call) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !check()) return false;
            running_ = true;
            runner_ = std::this_thread::get_id();
        }
        call();
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        idle_.notify_all();
        return true;
    }

    // Runs `change` under the gate's lock (e.g. forgetting a connection), then
    // waits until no callback is running, unless this thread is running it.
    template <typename Change>
    void changeAndWait(Change&& change) {
        std::unique_lock lock(mutex_);
        change();
        if (running_ && runner_ == std::this_thread::get_id()) return;
        idle_.wait(lock, [&] { return !running_; });
    }

    // Runs `change` under the gate's lock without waiting.
    template <typename Change>
    void withLock(Change&& change) {
        std::lock_guard lock(mutex_);
        change();
    }

    // No callback starts after this returns.
    void close() {
        changeAndWait([&] { closed_ = true; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    bool running_ = false;
    std::thread::id runner_;
};

// Hands a batch of setup notifications to one client of a back end: on the
// run loop the client named, else on its MIDI thread, behind its
// notification gate so nothing runs after the client is disposed. Both back
// ends' clients have `notify`, `notifyGate`, `notifyLoop` and `post`.
template <typename Client, typename Notes>
void postNotifications(const std::shared_ptr<Client>& client, const Notes& notes) {
    if (!client->notify) return;
    auto block = [client, notes] {
        client->notifyGate.run([] { return true; },
                               [&] {
                                   for (const auto& n : notes) client->notify(n);
                               });
    };
    if (client->notifyLoop)
        client->notifyLoop->post(std::move(block));
    else
        client->post(std::move(block));
}

// Hands one shared packet list from `source` to an input port of a back end's
// client: on the client's MIDI thread, behind the port's gate, and only while
// the port is still connected to that source, with that connection's context.
// Both back ends' ports have `gate`, `connections` and `read`.
template <typename Client, typename Port, typename Source>
void postToInputPort(Client& client, std::shared_ptr<Port> port, Source source,
                     std::shared_ptr<const std::vector<std::uint8_t>> data) {
    client.post([port = std::move(port), source, data = std::move(data)] {
        void* context = nullptr;
        port->gate.run(
            [&] {
                auto it = port->connections.find(source);
                if (it == port->connections.end()) return false;
                context = it->second;
                return true;
            },
            [&] { port->read(viewOfValidBytes(*data), context); });
    });
}

}  // namespace qv::midi
