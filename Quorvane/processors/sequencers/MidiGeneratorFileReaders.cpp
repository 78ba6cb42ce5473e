/*
 * Turns a MIDI file or a raw SysEx dump into a list of ready-to-send messages, each with its delay
 * in milliseconds. A source mode picks the format; the file is read whole under a size cap and
 * then parsed from memory. For MIDI files, one pass over the track collects messages at absolute
 * ticks and builds a tempo map, and a second pass turns tick gaps into delays. SysEx dumps carry
 * no timing, so their delays are zero. Failures end in an empty list, and read errors and exceeded
 * event caps are also logged.
 */
#include "Quorvane/processors/sequencers/MidiGeneratorFileReaders.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/log/SystemLog.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

const SystemLog& log() {
    static const SystemLog instance("com.quorvane", "MidiGenerator");
    return instance;
}

// A failed read logs its reason here and yields an empty buffer. The parsers return nothing for
// that without setting an error, so the failure is logged once.
std::vector<std::uint8_t> readWhole(const std::string& path) {
    auto bytes = paths::readFile(path, kGeneratorFileMaxBytes);
    if (!bytes) {
        log().notice("MIDI generator plays nothing: " + bytes.error().message);
        return {};
    }
    return std::move(bytes).value();
}

// The caller must have checked that at + 3 lies inside the span.
std::uint32_t bigEndian32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

bool isDataByte(std::uint8_t b) {
    return b < 0x80;
}

// The tick counts from the start of the track, and the bytes include the status byte even where
// the file left it out under running status.
struct RawEvent {
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> bytes;
};

struct TempoChange {
    std::uint64_t tick = 0;
    std::uint64_t microsPerQuarter = 0;
};

// Cursor over file_ that keeps pos_ <= end_; fits() relies on this, since its unsigned subtraction
// would wrap otherwise. peek(), next() and take() do no checks, so call atEnd() or fits() first.
class TrackReader {
public:
    TrackReader(std::span<const std::uint8_t> file, std::size_t start, std::size_t end)
        : file_(file), pos_(start), end_(end) {}

    bool atEnd() const { return pos_ >= end_; }
    std::uint8_t peek() const { return file_[pos_]; }
    std::uint8_t next() { return file_[pos_++]; }

    // At most four bytes, stopping at the end of the track.
    std::uint64_t quantity() {
        std::uint64_t value = 0;
        for (int i = 0; i < 4 && !atEnd(); ++i) {
            const std::uint8_t b = next();
            // Seven bits per byte, high group first: 0x81 0x48 gives (1 << 7) | 72 = 200.
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return value;
    }
    bool fits(std::uint64_t length) const { return length <= end_ - pos_; }
    std::span<const std::uint8_t> take(std::uint64_t length) {
        const auto part = file_.subspan(pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return part;
    }
    // Past data that may reach beyond the track: the loop then ends.
    void skip(std::uint64_t length) { pos_ = fits(length) ? pos_ + static_cast<std::size_t>(length) : end_; }

private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_;
    std::size_t end_;
};

// A complete system-exclusive message whose data are all 7-bit; a closing
// 0xF7 may end it.
bool cleanSysEx(std::span<const std::uint8_t> data) {
    // Only the local view is shortened; the caller's data keep their 0xF7, so it still goes out
    // with the message.
    if (!data.empty() && data.back() == 0xF7) data = data.first(data.size() - 1);
    return std::all_of(data.begin(), data.end(), isDataByte);
}

std::string tooManyEvents() {
    return "the file holds more than " + std::to_string(kGeneratorFileMaxEvents) + " events";
}

// False when the track holds more events than the cap.
bool readTrack(TrackReader& track, std::vector<TempoChange>& tempoMap, std::vector<RawEvent>& events) {
    // The tempo map starts with the default tempo, which the file did not give.
    const auto full = [&] { return events.size() + tempoMap.size() - 1 > kGeneratorFileMaxEvents; };
    // Absolute time. It grows even for events that are skipped or dropped, so the messages after
    // them keep their place.
    std::uint64_t tick = 0;
    // Zero means no status byte has been seen yet.
    std::uint8_t runningStatus = 0;
    while (!track.atEnd()) {
        // Deltas are at most 28 bits each: the sum cannot wrap in any file
        // that fits under the size cap.
        tick += track.quantity();
        if (track.atEnd()) break;
        const std::uint8_t lead = track.peek();
        if (lead == 0xFF) {
            track.next();
            if (track.atEnd()) break;
            const std::uint8_t type = track.next();
            const std::uint64_t length = track.quantity();
            // Set-tempo holds 24 bits of microseconds per quarter note: 07 A1 20 is 500000. A
            // set-tempo event with another length is skipped like the other meta events.
            if (type == 0x51 && length == 3 && track.fits(3)) {
                const auto d = track.take(3);
                tempoMap.push_back({tick, (std::uint64_t{d[0]} << 16) | (std::uint64_t{d[1]} << 8) | d[2]});
                // Tempo changes count towards the cap too, which bounds the tempo map as well as
                // the message list. The test follows the push, so exactly kGeneratorFileMaxEvents
                // entries still pass.
                if (full()) return false;
            } else {
                track.skip(length);
            }
            continue;
        }
        if (lead == 0xF0 || lead == 0xF7) {
            track.next();
            const std::uint64_t length = track.quantity();
            if (lead == 0xF0 && track.fits(length)) {
                const auto data = track.take(length);
                // take() has already moved past the data, so a rejected message leaves the cursor
                // at the next delta.
                if (!cleanSysEx(data)) continue;
                std::vector<std::uint8_t> message;
                message.reserve(data.size() + 1);
                // The length in the file does not cover the 0xF0, which was consumed as the lead
                // byte, so it is put back here.
                message.push_back(0xF0);
                message.insert(message.end(), data.begin(), data.end());
                events.push_back({tick, std::move(message)});
                if (full()) return false;
            } else {
                track.skip(length);
            }
            continue;
        }
        // Without a new status byte the lead stays unread and becomes data1. After 90 3C 40, the
        // bytes 00 3E 40 are a zero delta and a second 0x90 message.
        if (lead & 0x80) {
            runningStatus = track.next();
        } else if (runningStatus == 0) {
            // A data byte before any status: no message can start here.
            track.next();
            continue;
        }
        const std::uint8_t status = runningStatus;
        if (track.atEnd()) break;
        const std::uint8_t data1 = track.next();
        std::vector<std::uint8_t> message;
        // Program change and channel pressure carry one data byte; reading two would swallow the
        // next delta.
        if (status >= 0xC0 && status <= 0xDF) {
            message = {status, data1};
        } else {
            if (track.atEnd()) break;
            message = {status, data1, track.next()};
        }
        // A status byte where data belong: the bytes are used up, the
        // message is dropped rather than sent malformed.
        if (!std::all_of(message.begin() + 1, message.end(), isDataByte)) continue;
        events.push_back({tick, std::move(message)});
        if (full()) return false;
    }
    // A track cut off in mid-event also ends here: the partial event is lost, those before it are
    // kept.
    return true;
}

// Rounds down: 240 ticks at 500000 microseconds and 480 ticks per quarter give 250 ms. The 128-bit
// product cannot overflow, and the result is clamped to the signed range. division must not be
// zero.
std::int64_t millisFor(std::uint64_t ticks, std::uint64_t microsPerQuarter, std::uint64_t division) {
    const unsigned __int128 product = static_cast<unsigned __int128>(ticks) * microsPerQuarter;
    const unsigned __int128 ms = product / (static_cast<unsigned __int128>(division) * 1000u);
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(ms > kMax ? kMax : ms);
}

// b must not be negative, or the subtraction itself could overflow; millisFor() results meet this.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

}  // namespace

// Delays run from the previous message, not from the start. Only the track chunk right after the
// header is read. error is set only when the event cap is exceeded; a header that does not match
// returns an empty list and leaves it alone.
std::vector<GeneratorFileEvent> parseStandardMIDIFile(std::span<const std::uint8_t> file, std::string* error) {
    if (file.size() < 15) return {};
    if (!std::equal(file.begin(), file.begin() + 4, "MThd")) return {};
    const std::uint64_t division = (std::uint64_t{file[12]} << 8) | file[13];
    if (division == 0) return {};
    const std::uint64_t headerLength = bigEndian32(file, 4);
    // Guarantees the whole track chunk header and at least one byte after it, so the reads below
    // stay in bounds. The 64-bit sum cannot wrap.
    if (headerLength + 16 >= file.size()) return {};
    const auto chunk = static_cast<std::size_t>(8 + headerLength);
    if (!std::equal(file.begin() + chunk, file.begin() + chunk + 4, "MTrk")) return {};
    const std::uint64_t trackLength = bigEndian32(file, chunk + 4);
    const auto start = static_cast<std::size_t>(16 + headerLength);
    // A track length that overstates the data is cut to the file size.
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), start + trackLength));

    // 500000 microseconds per quarter, or 120 beats per minute, applies until the first change.
    // readTrack() needs this entry, as its cap test subtracts one from the map size.
    std::vector<TempoChange> tempoMap{{0, 500000}};
    TrackReader track(file, start, end);
    std::vector<RawEvent> raw;
    if (!readTrack(track, tempoMap, raw)) {
        if (error) *error = tooManyEvents();
        return {};
    }

    std::vector<GeneratorFileEvent> result;
    result.reserve(raw.size());
    std::uint64_t previous = 0;
    std::size_t inForce = 0;  // ticks only grow, so the tempo index only moves on
    for (auto& event : raw) {
        while (inForce + 1 < tempoMap.size() && tempoMap[inForce + 1].tick <= previous) ++inForce;
        std::uint64_t from = previous;
        std::uint64_t tempo = tempoMap[inForce].microsPerQuarter;
        std::int64_t delay = 0;
        // Each piece between tempo changes drops its own remainder.
        for (std::size_t i = inForce + 1; i < tempoMap.size() && tempoMap[i].tick < event.tick; ++i) {
            // With 480 ticks per quarter, messages at ticks 0 and 960 and a change from 500000 to
            // 250000 at 480, the second delay is 500 + 250 = 750 ms. A change on the message's own
            // tick affects only later delays.
            delay = saturatingAdd(delay, millisFor(tempoMap[i].tick - from, tempo, division));
            from = tempoMap[i].tick;
            tempo = tempoMap[i].microsPerQuarter;
        }
        delay = saturatingAdd(delay, millisFor(event.tick - from, tempo, division));
        result.push_back({delay, std::move(event.bytes)});
        previous = event.tick;
    }
    return result;
}

std::vector<GeneratorFileEvent> parseSysExFile(std::span<const std::uint8_t> file, std::string* error) {
    std::vector<GeneratorFileEvent> result;
    std::size_t i = 0;
    while (i < file.size()) {
        if (result.size() == kGeneratorFileMaxEvents) {
            if (error) *error = tooManyEvents();
            return {};
        }
        // Bytes outside a message are passed over.
        if (file[i] != 0xF0) {
            ++i;
            continue;
        }
        std::vector<std::uint8_t> message{0xF0};
        ++i;
        while (i < file.size()) {
            const std::uint8_t b = file[i];
            if (b == 0xF7) {
                message.push_back(b);
                ++i;
                break;
            }
            // Any other status byte ends the message unterminated; the scan
            // goes on from it, so an 0xF0 starts the next message.
            if (!isDataByte(b)) break;
            message.push_back(b);
            ++i;
        }
        // Unterminated messages are kept as well: F0 01 F0 02 F7 yields F0 01 and F0 02 F7.
        result.push_back({0, std::move(message)});
    }
    return result;
}

std::vector<GeneratorFileEvent> readStandardMIDIFile(const std::string& path) {
    const auto bytes = readWhole(path);
    std::string error;
    auto events = parseStandardMIDIFile(bytes, &error);
    if (!error.empty()) log().notice("MIDI generator plays nothing from " + path + ": " + error);
    return events;
}

std::vector<GeneratorFileEvent> readSysExFile(const std::string& path) {
    const auto bytes = readWhole(path);
    std::string error;
    auto events = parseSysExFile(bytes, &error);
    if (!error.empty()) log().notice("MIDI generator plays nothing from " + path + ": " + error);
    return events;
}

// An empty path or any other source mode gives an empty list without touching the disk.
std::vector<GeneratorFileEvent> loadFileEvents(std::int64_t sourceMode, const std::string& filePath) {
    if (filePath.empty()) return {};
    if (sourceMode == kGeneratorSourceSysExFile) return readSysExFile(filePath);
    if (sourceMode == kGeneratorSourceMIDIFile) return readStandardMIDIFile(filePath);
    return {};
}

}  // namespace qv
