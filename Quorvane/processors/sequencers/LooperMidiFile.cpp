#include "Quorvane/processors/sequencers/LooperMidiFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "Quorvane/engine/SafeConversions.h"

namespace qv::ProcessorLooperMIDIFile {
namespace {

constexpr std::uint32_t kMaxTick = std::numeric_limits<std::uint32_t>::max();

// The loop's own length, as a sequencer-specific meta event at the start of
// the track: the end of the track cannot tell it when a note held across the
// loop end is released past it, and files without it are read in whole bars.
// Manufacturer 7D (non-commercial), then "QVL" and the length big-endian.
constexpr std::uint8_t kLengthMeta[] = {0xFF, 0x7F, 0x08, 0x7D, 'Q', 'V', 'L'};
constexpr std::size_t kLengthMetaData = 8;  // the bytes after the meta event's length

struct Event {
    std::uint32_t tick = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
};

struct PendingNote {
    std::uint32_t tick = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t channel = 0;
};

std::uint32_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, kMaxTick));
}

void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
           std::uint32_t{d[at + 3]};
}

bool hasTag(std::span<const std::uint8_t> d, std::size_t at, const char (&tag)[5]) {
    return std::equal(tag, tag + 4, d.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint16_t noteDuration(std::uint32_t tick, std::uint32_t start) {
    if (tick <= start) return 1;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(tick - start, 65535));
}

// A delta holds at most 28 bits (four bytes of seven). A longer gap is
// bridged by empty text events, which every reader skips.
void writeDelta(std::uint32_t delta, std::vector<std::uint8_t>& out) {
    constexpr std::uint32_t kMaxDelta = 0x0FFFFFFF;
    while (delta > kMaxDelta) {
        writeVarLen(kMaxDelta, out);
        for (std::uint8_t b : {0xFF, 0x01, 0x00}) out.push_back(b);
        delta -= kMaxDelta;
    }
    writeVarLen(delta, out);
}

}  // namespace

void writeVarLen(std::uint32_t value, std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, 5> groups{};
    std::size_t n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

VarLen readVarLen(std::span<const std::uint8_t> bytes, std::size_t position) {
    VarLen r;
    while (r.length < 4 && position + r.length < bytes.size()) {
        const std::uint8_t b = bytes[position + r.length];
        r.value = (r.value << 7) | (b & 0x7F);
        ++r.length;
        if (!(b & 0x80)) break;
    }
    return r;
}

std::vector<std::uint8_t> write(std::span<const ProcessorNoteEvent> events,
                                std::span<const ProcessorRawEvent> rawEvents, std::uint32_t lengthInTicks) {
    // A committed loop is already in order; only overdubbed notes need the sort.
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::vector<ProcessorNoteEvent> sorted;
    std::span<const ProcessorNoteEvent> notes = events;
    if (!std::is_sorted(events.begin(), events.end(), byTick)) {
        sorted.assign(events.begin(), events.end());
        std::stable_sort(sorted.begin(), sorted.end(), byTick);
        notes = sorted;
    }

    // Stored values are made into valid messages here: channels to their
    // nibble, data bytes to 7 bits.
    std::vector<Event> list;
    list.reserve(notes.size() * 2 + rawEvents.size());
    for (const auto& n : notes) {
        const std::uint8_t note = safe::dataByte(n.note);
        list.push_back({n.tick, {safe::channelStatus(0x90, n.channel), note, safe::dataByte(n.velocity)}, 3});
        list.push_back({saturatingAdd(n.tick, n.duration), {safe::channelStatus(0x80, n.channel), note, 0}, 3});
    }
    for (const auto& r : rawEvents) {
        // A track holds only channel messages this way: a system status (or a
        // data byte where the status belongs) would be written as a channel
        // message it never was, so such an event is left out.
        if (r.b0 < 0x80 || r.b0 > 0xEF) continue;
        // The status decides the length, whatever size was stored: a byte
        // too many or too few would shift every later event of the track.
        const std::uint8_t kind = r.b0 & 0xF0;
        if (kind == 0xC0 || kind == 0xD0)
            list.push_back({r.tick, {r.b0, safe::dataByte(r.b1), 0}, 2});
        else
            list.push_back({r.tick, {r.b0, safe::dataByte(r.b1), safe::dataByte(r.b2)}, 3});
    }
    std::stable_sort(list.begin(), list.end(), byTick);

    // The header first, with the track length patched in once it is known.
    constexpr std::size_t kHeader = 22;
    std::vector<std::uint8_t> file;
    file.reserve(kHeader + list.size() * 5 + 8);
    static constexpr std::uint8_t kStart[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 24, 'M', 'T', 'r', 'k'};
    for (std::uint8_t b : kStart) file.push_back(b);
    appendBE32(file, 0);
    if (lengthInTicks != 0) {
        writeVarLen(0, file);
        for (std::uint8_t b : kLengthMeta) file.push_back(b);
        appendBE32(file, lengthInTicks);
    }
    std::uint32_t previous = 0;
    for (const auto& e : list) {
        writeDelta(e.tick - previous, file);
        for (std::uint8_t i = 0; i < e.size; ++i) file.push_back(e.bytes[i]);
        previous = e.tick;
    }
    writeDelta(list.empty() ? lengthInTicks : (lengthInTicks >= previous ? lengthInTicks - previous : 0), file);
    static constexpr std::uint8_t kEndOfTrack[] = {0xFF, 0x2F, 0x00};
    for (std::uint8_t b : kEndOfTrack) file.push_back(b);
    const auto length = static_cast<std::uint32_t>(file.size() - kHeader);
    for (int i = 0; i < 4; ++i) file[18 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return file;
}

std::optional<Loop> read(std::span<const std::uint8_t> data) {
    if (data.size() < 14 || !hasTag(data, 0, "MThd")) return std::nullopt;
    const std::uint32_t division = (std::uint32_t{data[12]} << 8) | data[13];
    if (division == 0) return std::nullopt;
    const double scale = division == 24 ? 1.0 : 24.0 / static_cast<double>(division);

    const std::uint64_t chunk = 8 + std::uint64_t{be32(data, 4)};
    if (chunk + 8 > data.size() || !hasTag(data, static_cast<std::size_t>(chunk), "MTrk")) return std::nullopt;
    const std::size_t begin = static_cast<std::size_t>(chunk + 8);
    const std::size_t end = static_cast<std::size_t>(
        std::min<std::uint64_t>(begin + std::uint64_t{be32(data, static_cast<std::size_t>(chunk) + 4)}, data.size()));
    const auto track = data.first(end);  // every read below stays before `end`

    Loop loop;
    std::vector<std::optional<PendingNote>> pending(16 * 128);
    std::uint32_t tick = 0;
    std::optional<std::uint8_t> running;
    std::optional<std::uint32_t> statedLength;
    std::size_t pos = begin;
    const auto skip = [&](std::uint64_t count) {
        pos = static_cast<std::size_t>(std::min<std::uint64_t>(pos + count, end));
    };

    while (pos < end) {
        const VarLen delta = readVarLen(track, pos);
        pos += delta.length;
        if (delta.value != 0) {
            const double scaled = std::round(static_cast<double>(delta.value) * scale);
            tick = saturatingAdd(tick, static_cast<std::uint64_t>(std::min(scaled, 4294967295.0)));
        }
        if (pos >= end) break;

        if (track[pos] & 0x80) running = track[pos++];
        if (!running) {
            skip(1);  // a data byte before any status
            continue;
        }
        const std::uint8_t status = *running;
        const std::uint8_t kind = status & 0xF0;
        const std::uint8_t channel = status & 0x0F;

        if (status == 0xF0 || status == 0xF7) {
            const VarLen length = readVarLen(track, pos);
            skip(length.length + std::uint64_t{length.value});
            continue;
        }
        if (status == 0xFF) {
            if (pos >= end) break;
            const std::uint8_t type = track[pos];
            skip(1);
            const VarLen length = readVarLen(track, pos);
            const std::size_t at = pos + length.length;
            if (type == 0x7F && length.value == kLengthMetaData && at + kLengthMetaData <= end &&
                std::equal(kLengthMeta + 3, std::end(kLengthMeta), track.begin() + static_cast<std::ptrdiff_t>(at)))
                statedLength = be32(track, at + 4);
            skip(length.length + std::uint64_t{length.value});
            continue;
        }
        if (kind < 0x80 || kind == 0xF0) {
            skip(1);  // system common and real-time messages carry nothing for a loop
            continue;
        }
        const bool twoBytes = kind == 0xC0 || kind == 0xD0;
        if (pos + (twoBytes ? 0 : 1) >= end) break;
        const std::uint8_t d1 = track[pos];
        const std::uint8_t d2 = twoBytes ? 0 : track[pos + 1];
        // A status byte where a data byte belongs is a damaged track: keep what
        // was read before rather than turn it into data of 0x80 and above.
        if ((d1 & 0x80) || (d2 & 0x80)) break;
        pos += twoBytes ? 1 : 2;

        const std::size_t key = std::size_t{channel} * 128 + d1;
        if (kind == 0x90 && d2 > 0) {
            pending[key] = PendingNote{tick, d1, d2, channel};
        } else if (kind == 0x80 || kind == 0x90) {
            if (auto p = std::exchange(pending[key], std::nullopt))
                loop.events.push_back({p->tick, p->note, p->velocity, p->channel, noteDuration(tick, p->tick)});
        } else {
            loop.rawEvents.push_back({tick, status, d1, d2, twoBytes ? 2 : 3});
        }
    }

    for (auto& p : pending)
        if (p) loop.events.push_back({p->tick, p->note, p->velocity, p->channel, noteDuration(tick, p->tick)});

    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort(loop.events.begin(), loop.events.end(), byTick);
    std::stable_sort(loop.rawEvents.begin(), loop.rawEvents.end(), byTick);

    std::uint64_t lastEnd = tick;
    if (!loop.events.empty()) {
        const auto& last = loop.events.back();
        lastEnd = std::max<std::uint64_t>(lastEnd, std::uint64_t{last.tick} + last.duration);
    }
    if (statedLength && *statedLength != 0) {
        const double scaled = std::round(static_cast<double>(*statedLength) * scale);
        loop.lengthInTicks = static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
        return loop;
    }
    const std::uint64_t rounded = std::min<std::uint64_t>(lastEnd + 48, kMaxTick) / 96 * 96;
    loop.lengthInTicks = static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 96));
    return loop;
}

}  // namespace qv::ProcessorLooperMIDIFile
