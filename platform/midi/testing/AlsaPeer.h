// Tests only: another program on the ALSA sequencer, as a virtual keyboard,
// a DAW or a bridge would be: a plain alsa-lib client in a process of its
// own, with nothing of ours in it. A test starts a copy of its own program
// with QV_ALSA_PEER set (see AlsaPeer below); the copy becomes the peer
// before any test runs and never reaches main.
//
//   QV_ALSA_PEER="sender:<client name>:<port name>:<count>"
//     a readable port; says "ready"; on each SIGUSR1 sends <count> control
//     changes (channel 1, numbered in controller and value) as fast as the
//     sequencer takes them, to its subscribers, then says "sent <n>"; on
//     each SIGUSR2 deletes its port and makes it again at once (the same
//     address, none of the old subscriptions), then says "remade <k>"; on
//     each SIGHUP sends one note-on (its last message, to mark the end of
//     what came before) and says "noted <k>".
//   QV_ALSA_PEER="receiver:<client name>:<port name>"
//     a writable port with room for kPeerPoolEvents; says "ready", then
//     "count <n> ordered <0|1> overruns <k>" whenever more arrived or it overran (numbered
//     control changes of any channel, or note-ons). An overrun is the
//     sequencer telling it that it threw away what it held for it, at most
//     kPeerPoolEvents, after refusing a sender for want of room. On each
//     SIGUSR2 closes its client and opens it again at once, as a synthesiser
//     that reloads does, then says "reopened <k>".
//
// SIGTERM ends either.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/midi/testing/AlsaRig.h"

namespace qv::midi::testing {

inline constexpr const char* kAlsaPeerEnv = "QV_ALSA_PEER";
inline constexpr int kPeerPoolEvents = 200;

namespace peer {

inline std::atomic<int> gSignal{0};

inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

inline constexpr unsigned kPeerPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

[[noreturn]] inline void runSender(snd_seq_t* seq, int port, const std::string& portName, long count) {
    say("ready");
    long remade = 0, noted = 0;
    for (;;) {
        while (gSignal.load() == 0) ::pause();
        const int sig = gSignal.exchange(0);
        if (sig == SIGTERM) std::_Exit(0);
        if (sig == SIGHUP) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, port);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            snd_seq_ev_set_noteon(&ev, 0, 60, 100);
            (void)snd_seq_event_output_direct(seq, &ev);
            say("noted " + std::to_string(++noted));
            continue;
        }
        if (sig == SIGUSR2) {
            snd_seq_delete_simple_port(seq, port);
            port = snd_seq_create_simple_port(seq, portName.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              kPeerPortType);
            if (port < 0) std::_Exit(4);
            say("remade " + std::to_string(++remade));
            continue;
        }
        long sent = 0;
        for (long i = 0; i < count; ++i) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, port);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            snd_seq_ev_set_controller(&ev, static_cast<int>((i >> 14) & 0x0F), static_cast<int>((i >> 7) & 0x7F),
                                      static_cast<int>(i & 0x7F));
            // Blocking: a receiver that is full makes this sender wait, as a player's would.
            if (snd_seq_event_output_direct(seq, &ev) >= 0) ++sent;
        }
        say("sent " + std::to_string(sent));
    }
}

// A client named `clientName` with one port, or exits.
inline snd_seq_t* openPeer(bool sender, const std::string& clientName, const std::string& portName) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", sender ? SND_SEQ_OPEN_OUTPUT : SND_SEQ_OPEN_INPUT,
                     sender ? 0 : SND_SEQ_NONBLOCK) < 0)
        std::_Exit(3);
    snd_seq_set_client_name(seq, clientName.c_str());
    const unsigned caps = sender ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                 : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    if (snd_seq_create_simple_port(seq, portName.c_str(), caps, kPeerPortType) < 0) std::_Exit(4);
    if (!sender) (void)snd_seq_set_client_pool_input(seq, kPeerPoolEvents);
    return seq;
}

[[noreturn]] inline void runReceiver(snd_seq_t* seq, const std::string& clientName, const std::string& portName) {
    say("ready");
    std::vector<pollfd> fds;
    const auto watch = [&] {
        fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
        snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    };
    watch();
    long count = 0, printed = -1, printedOverruns = 0, last = -1, overruns = 0, reopened = 0;
    bool ordered = true;
    for (;;) {
        if (gSignal.load() == SIGTERM) std::_Exit(0);
        if (gSignal.load() == SIGUSR2) {
            gSignal = 0;
            snd_seq_close(seq);
            seq = openPeer(false, clientName, portName);
            watch();
            say("reopened " + std::to_string(++reopened));
        }
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq, &ev);
        if (r == -ENOSPC) {
            ++overruns;
            continue;
        }
        if (r >= 0 && ev) {
            long value = -1;
            if (ev->type == SND_SEQ_EVENT_CONTROLLER)
                value = (static_cast<long>(ev->data.control.channel) << 14) |
                        (static_cast<long>(ev->data.control.param) << 7) | ev->data.control.value;
            else if (ev->type == SND_SEQ_EVENT_NOTEON)
                value = count;
            if (value >= 0) {
                if (value <= last) ordered = false;
                last = value;
                ++count;
            }
            continue;
        }
        if (count != printed || overruns != printedOverruns) {
            say("count " + std::to_string(count) + " ordered " + (ordered ? "1" : "0") + " overruns " +
                std::to_string(overruns));
            printed = count;
            printedOverruns = overruns;
        }
        (void)::poll(fds.data(), fds.size(), 100);
    }
}

// Runs the peer QV_ALSA_PEER asks for, and never returns; nothing when unset.
inline bool runIfAsked() {
    const char* spec = std::getenv(kAlsaPeerEnv);
    if (!spec) return false;
    const auto parts = split(spec);
    if (parts.size() < 3) std::_Exit(2);
    struct sigaction action {};
    action.sa_handler = [](int sig) { gSignal = sig; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::sigaction(SIGUSR2, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const bool sender = parts[0] == "sender";
    snd_seq_t* seq = openPeer(sender, parts[1], parts[2]);
    if (sender) runSender(seq, 0 /* its only port */, parts[2], parts.size() > 3 ? std::atol(parts[3].c_str()) : 1);
    runReceiver(seq, parts[1], parts[2]);
}

inline const bool gRan = runIfAsked();

}  // namespace peer

// A peer program started by the test; killed when dropped.
class AlsaPeer {
public:
    AlsaPeer(const std::string& spec, const std::filesystem::path& output) {
        ::setenv(kAlsaPeerEnv, spec.c_str(), 1);
        child_.emplace(std::vector<std::string>{"/proc/self/exe"}, output);
        ::unsetenv(kAlsaPeerEnv);
    }
    bool ready() const {
        return qv::test_support::eventually([&] { return output().find("ready") != std::string::npos; });
    }
    std::string output() const { return child_->output(); }
    void signal(int sig) const { child_->signal(sig); }
    Child& child() { return *child_; }
    struct Received {
        long count = 0;
        bool ordered = true;
        long overruns = 0;
    };
    // What a receiver said last.
    Received received() const {
        const auto text = output();
        const auto at = text.rfind("count ");
        Received r;
        if (at == std::string::npos) return r;
        int ordered = 1;
        std::sscanf(text.c_str() + at, "count %ld ordered %d overruns %ld", &r.count, &ordered, &r.overruns);
        r.ordered = ordered == 1;
        return r;
    }

private:
    std::optional<Child> child_;
};

}  // namespace qv::midi::testing
