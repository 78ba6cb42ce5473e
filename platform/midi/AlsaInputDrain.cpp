#include "platform/midi/AlsaInputDrain.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log/SystemLog.h"
#include "platform/midi/ThreadPriority.h"

namespace qv::midi {
namespace {

const SystemLog& drainLog() {
    static const SystemLog log("com.velmorra.quorvane", "MIDI");
    return log;
}

// Large reads: a burst costs few system calls (the library's default buffer
// holds a few hundred events).
constexpr std::size_t kReadBufferBytes = 256 * 1024;

void signalFd(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

}  // namespace

Result<std::unique_ptr<AlsaInputDrain>> AlsaInputDrain::start(snd_seq_t* seq, const std::string& threadName) {
    std::unique_ptr<AlsaInputDrain> drain(new AlsaInputDrain);
    drain->seq_ = seq;
    (void)snd_seq_set_input_buffer_size(seq, kReadBufferBytes);
    drain->readyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    drain->stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (drain->readyFd_ < 0 || drain->stopFd_ < 0) return Error{"cannot create the input drain's descriptors", errno};
    AlsaInputDrain* raw = drain.get();
    drain->thread_ = std::thread([raw, threadName] {
        pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
        (void)raiseCurrentThreadPriority(threadName);
        raw->run();
    });
    return drain;
}

AlsaInputDrain::~AlsaInputDrain() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        taken_.notify_all();
        signalFd(stopFd_);
        thread_.join();
    }
    if (readyFd_ >= 0) ::close(readyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void AlsaInputDrain::take(Batch& into) {
    into.clear();
    {
        std::lock_guard lock(mutex_);
        std::uint64_t ignored;
        (void)!::read(readyFd_, &ignored, sizeof ignored);
        std::swap(into, held_);
    }
    taken_.notify_one();
    for (auto& ev : into.events)
        if (snd_seq_ev_is_variable(&ev))
            ev.data.ext.ptr = into.ext.data() + reinterpret_cast<std::uintptr_t>(ev.data.ext.ptr);
}

void AlsaInputDrain::publish(Batch& read) {
    if (read.events.empty()) return;
    bool wasEmpty;
    {
        std::unique_lock lock(mutex_);
        wasEmpty = held_.events.empty();
        if (wasEmpty) {
            std::swap(held_, read);
        } else {
            const std::size_t base = held_.ext.size();
            for (auto ev : read.events) {
                if (snd_seq_ev_is_variable(&ev))
                    ev.data.ext.ptr = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(ev.data.ext.ptr) + base);
                held_.events.push_back(ev);
            }
            held_.ext.insert(held_.ext.end(), read.ext.begin(), read.ext.end());
        }
    }
    read.clear();
    if (wasEmpty) signalFd(readyFd_);
}

void AlsaInputDrain::run() {
    const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(n) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(n), POLLIN);
    fds.back() = pollfd{stopFd_, POLLIN, 0};
    Batch read;
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    // What the kernel held for us before the read that found it overran:
    // only our reads take from it, so those were all lost (more may
    // have come between the look and the read).
    const auto heldInKernel = [&]() -> std::size_t {
        if (snd_seq_get_client_pool(seq_, pool) < 0) return 0;
        return snd_seq_client_pool_get_input_pool(pool) - snd_seq_client_pool_get_input_free(pool);
    };
    std::size_t held = 0;
    while (!stopping_) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        for (;;) {
            // The library reads from the kernel when its buffer is used up.
            if (snd_seq_event_input_pending(seq_, 0) == 0) {
                {
                    // A user that takes nothing for long: what comes waits in the kernel.
                    std::unique_lock lock(mutex_);
                    taken_.wait(lock, [&] { return stopping_ || held_.events.size() < kMaxHeldEvents; });
                    if (stopping_) return;
                }
                held = heldInKernel();
            }
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_, &ev);
            if (r == -ENOSPC) {
                // The kernel emptied the pool it held for us; later events still come.
                overruns_.fetch_add(1, std::memory_order_relaxed);
                const auto total = lost_.fetch_add(held, std::memory_order_relaxed) + held;
                drainLog().error("MIDI input overran: the ALSA sequencer dropped " + std::to_string(held) +
                                 " events we read too slowly (" + std::to_string(total) + " in all)");
                signalFd(readyFd_);  // the user hears of the count even when nothing follows
                continue;
            }
            if (r < 0 || !ev) break;  // nothing more for now
            auto& copy = read.events.emplace_back(*ev);
            if (snd_seq_ev_is_variable(ev)) {
                const auto* data = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
                copy.data.ext.ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(read.ext.size()));
                read.ext.insert(read.ext.end(), data, data + ev->data.ext.len);
            }
            // Handed on once the library's buffer is used up: one hand-over per read.
            if (snd_seq_event_input_pending(seq_, 0) == 0 || read.events.size() >= kMaxHeldEvents) publish(read);
        }
        publish(read);
    }
}

}  // namespace qv::midi
