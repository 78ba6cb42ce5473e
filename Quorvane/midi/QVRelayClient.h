// Client side of the driver relay: the driver plug-in inside the MIDI server
// copies every packet list sent to a MIDI destination and pushes it over named
// ports to clients that asked for that destination.
//
// A small C-style library over opaque handles with integer status codes, so
// that the interceptor keeps the driver's vocabulary. Open, close, channel
// create/dispose, tap and untap are called from one thread (the main thread);
// handlers run on the client's own relay thread.
//
// Wire protocol, every integer 32-bit host order, driver port "com.quorvane.core":
//   0  client -> driver, no payload; reply exactly 4 bytes: the new client id
//   1  client -> driver, client id: register port "com.quorvane.core.<id>"
//   2  client -> driver, client id + destination unique ID: watch it
//   3  client -> driver, client id + destination unique ID: stop watching
//   driver -> client (any id): destination unique ID, then a packet list
#pragma once

#include <cstdint>
#include <functional>

#include "platform/midi/MidiTypes.h"

namespace qv {

struct QVRelayClient;
struct QVRelayChannel;

// Status codes.
inline constexpr std::int32_t kQVRelayNoErr = 0;
inline constexpr std::int32_t kQVRelayParamErr = -50;       // null handle, out pointer or handler, or endpoint 0
inline constexpr std::int32_t kQVRelayMemFullErr = -108;    // a record or list cannot be obtained
inline constexpr std::int32_t kQVRelayDriverNotFound = 17;  // no port "com.quorvane.core": driver not loaded
// No client id (no reply, send error, reply not 4 bytes), registration could
// not be set up, or the driver could not be told about a new tap.
inline constexpr std::int32_t kQVRelayDriverUnreachable = 18;
inline constexpr std::int32_t kQVRelayAlreadyTapped = 33;
inline constexpr std::int32_t kQVRelayNotTapped = 34;
// Any other code: the MIDI layer's status when the shared client could not be created.

inline constexpr const char* kQVRelayDriverPortName = "com.quorvane.core";
inline constexpr const char* kQVRelaySharedClientName = "com.quorvane.port";
// Seconds for every send and for the client-id reply.
inline constexpr double kQVRelayTimeout = 300.0;

// Receives one relayed packet list and the tap's reference constant. The list
// points into the received message and is valid only during the call. Runs on
// the relay thread: return quickly, never call back into this library.
using QVRelayHandler = std::function<void(const midi::PacketListView& packets, void* refCon)>;

// Connects to the driver and registers; *outClient is cleared first.
std::int32_t QVRelayClientOpen(QVRelayClient** outClient);
// Untaps everything, disposes the channels, stops and joins the relay thread,
// closes the ports and frees the handle. No handler runs after it returns.
std::int32_t QVRelayClientClose(QVRelayClient* client);

std::int32_t QVRelayChannelCreate(QVRelayClient* client, QVRelayHandler handler, QVRelayChannel** outChannel);
// Removes every tap of the channel and frees it. No handler of it runs after it returns.
std::int32_t QVRelayChannelDispose(QVRelayChannel* channel);

// Delivers traffic sent to `endpoint` (a destination) to the channel's
// handler with `refCon`. The driver hears of an endpoint once, when its first
// tap of this client appears; if it cannot be told, the tap is undone and
// kQVRelayDriverUnreachable returned.
std::int32_t QVRelayChannelTap(QVRelayChannel* channel, void* refCon, midi::EndpointRef endpoint);
// Stops that delivery. Returns 0 even when the driver could not be told.
std::int32_t QVRelayChannelUntap(QVRelayChannel* channel, midi::EndpointRef endpoint);

}  // namespace qv
