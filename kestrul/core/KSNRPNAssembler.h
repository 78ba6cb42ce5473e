// KSNRPNAssembler: folds the four control changes of an NRPN (controllers 99,
// 98, 6, 38) on one channel into one row. Rows held for a sequence that never
// completes come out again, raw or partly assembled: after 0.05 s without
// controller 98 through onDelayedMessages, otherwise at the next control
// change of that channel or the next flushStale. Registered parameters (101,
// 100) pass as plain rows.
//
// Main thread only; the 0.05 s timers run on the main run loop and hold the
// assembler weakly, hence create().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "kestrul/core/KSMessage.h"
#include "platform/runtime/RunLoop.h"

namespace qv::kestrul {

class KSNRPNAssembler : public std::enable_shared_from_this<KSNRPNAssembler> {
    struct Token {};

public:
    static constexpr double kControllerWaitSeconds = 0.05;

    struct AwaitingCC98 {
        KSMessage cc99;
        runtime::TimerId timer = 0;
    };
    struct AwaitingCC6 {
        KSMessage cc99, cc98;
        int param = 0;
    };
    struct AwaitingCC38 {
        KSMessage cc99, cc98, cc6;
        int param = 0;
        int valueMSB = 0;
    };
    using ChannelState = std::variant<AwaitingCC98, AwaitingCC6, AwaitingCC38>;
    using Callback = std::function<void(std::vector<KSMessage>)>;

    static std::shared_ptr<KSNRPNAssembler> create();
    explicit KSNRPNAssembler(Token) {}
    ~KSNRPNAssembler();
    KSNRPNAssembler(const KSNRPNAssembler&) = delete;
    KSNRPNAssembler& operator=(const KSNRPNAssembler&) = delete;

    // The rows to show, in order; held rows are not among them.
    std::vector<KSMessage> process(const std::vector<KSMessage>& batch);
    // What the channels waiting for controller 6 or 38 hold.
    std::vector<KSMessage> flushStale();
    // Removes the channel's state and returns what it held.
    std::vector<KSMessage> flush(std::uint8_t channel);
    // The 0.05 s wait for controller 98 ended.
    void timerFired(std::uint8_t channel);

    void setOnDelayedMessages(Callback callback) { onDelayedMessages_ = std::move(callback); }
    const std::map<std::uint8_t, ChannelState>& state() const { return state_; }

private:
    void flushInto(std::uint8_t channel, std::vector<KSMessage>& out);
    static KSMessage assembled(const KSMessage& cc99, int param, int value, std::vector<KSMessage> raw);

    std::map<std::uint8_t, ChannelState> state_;
    Callback onDelayedMessages_;
    std::shared_ptr<runtime::RunLoop> loop_ = runtime::RunLoop::main();
};

}  // namespace qv::kestrul
