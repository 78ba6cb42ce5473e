/*
 * Walks each batch and keeps one state per channel, moved forward as controllers 99, 98, 6, 38 or
 * 101, 100, 6, 38 arrive in that order. A complete run leaves as one NRPNMessage; a controller out
 * of turn first releases what its channel holds and then follows it. A run with only its first
 * controller is guarded by a timer, whose release goes to the delayed-messages handler, while
 * later stages wait for more controllers or for flushPending. flushChannel is the shared way out
 * for runs that did not complete.
 */
#include "Quorvane/midi/NRPNAssembler.h"

#include <typeinfo>

#include "Quorvane/midi/DiagnosticLog.h"
#include "QuorvaneCore/NRPNMessage.h"

namespace qv {

namespace {

// Merges the call operators of several lambdas into one overload set, so that std::visit picks the
// lambda matching the state's type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void cancel(const NRPNAssembler::RunTimer& timer) {
    if (auto loop = timer.loop.lock()) loop->cancelTimer(timer.id);
}

// raw must not be empty: its first message supplies the time stamp and endpoint, so the result is
// dated to the start of the run.
MessagePtr assembled(int channel, int param, int value, std::vector<NRPNAssembler::VoicePtr> raw, bool isRPN) {
    const auto& first = raw.front();
    return NRPNMessage::create(channel, param, value, raw, isRPN, first->timeStamp(), first->endpointName());
}

}  // namespace

std::shared_ptr<NRPNAssembler> NRPNAssembler::create() {
    return create(DiagnosticLog::shared());
}

std::shared_ptr<NRPNAssembler> NRPNAssembler::create(DiagnosticLog& log) {
    // Shared ownership matters: startTimer relies on weak_from_this, which would be empty
    // otherwise, and the time-out would then do nothing.
    return std::make_shared<NRPNAssembler>(log);
}

NRPNAssembler::NRPNAssembler(DiagnosticLog& log) : log_(log) {}

// Only the two first-stage states own a timer; later ones had theirs cancelled on the way.
NRPNAssembler::~NRPNAssembler() {
    for (const auto& [channel, s] : state_) {
        if (const auto* a = std::get_if<NRPNAwaitingCC98>(&s)) cancel(a->timer);
        if (const auto* a = std::get_if<RPNAwaitingCC100>(&s)) cancel(a->timer);
    }
}

void NRPNAssembler::reset() {
    // Timers are not cancelled here; one that still fires is turned away by the id check in
    // timerFired.
    state_.clear();
    onDelayedMessages_ = nullptr;
}

NRPNAssembler::RunTimer NRPNAssembler::startTimer(int channel) {
    auto loop = runtime::RunLoop::current();
    std::weak_ptr<NRPNAssembler> weak = weak_from_this();
    // The id is known only once the timer exists; the block reads it through this box.
    auto idBox = std::make_shared<runtime::TimerId>(0);
    const runtime::TimerId id = loop->addTimer(
        kTimeout, 0,
        [weak, channel, idBox] {
            if (auto self = weak.lock()) self->timerFired(channel, *idBox);
        },
        runtime::RunLoopMode::defaultMode);
    *idBox = id;
    return RunTimer{loop, id};
}

std::vector<MessagePtr> NRPNAssembler::process(const std::vector<MessagePtr>& messages) {
    std::vector<MessagePtr> out;
    out.reserve(messages.size());
    auto append = [&out](std::vector<MessagePtr> released) {
        out.insert(out.end(), std::make_move_iterator(released.begin()), std::make_move_iterator(released.end()));
    };

    for (const auto& message : messages) {
        // The exact type test also makes the static cast below valid. A null message fails the
        // first condition and is passed through.
        const bool isControl =
            message && typeid(*message) == typeid(VoiceMessage) && (message->statusByte() & 0xF0) == 0xB0;
        // Other messages neither end a run nor wait for it, so a note can leave ahead of
        // controllers held on its channel.
        if (!isControl) {
            out.push_back(message);
            continue;
        }
        auto cc = std::static_pointer_cast<const VoiceMessage>(message);
        const int channel = (cc->statusByte() & 0x0F) + 1;
        const int controller = cc->dataBytes()[0];
        const int value = cc->dataBytes()[1];
        // Both it and s refer to the map entry, which flushChannel erases, so neither may be used
        // after that call.
        auto it = state_.find(channel);
        ChannelState* s = it == state_.end() ? nullptr : &it->second;

        switch (controller) {
            case 99:
                append(flushChannel(channel));
                state_.insert_or_assign(channel, NRPNAwaitingCC98{cc, startTimer(channel)});
                continue;
            case 101:
                append(flushChannel(channel));
                state_.insert_or_assign(channel, RPNAwaitingCC100{cc, startTimer(channel)});
                continue;
            case 98:
                if (auto* a = s ? std::get_if<NRPNAwaitingCC98>(s) : nullptr) {
                    cancel(a->timer);
                    // With CC 99 at 1 and CC 98 at 8, param is 1 * 128 + 8 = 136. As a points into
                    // *s, the new state is built in full before the assignment destroys the old
                    // one.
                    const int param = a->cc99->dataBytes()[1] * 128 + value;
                    *s = NRPNAwaitingCC6{a->cc99, cc, param};
                    continue;
                }
                break;
            case 100:
                if (auto* a = s ? std::get_if<RPNAwaitingCC100>(s) : nullptr) {
                    cancel(a->timer);
                    const int param = a->cc101->dataBytes()[1] * 128 + value;
                    *s = RPNAwaitingCC6{a->cc101, cc, param};
                    continue;
                }
                break;
            // Moves on only a run that has its parameter. A second CC 6 in a row matches neither
            // case, so the first goes out as a 7-bit change and the second as a plain controller.
            case 6:
                if (auto* a = s ? std::get_if<NRPNAwaitingCC6>(s) : nullptr) {
                    *s = NRPNAwaitingCC38{a->cc99, a->cc98, cc, a->param, value};
                    continue;
                }
                if (auto* a = s ? std::get_if<RPNAwaitingCC6>(s) : nullptr) {
                    *s = RPNAwaitingCC38{a->cc101, a->cc100, cc, a->param, value};
                    continue;
                }
                break;
            case 38:
                if (auto* a = s ? std::get_if<NRPNAwaitingCC38>(s) : nullptr) {
                    // A CC 6 of 2 and a CC 38 of 5 give 2 * 128 + 5 = 261.
                    out.push_back(
                        assembled(channel, a->param, a->valueMSB * 128 + value, {a->cc99, a->cc98, a->cc6, cc}, false));
                    // Erased only after assembling, because a points into this entry. A further CC
                    // 6 then finds no run and passes through unchanged.
                    state_.erase(it);
                    continue;
                }
                if (auto* a = s ? std::get_if<RPNAwaitingCC38>(s) : nullptr) {
                    out.push_back(assembled(channel, a->param, a->valueMSB * 128 + value,
                                            {a->cc101, a->cc100, a->cc6, cc}, true));
                    state_.erase(it);
                    continue;
                }
                break;
            default:
                break;
        }
        // Any other controller, or one out of turn, ends the channel's run.
        append(flushChannel(channel));
        out.push_back(message);
    }
    return out;
}

std::vector<MessagePtr> NRPNAssembler::flushChannel(int channel) {
    auto it = state_.find(channel);
    if (it == state_.end()) return {};
    // Taken out of the map before anything is built, so the channel is already free for a new run.
    const ChannelState s = std::move(it->second);
    state_.erase(it);
    return std::visit(Overloaded{
                          [](const NRPNAwaitingCC98& a) -> std::vector<MessagePtr> {
                              cancel(a.timer);
                              return {a.cc99};
                          },
                          [](const RPNAwaitingCC100& a) -> std::vector<MessagePtr> {
                              cancel(a.timer);
                              return {a.cc101};
                          },
                          [](const NRPNAwaitingCC6& a) -> std::vector<MessagePtr> {
                              return {a.cc99, a.cc98};
                          },
                          [](const RPNAwaitingCC6& a) -> std::vector<MessagePtr> {
                              return {a.cc101, a.cc100};
                          },
                          // Without its LSB the run is reported as a 7-bit change.
                          [channel](const NRPNAwaitingCC38& a) -> std::vector<MessagePtr> {
                              // The value is the CC 6 byte itself, not shifted: 2 stays 2 rather
                              // than becoming 256.
                              return {assembled(channel, a.param, a.valueMSB, {a.cc99, a.cc98, a.cc6}, false)};
                          },
                          [channel](const RPNAwaitingCC38& a) -> std::vector<MessagePtr> {
                              return {assembled(channel, a.param, a.valueMSB, {a.cc101, a.cc100, a.cc6}, true)};
                          },
                      },
                      s);
}

std::vector<MessagePtr> NRPNAssembler::flushPending() {
    // Channels are listed first because flushChannel erases entries, which would break the loop
    // over the map.
    std::vector<int> channels;
    for (const auto& [channel, s] : state_) {
        if (!std::holds_alternative<NRPNAwaitingCC98>(s) && !std::holds_alternative<RPNAwaitingCC100>(s)) {
            channels.push_back(channel);
        }
    }
    std::vector<MessagePtr> out;
    for (int channel : channels) {
        log_.logNRPNFlush(static_cast<std::uint8_t>(channel), true);
        auto released = flushChannel(channel);
        out.insert(out.end(), released.begin(), released.end());
    }
    return out;
}

void NRPNAssembler::timerFired(int channel, runtime::TimerId id) {
    // Only the timer of the run now waiting may release it: after a reset, a
    // stale timer must not cut a newer run on the same channel short.
    auto it = state_.find(channel);
    if (it == state_.end()) return;
    const RunTimer* timer = nullptr;
    if (const auto* a = std::get_if<NRPNAwaitingCC98>(&it->second)) timer = &a->timer;
    if (const auto* a = std::get_if<RPNAwaitingCC100>(&it->second)) timer = &a->timer;
    if (!timer || timer->id != id) return;

    auto released = flushChannel(channel);
    if (released.empty()) return;
    log_.logNRPNFlush(static_cast<std::uint8_t>(channel), false);
    // The run has left the map by now, so a handler that calls process again starts from a clean
    // channel. Without a handler the released messages are dropped.
    if (onDelayedMessages_) onDelayedMessages_(std::move(released));
}

}  // namespace qv
