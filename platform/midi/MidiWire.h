// The wire of the shared MIDI server: message ids and the field encoding of
// requests, replies and deliveries between SharedMidiBackend (and
// MidiServerControl) and MidiServerService. Host byte order, packed; strings
// and byte runs carry a 32-bit length. Readers are bounds-checked: a short or
// malformed message reads as failed, never past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/midi/MidiTypes.h"

namespace qv::midi::wire {

// The daemon's port, in the per-user ports folder.
inline constexpr const char* kServerPortName = "com.velmorra.quorvane.midiserver";
// A client process's delivery port is "<server port>.client.<pid>.<n>".
inline constexpr const char* kClientPortInfix = ".client.";

enum class Request : std::int32_t {
    hello = 1,  // delivery port name -> session id
    goodbye,
    createClient,
    disposeClient,
    sources,
    destinations,
    integerProperty,
    stringProperty,
    setIntegerProperty,
    setStringProperty,
    findByUniqueID,
    createInputPort,
    createOutputPort,
    disposePort,
    connectSource,
    disconnectSource,
    send,
    createVirtualSource,
    createVirtualDestination,
    received,
    disposeEndpoint,
    // Device side (MidiServerControl); no session.
    addDeviceEndpoint = 100,
    renameDeviceEndpoint,
    removeDeviceEndpoint,
    injectFromSource,
    takeDelivered,
    failNextPropertyRead,
    failNextCreate,
    serverPid,
};

// Packet lists that fit one frame with the fields around them.
inline constexpr std::size_t kMaxListBytes = (1u << 20) - 64;

// One-way messages from the daemon to a client process's delivery port.
enum class Delivery : std::int32_t {
    read = 1,     // input port, connection generation, packet list
    notify = 2,   // client, notification
    receive = 3,  // virtual destination, packet list
};

class Writer {
public:
    Writer& u8(std::uint8_t v);
    Writer& u32(std::uint32_t v);
    Writer& i32(std::int32_t v);
    Writer& u64(std::uint64_t v);
    Writer& str(const std::string& s);
    Writer& optStr(const std::optional<std::string>& s);
    Writer& optI32(const std::optional<std::int32_t>& v);
    Writer& blob(std::span<const std::uint8_t> bytes);
    // Without a length: the rest of the message (packet lists).
    Writer& tail(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Each returns false (and leaves the reader failed) when the field does not fit.
    bool u8(std::uint8_t& v);
    bool u32(std::uint32_t& v);
    bool i32(std::int32_t& v);
    bool u64(std::uint64_t& v);
    bool str(std::string& s);
    bool optStr(std::optional<std::string>& s);
    bool optI32(std::optional<std::int32_t>& v);
    bool blob(std::vector<std::uint8_t>& out);
    bool property(Property& p);
    bool kind(EndpointKind& k);
    std::span<const std::uint8_t> tail();
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    bool take(void* out, std::size_t n);
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Replies: an error code (0 for success), then the message or the fields.
std::vector<std::uint8_t> errorReply(const Error& error);
Writer okReply();
// Reads the code of a reply; on success leaves `reader` at the fields.
Status readReplyStatus(Reader& reader);

}  // namespace qv::midi::wire
