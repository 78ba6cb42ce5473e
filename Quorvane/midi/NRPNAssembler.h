// NRPNAssembler: folds the four-controller NRPN and RPN runs of monitored
// batches into single NRPNMessage objects. Controllers of an unfinished run are
// held back until the run completes, breaks, times out (0.05 s after its first
// message) or is released by the display tick. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "QuorvaneCore/Message.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class DiagnosticLog;

class NRPNAssembler : public std::enable_shared_from_this<NRPNAssembler> {
public:
    using VoicePtr = std::shared_ptr<const VoiceMessage>;
    using MessagesHandler = std::function<void(std::vector<MessagePtr>)>;
    static constexpr double kTimeout = 0.05;

    // The run-start timer, scheduled on the run loop of the thread that started the run.
    struct RunTimer {
        std::weak_ptr<runtime::RunLoop> loop;
        runtime::TimerId id = 0;
        bool operator==(const RunTimer& o) const {
            return id == o.id && !loop.owner_before(o.loop) && !o.loop.owner_before(loop);
        }
    };

    struct NRPNAwaitingCC98 {
        VoicePtr cc99;
        RunTimer timer;
        bool operator==(const NRPNAwaitingCC98&) const = default;
    };
    struct NRPNAwaitingCC6 {
        VoicePtr cc99, cc98;
        int param = 0;
        bool operator==(const NRPNAwaitingCC6&) const = default;
    };
    struct NRPNAwaitingCC38 {
        VoicePtr cc99, cc98, cc6;
        int param = 0;
        int valueMSB = 0;
        bool operator==(const NRPNAwaitingCC38&) const = default;
    };
    struct RPNAwaitingCC100 {
        VoicePtr cc101;
        RunTimer timer;
        bool operator==(const RPNAwaitingCC100&) const = default;
    };
    struct RPNAwaitingCC6 {
        VoicePtr cc101, cc100;
        int param = 0;
        bool operator==(const RPNAwaitingCC6&) const = default;
    };
    struct RPNAwaitingCC38 {
        VoicePtr cc101, cc100, cc6;
        int param = 0;
        int valueMSB = 0;
        bool operator==(const RPNAwaitingCC38&) const = default;
    };
    using ChannelState = std::variant<NRPNAwaitingCC98, NRPNAwaitingCC6, NRPNAwaitingCC38, RPNAwaitingCC100,
                                      RPNAwaitingCC6, RPNAwaitingCC38>;

    // Records its flushes in DiagnosticLog::shared().
    static std::shared_ptr<NRPNAssembler> create();
    // Records its flushes in log, which must outlive the assembler.
    static std::shared_ptr<NRPNAssembler> create(DiagnosticLog& log);

    explicit NRPNAssembler(DiagnosticLog& log);
    ~NRPNAssembler();
    NRPNAssembler(const NRPNAssembler&) = delete;
    NRPNAssembler& operator=(const NRPNAssembler&) = delete;

    // The batch with every complete run replaced by one NRPNMessage.
    std::vector<MessagePtr> process(const std::vector<MessagePtr>& messages);
    // Releases every run that waits for CC 6 or CC 38; runs still waiting for
    // their parameter LSB are left to their time-outs.
    std::vector<MessagePtr> flushPending();

    // Receives what a time-out releases.
    void setOnDelayedMessages(MessagesHandler handler) { onDelayedMessages_ = std::move(handler); }
    // For the owner that stops: forgets every run and the handler.
    void reset();
    // For a cleared monitor that keeps running: forgets every run, keeps the handler.
    void clearRuns() { state_.clear(); }

    // The run in progress per channel (1 to 16); absent: none.
    const std::map<int, ChannelState>& state() const { return state_; }

private:
    std::vector<MessagePtr> flushChannel(int channel);
    void timerFired(int channel, runtime::TimerId id);
    RunTimer startTimer(int channel);

    DiagnosticLog& log_;
    std::map<int, ChannelState> state_;
    MessagesHandler onDelayedMessages_;
};

}  // namespace qv
