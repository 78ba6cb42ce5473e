// Shared vocabulary of the MIDI layer: object references, unique IDs,
// properties, notifications, callbacks and status codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/midi/PacketList.h"

namespace qv::midi {

// Clients, ports and endpoints are named by references that stay valid while
// the object exists in this run; 0 is never a valid reference.
using ObjectRef = std::uint32_t;
using ClientRef = ObjectRef;
using PortRef = ObjectRef;
using EndpointRef = ObjectRef;
// Identifies an endpoint across runs.
using UniqueID = std::int32_t;

enum class EndpointKind { source, destination };

enum class Property { uniqueID, name, displayName, manufacturer, model, driverOwner };

// Message ids of setup notifications.
enum class NotificationID : std::int32_t {
    setupChanged = 1,
    objectAdded = 2,
    objectRemoved = 3,
    propertyChanged = 4,
};

struct Notification {
    std::int32_t messageID = 0;
    // The endpoint concerned; 0 for setupChanged.
    EndpointRef object = 0;
    EndpointKind kind = EndpointKind::source;
    bool operator==(const Notification&) const = default;
};

struct FoundObject {
    EndpointRef ref = 0;
    EndpointKind kind = EndpointKind::source;
    bool operator==(const FoundObject&) const = default;
};

struct CreatedEndpoint {
    EndpointRef ref = 0;
    UniqueID uniqueID = 0;
    // The requested unique ID was taken by another object; `uniqueID` is a fresh one.
    bool requestedIDRefused = false;
    bool operator==(const CreatedEndpoint&) const = default;
};

// Every callback runs on a thread of the MIDI layer, serially per port, never
// inside the send or received call that caused it. The view is valid only
// during the call.
using NotifyCallback = std::function<void(const Notification&)>;
using ReadCallback = std::function<void(const PacketListView& list, void* connectionContext)>;
using ReceiveCallback = std::function<void(const PacketListView& list)>;

// Status codes carried in Error::code by failing MIDI operations.
namespace status {
inline constexpr int invalidClient = -20001;
inline constexpr int invalidPort = -20002;
inline constexpr int wrongEndpointType = -20003;
inline constexpr int noConnection = -20004;
inline constexpr int unknownEndpoint = -20005;
inline constexpr int unknownProperty = -20006;
inline constexpr int wrongPropertyType = -20007;
inline constexpr int alreadyConnected = -20008;
inline constexpr int idNotUnique = -20009;
inline constexpr int notPermitted = -20010;
inline constexpr int invalidArgument = -20011;
inline constexpr int serverError = -20012;
}  // namespace status

// A failed MIDI operation: one of the codes above and a readable message.
inline Error statusError(int code, std::string message) {
    return Error{std::move(message), code};
}

}  // namespace qv::midi
