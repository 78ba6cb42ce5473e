// Message: the root of the monitor's MIDI message classes.
//
// Messages are immutable, shared objects (MessagePtr) passed between parsers,
// buffers, histories and views without copying; identity is the object. The
// only state that changes after creation is the originating endpoint name and
// the route information slot. Both may be set from any thread after the
// message has been shared.
//
// Parsers make millions of messages a second and the monitor's history keeps
// hundreds of thousands alive, so the object is kept small: the route
// information, which nothing sets in normal use, lives in a side table, and a
// flag in the message says whether it has an entry there.
#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "QuorvaneCore/EndpointName.h"
#include "QuorvaneCore/MessageTypeMask.h"
#include "platform/clock/HostClock.h"

namespace qv {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

class Message;
using MessagePtr = std::shared_ptr<const Message>;

class Message {
public:
    // A time stamp of 0 takes the current host time and sets
    // timeStampWasZeroWhenReceived; any other value is kept as given.
    Message(clock::HostTime timeStamp, std::uint8_t statusByte, EndpointName originatingEndpointName = {})
        : timeStamp_(timeStamp != 0 ? timeStamp : clock::hostTimeNow()),
          name_(std::move(originatingEndpointName)),
          statusByte_(statusByte),
          timeStampWasZero_(timeStamp == 0) {}
    // Inline, so that freeing a message of a final class makes no call.
    virtual ~Message() {
        if (hasRouteInfo_.load(std::memory_order_relaxed)) [[unlikely]]
            dropRouteInfo();
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // A shared message made with the base initializer.
    static MessagePtr create(clock::HostTime timeStamp, std::uint8_t statusByte, EndpointName name = {});

    // The identity: two messages are the same only when they are the same object.
    const Message* id() const { return this; }
    // Host time at which the message was received.
    clock::HostTime timeStamp() const { return timeStamp_; }
    // The MIDI status byte, or the value the subclass derives.
    std::uint8_t statusByte() const { return statusByte_; }
    // True when the creator passed time stamp 0 and the current host time was taken.
    bool timeStampWasZeroWhenReceived() const { return timeStampWasZero_; }

    // Display name of the endpoint the message came from; the text stays valid
    // while the message lives and keeps this name. A reader racing a rename
    // takes endpointName() instead.
    std::optional<std::string_view> originatingEndpointName() const { return endpointName().get(); }
    // The same name as a handle (cheap to compare and to copy); its text stays
    // valid while the handle lives.
    EndpointName endpointName() const { return name_.load(); }
    // Whether the message's name is this one: cheaper than taking the handle.
    bool hasEndpointName(const EndpointName& name) const { return name_.holds(name); }
    // Replaces the name; safe on any thread, readers see the old or the new name.
    void setOriginatingEndpointName(EndpointName name) const { name_.store(std::move(name)); }

    // The route information slot: absent at creation (null), and nothing sets it yet.
    std::shared_ptr<const std::any> routeInfo() const {
        if (!hasRouteInfo_.load(std::memory_order_acquire)) return nullptr;
        return loadRouteInfo();
    }
    // Replaces the route information (null clears it); safe on any thread.
    void setRouteInfo(std::shared_ptr<const std::any> info) const;

    // The message's kind, exactly one bit; the base class reports invalid.
    virtual MessageTypeMask typeMask() const;
    // True when mask and typeMask() share a bit.
    bool matchesTypeMask(MessageTypeMask mask) const { return !typeMask().isDisjoint(mask); }
    // Number of data bytes the message carries; 0 for the base class.
    virtual std::size_t otherDataLength() const;
    // The data bytes (valid while the message lives); none for the base class.
    virtual std::optional<ByteSpan> otherData() const;

private:
    std::shared_ptr<const std::any> loadRouteInfo() const;
    void dropRouteInfo() const noexcept;

    clock::HostTime timeStamp_;
    mutable AtomicEndpointName name_;
    std::uint8_t statusByte_;
    bool timeStampWasZero_;
    // True while the side table holds route information for this message.
    mutable std::atomic<bool> hasRouteInfo_{false};
};

}  // namespace qv
