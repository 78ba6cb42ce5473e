#include "Quorvane/midi/PortInputStream.h"

#include <cassert>
#include <utility>

#include "Quorvane/midi/MessageParser.h"
#include "platform/midi/MidiSystem.h"

namespace qv {

std::shared_ptr<PortInputStream> PortInputStream::create(std::uint32_t clientRef,
                                                         std::shared_ptr<midi::MidiBackend> backend) {
    return std::shared_ptr<PortInputStream>(new PortInputStream(clientRef, std::move(backend)));
}

PortInputStream::PortInputStream(std::uint32_t clientRef, std::shared_ptr<midi::MidiBackend> backend)
    : clientRef_(clientRef),
      backend_(backend ? std::move(backend) : midi::MidiSystem::shared()),
      mainLoop_(runtime::RunLoop::main()) {}

// The port's callback captures no stream, so a stream dropped while started
// must still give its port back.
PortInputStream::~PortInputStream() {
    stop();
}

void PortInputStream::read(const midi::PacketListView& list, void* context) {
    if (!context) return;
    // Held for the whole callback; disconnect also waits for it to finish.
    const auto ctx = static_cast<EndpointContext*>(context)->shared_from_this();
    // Kept per MIDI thread, so a packet's messages cost no allocation on their way to the buffer.
    thread_local std::vector<MessagePtr> messages;
    messages.clear();
    for (const midi::Packet& packet : list) ctx->parser->parse(packet.data, packet.timeStamp, messages);
    if (messages.empty()) return;
    ctx->buffer->append(messages);
    if (ctx->drainWaker) ctx->drainWaker->wake();
    messages.clear();
}

void PortInputStream::start() {
    if (inputPortRef_ != 0) return;
    auto port = backend_->createInputPort(clientRef_, "Quorvane Input", &PortInputStream::read);
    if (!port.ok()) return;
    inputPortRef_ = *port;
    if (patient_) (void)backend_->setPatientReader(inputPortRef_, true);
    makeDrainTimer();
}

void PortInputStream::makeDrainTimer() {
    std::weak_ptr<PortInputStream> weak = weak_from_this();
    // The producers hold the waker: it outlives a timer made again. The old
    // timer goes first: going, it cancels the timer its waker names.
    auto waker = drainTimer_ ? drainTimer_->waker() : std::make_shared<runtime::SleepingTimer::Waker>(mainLoop_);
    drainTimer_.reset();
    drainTimer_ = std::make_unique<runtime::SleepingTimer>(
        std::move(waker), drainInterval(),
        [weak] {
            assert(runtime::RunLoop::isMainThread());
            auto self = weak.lock();
            return self && self->drain();
        },
        [weak] {
            auto self = weak.lock();
            return self && self->pendingMessageCount() > 0;
        });
    // A drain a little early costs nothing, a wake-up of the main thread of
    // its own does: it rides a pass the thread makes anyway (a studio's
    // display) when one comes that close before it. Its passes stay more
    // than half an interval and less than one and a half apart, which the
    // loop watch's decay tick, riding them in turn, counts on.
    drainTimer_->setTolerance(drainInterval() * 0.4);
}

void PortInputStream::setPatient(bool patient) {
    if (std::exchange(patient_, patient) == patient || inputPortRef_ == 0) return;
    (void)backend_->setPatientReader(inputPortRef_, patient);
    // Patient readers are handed a tenth of a second at a time, so that a
    // drain seldom wakes the thread only to find nothing.
    makeDrainTimer();
}

void PortInputStream::stop() {
    drainTimer_.reset();
    for (const std::uint32_t endpoint : connectedEndpoints_) (void)backend_->disconnectSource(inputPortRef_, endpoint);
    // Only now, with no callback running for them, may the contexts go.
    connectedEndpoints_.clear();
    endpointContexts_.clear();
    if (inputPortRef_ != 0) {
        lostBefore_ = lostMessageCount();
        (void)backend_->disposePort(inputPortRef_);
        inputPortRef_ = 0;
    }
}

std::uint64_t PortInputStream::lostMessageCount() const {
    return lostBefore_ + (inputPortRef_ != 0 ? backend_->lostInputEventCount(inputPortRef_) : 0);
}

void PortInputStream::connectSource(const MIDISourceInfo& source) {
    if (!isStarted() || connectedEndpoints_.contains(source.endpointRef)) return;
    auto context = std::make_shared<EndpointContext>();
    context->parser = std::make_shared<MessageParser>(EndpointName(source.displayName));
    context->buffer = std::make_shared<MIDIMessageRingBuffer>();
    if (drainTimer_) context->drainWaker = drainTimer_->waker();
    endpointContexts_[source.endpointRef] = context;
    if (backend_->connectSource(inputPortRef_, source.endpointRef, context.get()).ok()) {
        connectedEndpoints_.insert(source.endpointRef);
    } else {
        endpointContexts_.erase(source.endpointRef);
    }
}

void PortInputStream::disconnectSource(const MIDISourceInfo& source) {
    if (!isStarted() || !connectedEndpoints_.contains(source.endpointRef)) return;
    (void)backend_->disconnectSource(inputPortRef_, source.endpointRef);
    connectedEndpoints_.erase(source.endpointRef);
    endpointContexts_.erase(source.endpointRef);
}

void PortInputStream::updateEndpointNames(const std::vector<MIDISourceInfo>& sources) {
    for (const MIDISourceInfo& source : sources) {
        if (!connectedEndpoints_.contains(source.endpointRef)) continue;
        auto it = endpointContexts_.find(source.endpointRef);
        if (it != endpointContexts_.end()) it->second->parser->setOriginatingEndpointName(source.displayName);
    }
}

bool PortInputStream::drain() {
    std::vector<MessagePtr> batch;
    for (const auto& [endpoint, context] : endpointContexts_) context->buffer->drainInto(batch);
    if (batch.empty()) return false;
    if (messageHandler_) {
        auto handler = messageHandler_;  // the handler may stop or replace the stream's handler
        handler(std::move(batch));
    }
    return true;
}

std::int64_t PortInputStream::pendingMessageCount() const {
    std::int64_t total = 0;
    for (const auto& [endpoint, context] : endpointContexts_) total += context->buffer->count();
    return total;
}

}  // namespace qv
