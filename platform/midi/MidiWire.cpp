/*
 * Encodes and decodes the fields of messages exchanged with the MIDI server. Writer appends each
 * field to one growing byte vector and returns itself so calls chain. Reader moves a cursor over
 * borrowed bytes, and fields must be read in the order they were written because nothing in the
 * bytes names them. A reply starts with a 32-bit code, which readReplyStatus consumes before the
 * caller reads the rest.
 */
#include "platform/midi/MidiWire.h"

#include <cstring>

namespace qv::midi::wire {
namespace {

template <typename T>
void put(std::vector<std::uint8_t>& out, T v) {
    const auto at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

// Longer strings are refused: names and properties are short.
constexpr std::uint32_t kMaxString = 64u << 10;

}  // namespace

Writer& Writer::u8(std::uint8_t v) {
    put(bytes_, v);
    return *this;
}
Writer& Writer::u32(std::uint32_t v) {
    put(bytes_, v);
    return *this;
}
Writer& Writer::i32(std::int32_t v) {
    put(bytes_, v);
    return *this;
}
Writer& Writer::u64(std::uint64_t v) {
    put(bytes_, v);
    return *this;
}
Writer& Writer::str(const std::string& s) {
    // For example, "abc" takes 7 bytes: a 4-byte length of 3, then the characters with no
    // terminating zero.
    u32(static_cast<std::uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
}
Writer& Writer::optStr(const std::optional<std::string>& s) {
    u8(s ? 1 : 0);
    if (s) str(*s);
    return *this;
}
Writer& Writer::optI32(const std::optional<std::int32_t>& v) {
    u8(v ? 1 : 0);
    if (v) i32(*v);
    return *this;
}
Writer& Writer::blob(std::span<const std::uint8_t> bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    return tail(bytes);
}
Writer& Writer::tail(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

bool Reader::take(void* out, std::size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap. A short read moves the cursor to
    // the end, which makes later fixed-size reads fail too.
    if (bytes_.size() - at_ < n) {
        at_ = bytes_.size();
        return false;
    }
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
}

bool Reader::u8(std::uint8_t& v) {
    return take(&v, sizeof v);
}
bool Reader::u32(std::uint32_t& v) {
    return take(&v, sizeof v);
}
bool Reader::i32(std::int32_t& v) {
    return take(&v, sizeof v);
}
bool Reader::u64(std::uint64_t& v) {
    return take(&v, sizeof v);
}

bool Reader::str(std::string& s) {
    std::uint32_t n = 0;
    // The length is checked before anything is allocated; a string of exactly 65,536 bytes still
    // passes.
    if (!u32(n) || n > kMaxString || bytes_.size() - at_ < n) return false;
    s.assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return true;
}

bool Reader::blob(std::vector<std::uint8_t>& out) {
    std::uint32_t n = 0;
    if (!u32(n) || bytes_.size() - at_ < n) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
}

bool Reader::optStr(std::optional<std::string>& s) {
    std::uint8_t has = 0;
    // The presence flag must be 0 or 1; any other byte means a malformed message.
    if (!u8(has) || has > 1) return false;
    s.reset();
    if (!has) return true;
    std::string v;
    if (!str(v)) return false;
    s = std::move(v);
    return true;
}

bool Reader::optI32(std::optional<std::int32_t>& v) {
    std::uint8_t has = 0;
    if (!u8(has) || has > 1) return false;
    v.reset();
    if (!has) return true;
    std::int32_t x = 0;
    if (!i32(x)) return false;
    v = x;
    return true;
}

bool Reader::property(Property& p) {
    std::uint8_t v = 0;
    // driverOwner is the last enumerator, so 0 to 5 pass. A property added after it is refused
    // until this bound moves.
    if (!u8(v) || v > static_cast<std::uint8_t>(Property::driverOwner)) return false;
    p = static_cast<Property>(v);
    return true;
}

bool Reader::kind(EndpointKind& k) {
    std::uint8_t v = 0;
    if (!u8(v) || v > 1) return false;
    k = v == 0 ? EndpointKind::source : EndpointKind::destination;
    return true;
}

// The span points into the message, so the message bytes must outlive it.
std::span<const std::uint8_t> Reader::tail() {
    auto rest = bytes_.subspan(at_);
    at_ = bytes_.size();
    return rest;
}

std::vector<std::uint8_t> errorReply(const Error& error) {
    Writer w;
    // Code 0 means success on the wire, so an error without a code goes out as serverError.
    w.i32(error.code == 0 ? status::serverError : error.code).str(error.message);
    return std::move(w.bytes());
}

Writer okReply() {
    Writer w;
    w.i32(0);
    return w;
}

Status readReplyStatus(Reader& reader) {
    std::int32_t code = 0;
    if (!reader.i32(code)) return Error{"malformed reply from the MIDI server", status::serverError};
    if (code == 0) return {};
    std::string message;
    // An unreadable message text does not hide the failure: the code is still returned.
    if (!reader.str(message)) message = "MIDI server error";
    return Error{std::move(message), code};
}

}  // namespace qv::midi::wire
