/*
 * Runs each control change through a small state machine kept per channel in state_: controller 99
 * opens a sequence, 98 and 6 advance it, and 38 completes it into one row. A control change that
 * does not fit first releases what its channel holds, through flushInto, and then passes as it is.
 * The wait for 98 has a timer, whose firing posts a flush that reports through the callback; the
 * later waits have none and depend on further control changes or on flushStale.
 */
#include "kestrul/core/KSNRPNAssembler.h"

#include "platform/clock/HostClock.h"

namespace qv::kestrul {

std::shared_ptr<KSNRPNAssembler> KSNRPNAssembler::create() {
    return std::make_shared<KSNRPNAssembler>(Token{});
}

KSNRPNAssembler::~KSNRPNAssembler() {
    // A wait still running would find no assembler; cancelling just frees the timer sooner.
    for (const auto& [channel, state] : state_) {
        if (const auto* waiting = std::get_if<AwaitingCC98>(&state)) loop_->cancelTimer(waiting->timer);
    }
}

// The row takes source, status and second data byte from controller 99, but gets a new id and the
// time of assembly.
KSMessage KSNRPNAssembler::assembled(const KSMessage& cc99, int param, int value, std::vector<KSMessage> raw) {
    KSMessage row = KSMessage::make(cc99.src, cc99.s0, 99, cc99.d2);
    row.nrpn = KSNRPNData{param, value, std::move(raw)};
    return row;
}

std::vector<KSMessage> KSNRPNAssembler::process(const std::vector<KSMessage>& batch) {
    std::vector<KSMessage> out;
    out.reserve(batch.size());
    for (const KSMessage& row : batch) {
        // Other kinds pass without touching the state, so a note arriving in mid-sequence comes
        // out ahead of the controllers held before it.
        if ((row.s0 & 0xF0) != 0xB0) {
            out.push_back(row);
            continue;
        }
        const std::uint8_t ch = row.s0 & 0x0F;
        const int v = row.d2;
        auto it = state_.find(ch);
        switch (row.d1) {
            case 99: {
                // A repeated 99 releases the earlier sequence and cancels its timer first. This
                // may erase the entry that `it` points to, so this case stores by key and does not
                // use `it`.
                flushInto(ch, out);
                std::weak_ptr<KSNRPNAssembler> weak = weak_from_this();
                const auto timer = loop_->addTimer(kControllerWaitSeconds, 0, [weak, ch] {
                    if (auto self = weak.lock()) self->timerFired(ch);
                });
                state_.insert_or_assign(ch, AwaitingCC98{row, timer});
                continue;
            }
            case 98:
                if (it != state_.end()) {
                    if (auto* s = std::get_if<AwaitingCC98>(&it->second)) {
                        // Left running, the timer would flush the channel in the middle of its
                        // sequence.
                        loop_->cancelTimer(s->timer);
                        // Controller 99 holds the high seven bits and 98 the low seven: 1 and 2
                        // give 128 + 2 = 130.
                        const int param = (s->cc99.d2 << 7) | v;
                        // `s` points into the variant being replaced. The new state is fully built
                        // before the assignment destroys the old one, and `s` must not be used
                        // after it.
                        it->second = AwaitingCC6{std::move(s->cc99), row, param};
                        continue;
                    }
                }
                break;
            case 6:
                if (it != state_.end()) {
                    if (auto* s = std::get_if<AwaitingCC6>(&it->second)) {
                        it->second = AwaitingCC38{std::move(s->cc99), std::move(s->cc98), row, s->param, v};
                        continue;
                    }
                }
                break;
            case 38:
                if (it != state_.end()) {
                    if (auto* s = std::get_if<AwaitingCC38>(&it->second)) {
                        const int value = (s->valueMSB << 7) | v;
                        std::vector<KSMessage> raw{std::move(s->cc99), std::move(s->cc98), std::move(s->cc6), row};
                        // By now s->cc99 has been moved from, so the row has to be made from the
                        // copy in the list.
                        const KSMessage& first = raw.front();
                        KSMessage done = assembled(first, s->param, value, {});
                        done.nrpn->rawMessages = std::move(raw);
                        // Erasing invalidates `s`, so it has to follow the last use of s->param.
                        state_.erase(it);
                        out.push_back(std::move(done));
                        continue;
                    }
                }
                break;
            default:
                break;
        }
        // Reached by controllers outside the set and by 98, 6 or 38 out of turn; the held rows go
        // first to keep arrival order among the channel's control changes.
        flushInto(ch, out);
        out.push_back(row);
    }
    return out;
}

void KSNRPNAssembler::flushInto(std::uint8_t channel, std::vector<KSMessage>& out) {
    auto it = state_.find(channel);
    if (it == state_.end()) return;
    // The state is moved out because erasing the entry destroys it.
    ChannelState held = std::move(it->second);
    state_.erase(it);
    if (auto* s = std::get_if<AwaitingCC98>(&held)) {
        loop_->cancelTimer(s->timer);
        out.push_back(std::move(s->cc99));
    } else if (auto* s6 = std::get_if<AwaitingCC6>(&held)) {
        out.push_back(std::move(s6->cc99));
        out.push_back(std::move(s6->cc98));
    } else if (auto* s38 = std::get_if<AwaitingCC38>(&held)) {
        // Without controller 38 the value is the high seven bits alone.
        KSMessage done = assembled(s38->cc99, s38->param, s38->valueMSB, {});
        // The row is made before this line, as moving cc99 away first would lose its source text.
        done.nrpn->rawMessages = {std::move(s38->cc99), std::move(s38->cc98), std::move(s38->cc6)};
        out.push_back(std::move(done));
    }
}

std::vector<KSMessage> KSNRPNAssembler::flush(std::uint8_t channel) {
    std::vector<KSMessage> out;
    flushInto(channel, out);
    return out;
}

std::vector<KSMessage> KSNRPNAssembler::flushStale() {
    // Channels are collected first because flushInto erases from the map, which would invalidate
    // the loop's iterator. Those waiting for 98 are left to their timer.
    std::vector<std::uint8_t> stale;
    for (const auto& [channel, state] : state_) {
        if (!std::holds_alternative<AwaitingCC98>(state)) stale.push_back(channel);
    }
    std::vector<KSMessage> out;
    for (auto channel : stale) flushInto(channel, out);
    return out;
}

void KSNRPNAssembler::timerFired(std::uint8_t channel) {
    // The firing hands over to a task of its own, as other main-thread work may be queued first.
    std::weak_ptr<KSNRPNAssembler> weak = weak_from_this();
    loop_->post([weak, channel] {
        auto self = weak.lock();
        if (!self) return;
        auto rows = self->flush(channel);
        // The channel may have been emptied between the firing and this task; then there is
        // nothing to report and the callback is not called.
        if (!rows.empty() && self->onDelayedMessages_) self->onDelayedMessages_(std::move(rows));
    });
}

}  // namespace qv::kestrul
