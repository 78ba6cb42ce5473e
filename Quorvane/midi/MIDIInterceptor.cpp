#include "Quorvane/midi/MIDIInterceptor.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>

#include "Quorvane/midi/MessageParser.h"
#include "Quorvane/midi/ParserRegistry.h"
#include "Quorvane/midi/PerSourceBufferRegistry.h"
#include "Quorvane/midi/QVRelayClient.h"
#include "platform/midi/PacketList.h"

namespace qv {

namespace {

void* refConFor(std::uint32_t endpoint) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(endpoint));
}

}  // namespace

std::shared_ptr<MIDIInterceptor> MIDIInterceptor::create() {
    return std::shared_ptr<MIDIInterceptor>(new MIDIInterceptor());
}

MIDIInterceptor::MIDIInterceptor()
    : parserRegistry_(std::make_shared<ParserRegistry>()),
      buffers_(std::make_shared<PerSourceBufferRegistry>(kBufferCapacity)),
      mainLoop_(runtime::RunLoop::main()) {}

// The relay handles are plain C handles: an interceptor dropped while
// listening would otherwise keep its relay thread and the driver's taps.
MIDIInterceptor::~MIDIInterceptor() {
    if (ctxRef_ || flushTimer_) stop();
}

void MIDIInterceptor::start() {
    if (ctxRef_) return;
    QVRelayClient* client = nullptr;
    if (QVRelayClientOpen(&client) != kQVRelayNoErr || !client) {
        isAvailable_ = false;
        return;
    }
    ctxRef_ = client;

    QVRelayChannel* channel = nullptr;
    const auto status = QVRelayChannelCreate(
        ctxRef_,
        [buffers = buffers_, parsers = parserRegistry_](const midi::PacketListView& packets, void* refCon) {
            handleRelayedPackets(packets, refCon, *buffers, *parsers);
        },
        &channel);
    if (status != kQVRelayNoErr || !channel) {
        (void)QVRelayClientClose(std::exchange(ctxRef_, nullptr));
        isAvailable_ = false;
        return;
    }
    channelRef_ = channel;
    isAvailable_ = true;

    std::weak_ptr<MIDIInterceptor> weak = weak_from_this();
    flushTimer_ = mainLoop_->addTimer(
        kFlushInterval, kFlushInterval,
        [weak] {
            if (auto self = weak.lock()) self->flush();
        },
        runtime::RunLoopMode::common);
}

void MIDIInterceptor::stop() {
    if (flushTimer_) mainLoop_->cancelTimer(*std::exchange(flushTimer_, std::nullopt));
    untapAll();
    if (channelRef_) (void)QVRelayChannelDispose(std::exchange(channelRef_, nullptr));
    if (ctxRef_) (void)QVRelayClientClose(std::exchange(ctxRef_, nullptr));
    isAvailable_ = false;
}

void MIDIInterceptor::handleRelayedPackets(const midi::PacketListView& packets, void* refCon,
                                           PerSourceBufferRegistry& buffers, ParserRegistry& parsers) {
    const auto endpoint = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(refCon));
    const auto buffer = buffers.buffer(endpoint);
    // Checked before parsing, so a monitor that falls behind costs no parsing.
    if (buffer->count() >= kBufferCapacity) return;
    const auto parser = parsers.parser(endpoint);
    if (!parser) return;  // untapped while the driver still relayed it
    std::vector<MessagePtr> batch;
    for (const midi::Packet& packet : packets) parser->parse(packet.data, packet.timeStamp, batch);
    if (!batch.empty()) buffer->append(batch);
}

void MIDIInterceptor::flush() {
    assert(runtime::RunLoop::isMainThread());
    auto batch = buffers_->drainAll();
    if (!batch.empty() && onMessages_) onMessages_(std::move(batch));
}

void MIDIInterceptor::tapDestination(const MIDIDestinationInfo& destination) {
    if (!channelRef_) return;
    const std::uint32_t endpoint = destination.endpointRef;
    if (activeEndpoints_.contains(endpoint)) return;
    // The arrow sets a destination apart from a source of the same name.
    auto parser = std::make_shared<MessageParser>(EndpointName(destination.displayName + " \u2192"));
    parserRegistry_->setParser(std::move(parser), endpoint);
    buffers_->ensureBuffer(endpoint);
    if (QVRelayChannelTap(channelRef_, refConFor(endpoint), endpoint) != kQVRelayNoErr) {
        parserRegistry_->removeParser(endpoint);
        buffers_->removeBuffer(endpoint);
        return;
    }
    activeEndpoints_.insert(endpoint);
}

void MIDIInterceptor::untapDestination(const MIDIDestinationInfo& destination) {
    const std::uint32_t endpoint = destination.endpointRef;
    if (!channelRef_ || !activeEndpoints_.contains(endpoint)) return;
    (void)QVRelayChannelUntap(channelRef_, endpoint);
    activeEndpoints_.erase(endpoint);
    parserRegistry_->removeParser(endpoint);
    buffers_->removeBuffer(endpoint);
}

void MIDIInterceptor::untapAll() {
    if (!channelRef_) return;
    for (const std::uint32_t endpoint : activeEndpoints_) (void)QVRelayChannelUntap(channelRef_, endpoint);
    activeEndpoints_.clear();
    parserRegistry_->removeAllParsers();
    buffers_->removeAllBuffers();
}

std::shared_ptr<MessageParser> MIDIInterceptor::parserFor(std::uint32_t endpoint) const {
    return parserRegistry_->parser(endpoint);
}

std::int64_t MIDIInterceptor::pendingMessageCount() const {
    std::int64_t total = 0;
    for (const std::uint32_t endpoint : activeEndpoints_) total += buffers_->buffer(endpoint)->count();
    return total;
}

}  // namespace qv
