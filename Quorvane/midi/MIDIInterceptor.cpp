/*
 * Collects the MIDI messages sent to tapped endpoints and hands them to the owner in batches on
 * the main thread. Packets from the driver relay or a listening back end enter through
 * handleRelayedPackets, those of own inputs through a chain callback, and both go on to
 * bufferParsed, which uses the endpoint's parser and buffer. The callbacks share the registries
 * and the waker rather than the interceptor. start chooses the route and must precede any tap,
 * since a tap without a channel or listener does nothing; stop takes everything down, after which
 * start can run again.
 */
#include "Quorvane/midi/MIDIInterceptor.h"

#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "Quorvane/midi/MessageParser.h"
#include "Quorvane/midi/ParserRegistry.h"
#include "Quorvane/midi/PerSourceBufferRegistry.h"
#include "Quorvane/midi/QVRelayClient.h"
#include "platform/midi/DestinationListener.h"
#include "platform/midi/MidiSystem.h"
#include "platform/midi/PacketList.h"

namespace qv {

namespace {

void* refConFor(std::uint32_t endpoint) {
    // The endpoint number is carried in the pointer's own bits, so there is nothing to own or free
    // and the result must never be dereferenced. handleRelayedPackets casts it back the same way.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(endpoint));
}

}  // namespace

std::shared_ptr<MIDIInterceptor> MIDIInterceptor::create(std::shared_ptr<midi::MidiBackend> backend) {
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because start calls weak_from_this.
    return std::shared_ptr<MIDIInterceptor>(new MIDIInterceptor(std::move(backend)));
}

MIDIInterceptor::MIDIInterceptor(std::shared_ptr<midi::MidiBackend> backend)
    : parserRegistry_(std::make_shared<ParserRegistry>()),
      buffers_(std::make_shared<PerSourceBufferRegistry>(kBufferCapacity)),
      mainLoop_(runtime::RunLoop::main()),
      flushWaker_(std::make_shared<runtime::SleepingTimer::Waker>(mainLoop_)),
      backend_(std::move(backend)) {}

// The relay handles are plain C handles: an interceptor dropped while
// listening would otherwise keep its relay thread and the driver's taps.
MIDIInterceptor::~MIDIInterceptor() {
    // After an explicit stop all three are null and nothing is done twice. channelRef_ needs no
    // test, as it is set only while ctxRef_ is.
    if (ctxRef_ || flushTimer_ || directListener_) stop();
}

void MIDIInterceptor::start() {
    if (ctxRef_ || directListener_) return;
    if (!backend_) backend_ = midi::MidiSystem::shared();
    // The cast decides the route for the whole session: directListener_ and channelRef_ are never
    // both set, and the tap methods choose their branch by testing directListener_.
    if (auto listener = std::dynamic_pointer_cast<midi::DestinationListener>(backend_)) {
        directListener_ = std::move(listener);
    } else if (!openRelay()) {
        return;
    }
    isAvailable_ = true;

    // A strong capture would form a cycle, interceptor to timer to callback and back, and the
    // destructor would never run.
    std::weak_ptr<MIDIInterceptor> weak = weak_from_this();
    flushTimer_ = std::make_unique<runtime::SleepingTimer>(
        flushWaker_, kFlushInterval,
        [weak] {
            auto self = weak.lock();
            if (!self) return false;
            const bool before = self->beforeTimerFlush_ && self->beforeTimerFlush_();
            // deliverPending stands on the left of || so that it runs even when the owner's pass
            // took something; the other way round, short-circuiting would skip the drain.
            return self->deliverPending() || before;
        },
        [weak] {
            auto self = weak.lock();
            return self && self->pendingMessageCount() > 0;
        });
}

bool MIDIInterceptor::openRelay() {
    QVRelayClient* client = nullptr;
    if (QVRelayClientOpen(&client) != kQVRelayNoErr || !client) {
        isAvailable_ = false;
        return false;
    }
    ctxRef_ = client;

    QVRelayChannel* channel = nullptr;
    const auto status = QVRelayChannelCreate(
        ctxRef_,
        [buffers = buffers_, parsers = parserRegistry_, waker = flushWaker_](const midi::PacketListView& packets,
                                                                             void* refCon) {
            handleRelayedPackets(packets, refCon, *buffers, *parsers, *waker);
        },
        &channel);
    // Closing the client also puts ctxRef_ back to null; left set, it would make the next start
    // return at once instead of trying again.
    if (status != kQVRelayNoErr || !channel) {
        (void)QVRelayClientClose(std::exchange(ctxRef_, nullptr));
        isAvailable_ = false;
        return false;
    }
    channelRef_ = channel;
    return true;
}

void MIDIInterceptor::stop() {
    flushTimer_.reset();
    // Must come before the listener and channel are given up, because untapOne works through them.
    untapAll();
    directListener_.reset();
    // The channel goes before the client it was created on.
    if (channelRef_) (void)QVRelayChannelDispose(std::exchange(channelRef_, nullptr));
    if (ctxRef_) (void)QVRelayClientClose(std::exchange(ctxRef_, nullptr));
    isAvailable_ = false;
}

namespace {

// What one hand-over brought for `endpoint`, parsed into its buffer by
// `parse(parser, messages)`; the flush timer is woken when anything came.
template <typename Parse>
void bufferParsed(std::uint32_t endpoint, PerSourceBufferRegistry& buffers, ParserRegistry& parsers,
                  runtime::SleepingTimer::Waker& flushWaker, Parse&& parse) {
    // Only what already waits is compared with the capacity: at 199,999 messages a whole list is
    // still parsed and passed to append, at 200,000 it is dropped.
    const auto buffer = buffers.buffer(endpoint);
    // Checked before parsing, so a monitor that falls behind costs no parsing.
    if (buffer->count() >= MIDIInterceptor::kBufferCapacity) return;
    const auto parser = parsers.parser(endpoint);
    if (!parser) return;  // untapped while the driver still relayed it
    // Kept per MIDI thread, so a list's messages cost no allocation on their way to the buffer.
    thread_local std::vector<MessagePtr> batch;
    // If an earlier parse threw, its messages would still be here, possibly those of another
    // endpoint.
    batch.clear();
    parse(*parser, batch);
    if (batch.empty()) return;
    buffer->append(batch);
    batch.clear();
    // Waking comes after the append, since a timer woken earlier could count nothing pending and
    // go back to sleep.
    flushWaker.wake();
}

}  // namespace

void MIDIInterceptor::handleRelayedPackets(const midi::PacketListView& packets, void* refCon,
                                           PerSourceBufferRegistry& buffers, ParserRegistry& parsers,
                                           runtime::SleepingTimer::Waker& flushWaker) {
    const auto endpoint = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(refCon));
    bufferParsed(endpoint, buffers, parsers, flushWaker, [&](MessageParser& parser, std::vector<MessagePtr>& batch) {
        // The whole list goes into one batch, so three packets of two messages each cost one
        // append and one wake.
        for (const midi::Packet& packet : packets) parser.parse(packet.data, packet.timeStamp, batch);
    });
}

bool MIDIInterceptor::flush() {
    // The timer firing after this pass would find what came since, which
    // the next such pass takes anyway: one wake-up of the main thread less.
    if (flushTimer_) flushTimer_->deferFire(kFlushInterval);
    return deliverPending();
}

bool MIDIInterceptor::deliverPending() {
    assert(runtime::RunLoop::isMainThread());
    auto batch = buffers_->drainAll();
    if (batch.empty()) return false;
    // With no handler set the drained messages are discarded, and the result is still true: it
    // says that something was taken, not that it was received.
    if (onMessages_) onMessages_(std::move(batch));
    return true;
}

void MIDIInterceptor::tapDestination(const MIDIDestinationInfo& destination) {
    if (!channelRef_ && !directListener_) return;
    const std::uint32_t endpoint = destination.endpointRef;
    if (activeEndpoints_.contains(endpoint)) return;
    // The arrow sets a destination apart from a source of the same name.
    auto parser = std::make_shared<MessageParser>(EndpointName(destination.displayName + " \u2192"));
    // Parser and buffer must be in place before the tap is made, because packets can arrive on
    // another thread as soon as it exists. Both failure branches below remove them again.
    parserRegistry_->setParser(std::move(parser), endpoint);
    buffers_->ensureBuffer(endpoint);
    if (directListener_) {
        auto listening = directListener_->listenToDestination(
            endpoint, [buffers = buffers_, parsers = parserRegistry_, waker = flushWaker_,
                       endpoint](const midi::PacketListView& packets) {
                handleRelayedPackets(packets, refConFor(endpoint), *buffers, *parsers, *waker);
            });
        if (!listening) {
            parserRegistry_->removeParser(endpoint);
            buffers_->removeBuffer(endpoint);
            return;
        }
        directTaps_[endpoint] = *listening;
        // setPatient reaches only the listeners that exist when it is called, so a new one is
        // given the current setting here.
        if (patient_) (void)backend_->setPatientReader(*listening, true);
    } else if (QVRelayChannelTap(channelRef_, refConFor(endpoint), endpoint) != kQVRelayNoErr) {
        parserRegistry_->removeParser(endpoint);
        buffers_->removeBuffer(endpoint);
        return;
    }
    // Recorded only once the tap has succeeded, so a refused destination can be tapped again
    // later.
    activeEndpoints_.insert(endpoint);
}

void MIDIInterceptor::setPatient(bool patient) {
    // The new value is stored even with nothing tapped, for later taps to pick up. Going from
    // false to true continues to the loop; true to true returns.
    if (std::exchange(patient_, patient) == patient) return;
    for (const auto& [endpoint, listener] : directTaps_) (void)backend_->setPatientReader(listener, patient);
}

void MIDIInterceptor::untapDestination(const MIDIDestinationInfo& destination) {
    const std::uint32_t endpoint = destination.endpointRef;
    if ((!channelRef_ && !directListener_) || !activeEndpoints_.contains(endpoint)) return;
    // The supply is cut before the parser is removed; a packet still on its way then finds no
    // parser and is dropped in bufferParsed.
    untapOne(endpoint);
    activeEndpoints_.erase(endpoint);
    parserRegistry_->removeParser(endpoint);
    buffers_->removeBuffer(endpoint);
}

// Leaves activeEndpoints_ alone, because untapAll calls this while iterating over that set;
// callers erase the entry themselves.
void MIDIInterceptor::untapOne(std::uint32_t endpoint) {
    if (directListener_) {
        if (auto it = directTaps_.find(endpoint); it != directTaps_.end()) {
            (void)directListener_->stopListening(it->second);
            directTaps_.erase(it);
        }
    } else {
        (void)QVRelayChannelUntap(channelRef_, endpoint);
    }
}

void MIDIInterceptor::tapOwnInput(const VirtualPortManager::InputPtr& input) {
    if ((!channelRef_ && !directListener_) || !input) return;
    const std::uint32_t endpoint = input->endpointRef();
    // Parsers and buffers are keyed by endpoint, so hearing one by two routes would replace its
    // parser and buffer each message twice.
    if (endpoint == 0 || ownTaps_.contains(endpoint) || activeEndpoints_.contains(endpoint)) return;
    parserRegistry_->setParser(std::make_shared<MessageParser>(EndpointName(input->name() + " \u2192")), endpoint);
    buffers_->ensureBuffer(endpoint);
    // On the input's MIDI thread, one packet at a time, as the relay handler.
    input->addChainCallback(chainID_, [buffers = buffers_, parsers = parserRegistry_, waker = flushWaker_, endpoint](
                                          const std::uint8_t* data, std::int64_t size, clock::HostTime time, bool) {
        bufferParsed(endpoint, *buffers, *parsers, *waker, [&](MessageParser& parser, std::vector<MessagePtr>& batch) {
            parser.parse(std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)), time, batch);
        });
    });
    ownTaps_[endpoint] = input;
}

void MIDIInterceptor::untapOwnInput(VirtualPortManager::VirtualInput& input) {
    for (auto it = ownTaps_.begin(); it != ownTaps_.end(); ++it) {
        // Matches by object identity; an expired entry locks to null and so cannot equal the
        // input's address.
        if (it->second.lock().get() != &input) continue;
        input.removeChainCallback(chainID_);
        parserRegistry_->removeParser(it->first);
        buffers_->removeBuffer(it->first);
        ownTaps_.erase(it);
        return;
    }
}

std::set<std::uint32_t> MIDIInterceptor::ownInputEndpoints() const {
    std::set<std::uint32_t> out;
    for (const auto& [endpoint, input] : ownTaps_) out.insert(endpoint);
    return out;
}

void MIDIInterceptor::untapAll() {
    for (const auto& [endpoint, weak] : ownTaps_)
        if (auto input = weak.lock()) input->removeChainCallback(chainID_);
    ownTaps_.clear();
    if (!channelRef_ && !directListener_) return;
    for (const std::uint32_t endpoint : activeEndpoints_) untapOne(endpoint);
    activeEndpoints_.clear();
    // Also removes the parsers of the own inputs, whose entries were cleared above without
    // touching the registry.
    parserRegistry_->removeAllParsers();
    buffers_->removeAllBuffers();
}

std::shared_ptr<MessageParser> MIDIInterceptor::parserFor(std::uint32_t endpoint) const {
    return parserRegistry_->parser(endpoint);
}

std::int64_t MIDIInterceptor::pendingMessageCount() const {
    std::int64_t total = 0;
    // Own inputs are not in activeEndpoints_ and are added separately: destinations holding 3 and
    // 5 messages and an own input holding 2 give 10.
    for (const std::uint32_t endpoint : activeEndpoints_) total += buffers_->buffer(endpoint)->count();
    for (const auto& [endpoint, input] : ownTaps_) total += buffers_->buffer(endpoint)->count();
    return total;
}

}  // namespace qv
