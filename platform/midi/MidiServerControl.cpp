/*
 * Gives callers one interface to the device side of a MIDI server, whether that server is an
 * object in this process or sits behind a port. The in-process variant forwards each call
 * directly. The remote one encodes the arguments with a Writer, passes them through exchange(),
 * and decodes what follows the reply's status with a Reader. The two factories at the end choose
 * the variant, so callers see only the base class.
 */
#include "platform/midi/MidiServerControl.h"

#include <unistd.h>

#include "platform/ports/RemotePort.h"

namespace qv::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using wire::Reader;
using wire::Request;
using wire::Writer;

// Shares ownership of the server, so the server lives at least as long as this object. The pointer
// is used unchecked and must not be null.
class InProcessControl final : public MidiServerControl {
public:
    explicit InProcessControl(std::shared_ptr<MidiServer> server) : server_(std::move(server)) {}
    Result<EndpointRef> addDeviceEndpoint(EndpointKind kind, const MidiServer::DeviceEndpoint& info) override {
        return server_->addDeviceEndpoint(kind, info);
    }
    Status renameDeviceEndpoint(EndpointRef e, const std::string& name) override {
        return server_->renameDeviceEndpoint(e, name);
    }
    Status removeDeviceEndpoint(EndpointRef e) override { return server_->removeDeviceEndpoint(e); }
    Status injectFromSource(EndpointRef s, const PacketListView& list) override {
        return server_->injectFromSource(s, list);
    }
    std::vector<Bytes> takeDelivered(EndpointRef d) override { return server_->takeDelivered(d); }
    void failNextPropertyRead(int code) override { server_->failNextPropertyRead(code); }
    void failNextCreate(int code) override { server_->failNextCreate(code); }
    std::int64_t serverPid() override { return ::getpid(); }

private:
    std::shared_ptr<MidiServer> server_;
};

class RemoteControl final : public MidiServerControl {
public:
    explicit RemoteControl(std::unique_ptr<ports::RemotePort> port) : port_(std::move(port)) {}

    Result<EndpointRef> addDeviceEndpoint(EndpointKind kind, const MidiServer::DeviceEndpoint& info) override {
        Writer w;
        // The kind travels as one byte, 0 for a source and 1 for anything else. The order of the
        // fields is part of the wire format, so a change here needs the same change where the
        // request is decoded.
        w.u8(kind == EndpointKind::source ? 0 : 1)
            .str(info.name)
            .optStr(info.displayName)
            .optStr(info.manufacturer)
            .optStr(info.model)
            .optStr(info.driverOwner)
            .optI32(info.uniqueID);
        auto reply = exchange(Request::addDeviceEndpoint, w);
        if (!reply) return reply.error();
        Reader r(*reply);
        EndpointRef ref = 0;
        if (!r.u32(ref)) return malformed();
        return ref;
    }
    Status renameDeviceEndpoint(EndpointRef e, const std::string& name) override {
        Writer w;
        w.u32(e).str(name);
        return statusOf(exchange(Request::renameDeviceEndpoint, w));
    }
    Status removeDeviceEndpoint(EndpointRef e) override {
        Writer w;
        w.u32(e);
        return statusOf(exchange(Request::removeDeviceEndpoint, w));
    }
    Status injectFromSource(EndpointRef s, const PacketListView& list) override {
        // Refused before anything is sent; a list of exactly kMaxListBytes still passes.
        if (list.size() > wire::kMaxListBytes) return Error{"packet list too large", status::invalidArgument};
        Writer w;
        w.u32(s).tail(list.bytes());
        return statusOf(exchange(Request::injectFromSource, w));
    }
    std::vector<Bytes> takeDelivered(EndpointRef d) override {
        Writer w;
        w.u32(d);
        auto reply = exchange(Request::takeDelivered, w);
        // A failed exchange yields an empty result, which the caller cannot tell from nothing
        // having been delivered.
        if (!reply) return {};
        Reader r(*reply);
        std::uint32_t n = 0;
        std::vector<Bytes> lists;
        if (!r.u32(n)) return {};
        for (std::uint32_t i = 0; i < n; ++i) {
            Bytes b;
            // A short reply keeps what was read so far: with a count of 3 and an unreadable second
            // blob, one list is returned.
            if (!r.blob(b)) break;
            lists.push_back(std::move(b));
        }
        return lists;
    }
    void failNextPropertyRead(int code) override {
        Writer w;
        w.i32(code);
        (void)exchange(Request::failNextPropertyRead, w);
    }
    void failNextCreate(int code) override {
        Writer w;
        w.i32(code);
        (void)exchange(Request::failNextCreate, w);
    }
    std::int64_t serverPid() override {
        Writer w;
        auto reply = exchange(Request::serverPid, w);
        // 0 stands for an unknown process, after a failed exchange or a reply too short to hold
        // the number.
        if (!reply) return 0;
        Reader r(*reply);
        std::uint64_t pid = 0;
        return r.u64(pid) ? static_cast<std::int64_t>(pid) : 0;
    }

private:
    static Error malformed() { return Error{"malformed reply from the MIDI server", status::serverError}; }
    static Status statusOf(const Result<Bytes>& reply) { return reply ? Status{} : Status{reply.error()}; }

    // Sends one request and returns the payload after the reply status. A transport failure and a
    // missing reply both become serverError, while an error reported by the server passes through
    // unchanged.
    Result<Bytes> exchange(Request id, Writer& w) {
        auto sent = port_->send(static_cast<std::int32_t>(id), w.bytes(), 2.0, 5.0);
        if (!sent) return Error{"MIDI server: " + sent.error().message, status::serverError};
        if (!sent->has_value()) return Error{"MIDI server sent no reply", status::serverError};
        Reader r(**sent);
        // Must run before tail(): it consumes the status, leaving only the payload in the reader.
        if (auto s = wire::readReplyStatus(r); !s) return s.error();
        auto rest = r.tail();
        // Copied so that the result does not depend on the local reply buffer.
        return Bytes(rest.begin(), rest.end());
    }

    std::unique_ptr<ports::RemotePort> port_;
};

}  // namespace

std::unique_ptr<MidiServerControl> MidiServerControl::inProcess(std::shared_ptr<MidiServer> server) {
    return std::make_unique<InProcessControl>(std::move(server));
}

Result<std::unique_ptr<MidiServerControl>> MidiServerControl::connect(const std::string& serverPort, double timeout) {
    auto port = ports::RemotePort::connect(serverPort, timeout);
    // Keeps the port's message but reports every connection failure as serverError.
    if (!port) return Error{"no MIDI server: " + port.error().message, status::serverError};
    return std::unique_ptr<MidiServerControl>(std::make_unique<RemoteControl>(std::move(port.value())));
}

}  // namespace qv::midi
