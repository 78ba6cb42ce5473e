/*
 * Matches incoming MIDI events against the configured trigger and posts key events for those that
 * fit, then emits the event whatever the outcome. The decision and the action use one
 * configuration snapshot, while a live value from the port can replace the stored minimum. Delayed
 * key-ups go into a table shared by the whole process, where a timer or the shutdown path claims
 * each entry once. That table has its own lock, and keys are posted after it is let go.
 */
#include "Quorvane/processors/messages/KeystrokeProcessor.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

// The ID must match the one compared in `setValue`, and the range matches the clamp in `fires`.
const ValuePort kKeystrokePorts[] = {{"triggerMinValue", "Min Value", {0.0, 127.0}}};

// Delayed key-ups of every keystroke node. They outlive their node (a
// removed node's scheduled release still happens), and at shutdown they are
// posted at once instead of being dropped with the timer thread.
class PendingKeyUps {
public:
    // The shared pointer keeps the poster alive after its node is gone. `timers` is a plain
    // pointer, so that object must outlive the entry.
    struct KeyUp {
        std::shared_ptr<keys::KeyPoster> poster;
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
        ToolTimers* timers = nullptr;
        ToolTimers::TimerId timer = 0;
    };

    static PendingKeyUps& shared() {
        static PendingKeyUps pending;
        return pending;
    }

    void schedule(KeyUp keyUp, std::uint64_t delayNanos) {
        static std::once_flag atExit;
        // Registered once, at the first delayed release. The shared table already exists by then,
        // and exit handlers run in reverse order of registration, so `postAll` runs before the
        // table is destroyed.
        std::call_once(atExit, [] { std::atexit([] { PendingKeyUps::shared().postAll(); }); });
        ToolTimers& timers = *keyUp.timers;
        std::lock_guard lock(lock_);
        // The handler carries only this number. Numbers are not reused, so a late handler cannot
        // claim a newer entry.
        const std::uint64_t token = nextToken_++;
        // Scheduled under the lock so that the handler, which takes it too,
        // always finds its entry complete.
        keyUp.timer = timers.scheduleAfter(delayNanos, [token] { PendingKeyUps::shared().fire(token); });
        waiting_.emplace(token, std::move(keyUp));
    }

    void fire(std::uint64_t token) {
        KeyUp keyUp;
        {
            // Whoever removes the entry under the lock is the one who posts it. A missing token
            // means `postAll` got there first.
            std::lock_guard lock(lock_);
            auto it = waiting_.find(token);
            if (it == waiting_.end()) return;
            keyUp = std::move(it->second);
            waiting_.erase(it);
        }
        keyUp.poster->post(keyUp.keyCode, keyUp.flags, false);
    }

    void postAll() {
        std::map<std::uint64_t, KeyUp> all;
        {
            // Swapping empties the table in one step. A handler already waiting for the lock then
            // finds its token gone and returns, so the key-up is not posted twice. The loop below
            // runs in token order, which is the order of scheduling.
            std::lock_guard lock(lock_);
            all.swap(waiting_);
        }
        for (auto& [token, keyUp] : all) {
            keyUp.timers->cancel(keyUp.timer);
            keyUp.poster->post(keyUp.keyCode, keyUp.flags, false);
        }
    }

    std::size_t count() {
        std::lock_guard lock(lock_);
        return waiting_.size();
    }

private:
    std::mutex lock_;
    std::map<std::uint64_t, KeyUp> waiting_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace

KeystrokeProcessor::KeystrokeProcessor(std::shared_ptr<keys::KeyPoster> poster, ToolTimers* timers)
    : ConfiguredProcessor(ToolType::keystroke),
      poster_(poster ? std::move(poster) : keys::systemKeyPoster()),
      timers_(timers ? *timers : ToolTimers::shared()) {}

std::span<const ValuePort> KeystrokeProcessor::valuePorts() const {
    return kKeystrokePorts;
}

void KeystrokeProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // Other port IDs are ignored. An empty value removes the override, and the stored minimum
    // applies again.
    if (portID == "triggerMinValue") liveTriggerMinValue_.set(value);
}

bool KeystrokeProcessor::fires(const MIDIEvent& event, const KeystrokeProcessorConfig& config) const {
    const std::uint8_t s = event.bytes[0], d1 = event.bytes[1], d2 = event.bytes[2];
    // The status nibble counts from 0 and the setting from 1: status 0x91 gives 1 + 1 = 2 and fits
    // channel 2.
    if (config.triggerChannel >= 1 && (s & 0x0F) + 1 != config.triggerChannel) return false;
    std::int64_t minimum = config.triggerMinValue;
    // The live value is clamped and then truncated, so 63.9 gives 63 and 300 gives 127. NaN is
    // caught first because converting it to an integer is undefined.
    if (const auto live = liveTriggerMinValue_.get())
        minimum = std::isnan(*live) ? 127 : static_cast<std::int64_t>(safe::clamp(*live, 0.0, 127.0));
    const std::uint8_t t = s & 0xF0;
    switch (config.triggerType) {
        case 0:
            return t == 0x90 && event.size == 3 && d2 >= minimum && (config.triggerAny || d1 == config.triggerNote);
        case 1:
            // By MIDI convention a note-on with velocity 0 is a note-off. The minimum plays no
            // part here.
            return (t == 0x80 || (t == 0x90 && d2 == 0)) && (config.triggerAny || d1 == config.triggerNote);
        case 2:
            return t == 0xB0 && event.size == 3 && d2 >= minimum && (config.triggerAny || d1 == config.triggerCC);
        case 3:
            return t == 0xC0 && (config.triggerAny || d1 == config.triggerProgram);
        case 4:
            return true;
        default:
            return false;
    }
}

void KeystrokeProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // One-byte messages such as MIDI clock do not trigger, even with type 4.
    if (event.size >= 2) {
        const auto config = configSnapshot();
        if (fires(event, *config)) fire(*config);
    }
    chain.emit(event);
}

void KeystrokeProcessor::fire(const KeystrokeProcessorConfig& config) {
    const std::uint16_t k = config.keyCode;
    const std::uint64_t m = config.modifierFlags;
    switch (config.actionType) {
        case 0:
            poster_->post(k, m, true);
            if (config.slownessMs > 0) {
                // The cap of 86,400,000 ms, one day, is applied before the conversion to
                // nanoseconds, so the product cannot overflow. A setting of 200 ms becomes
                // 200,000,000.
                const std::uint64_t delay =
                    static_cast<std::uint64_t>(std::min<std::int64_t>(config.slownessMs, 86'400'000)) * 1'000'000;
                // Key code, modifiers and poster are copied into the entry, so a later
                // configuration change does not alter this release. The timer ID of 0 is replaced
                // in `schedule`.
                PendingKeyUps::shared().schedule({poster_, k, m, &timers_, 0}, delay);
            } else {
                poster_->post(k, m, false);
            }
            break;
        case 1:
            poster_->post(k, m, true);
            break;
        case 2:
            poster_->post(k, m, false);
            break;
        default:
            break;
    }
}

void KeystrokeProcessor::postPendingKeyUps() {
    PendingKeyUps::shared().postAll();
}

std::size_t KeystrokeProcessor::pendingKeyUpCount() {
    return PendingKeyUps::shared().count();
}

namespace {

const ConfigCodec<KeystrokeProcessorConfig>& keystrokeCodec() {
    using C = KeystrokeProcessorConfig;
    // Built on first use and shared by encoding and decoding, so both directions use the same
    // field names.
    static const ConfigCodec<C> codec{
        configField<&C::triggerType>("triggerType").required(),
        configField<&C::triggerChannel>("triggerChannel").required(),
        configField<&C::triggerAny>("triggerAny").required(),
        configField<&C::triggerNote>("triggerNote").required(),
        configField<&C::triggerCC>("triggerCC").required(),
        configField<&C::triggerProgram>("triggerProgram").required(),
        configField<&C::triggerMinValue>("triggerMinValue").required(),
        configField<&C::keyCode>("keyCode").required(),
        configField<&C::modifierFlags>("modifierFlags").required(),
        configField<&C::keyDisplayName>("keyDisplayName").required(),
        configField<&C::keyboardLayout>("keyboardLayout").required(),
        configField<&C::actionType>("actionType").required(),
        configField<&C::slownessMs>("slownessMs").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> KeystrokeProcessor::encodeConfig(const KeystrokeProcessorConfig& c) const {
    return keystrokeCodec().encode(c);
}

Result<KeystrokeProcessorConfig> KeystrokeProcessor::decodeConfig(const ConfigData& data) const {
    return keystrokeCodec().decode(data);
}

}  // namespace qv
