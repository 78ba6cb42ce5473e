/*
 * Sends each note to the targets its routes name, shifted by octaves, and remembers what every
 * note-on started. Later messages of a held note follow that record instead of the current routes,
 * so changing the configuration or switching bypass while a key is down still ends the right
 * notes. The configuration is read into sorted, duplicate-free routes, an order the lookup in
 * process depends on.
 */
#include "Quorvane/processors/notes/KeyMapperProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

// For example 60→64, 60→62, 60→60, 60→64 becomes 60→62, 60→64: the identity and the repeat go,
// then the rest is sorted. Since 60→60 is dropped, a note that has other routes cannot also keep
// itself as a target.
std::vector<NoteRoute> normalisedRoutes(const std::vector<NoteRoute>& routes) {
    std::vector<NoteRoute> kept;
    for (const auto& r : routes) {
        if (r.from > 127 || r.to > 127 || r.from == r.to) continue;
        if (std::find(kept.begin(), kept.end(), r) != kept.end()) continue;
        kept.push_back(r);
    }
    std::sort(kept.begin(), kept.end(),
              [](const NoteRoute& a, const NoteRoute& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
    return kept;
}

KeyMapperProcessor::KeyMapperProcessor() : ConfiguredProcessor(ToolType::keyMapper) {}

// A message of a held note goes to every note its note-on started, in
// ascending order, the last one carrying the batch flag.
void KeyMapperProcessor::emitForHeld(const Started& started, const MIDIEvent& event, ProcessorChain& chain) const {
    // Finds the highest started note first, because the batch flag may go only on the final
    // message.
    int last = -1;
    for (int n = 127; n >= 0 && last < 0; --n)
        if (started.notes.test(static_cast<std::size_t>(n))) last = n;
    // The note-on had no target in range, so there is nothing to end, but the batch still has to
    // be closed.
    if (last < 0) return chain.emit(notetools::endOfBatch(event));
    // The message kind comes from the incoming event and the channel from the note-on: a note-off
    // for a note started on channel nibble 3 becomes 0x83.
    const auto status = static_cast<std::uint8_t>((event.bytes[0] & 0xF0) | started.channel);
    for (int n = 0; n <= last; ++n)
        if (started.notes.test(static_cast<std::size_t>(n)))
            chain.emit(notetools::noteMessage(status, static_cast<std::uint8_t>(n), event.bytes[2], event,
                                              n == last ? event.isLast : false));
}

// Ends the notes of an entry that the held-note record hands back while a new note-on is stored.
// The batch flag stays clear because the new note-on's own output follows and closes the batch.
void KeyMapperProcessor::endNow(const Started& started, std::uint64_t timeStamp, ProcessorChain& chain) const {
    for (std::size_t n = 0; n < 128; ++n)
        if (started.notes.test(n))
            chain.emit(MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | started.channel),
                                               static_cast<std::uint8_t>(n), 0, 3, timeStamp, false));
}

// Note-ons pass unmapped but are recorded as starting themselves, so their note-off still matches
// if routing comes back before the key is released. A note started before the bypass is ended on
// the notes it was mapped to.
void KeyMapperProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (!notetools::isNoteMessage(event)) return chain.emit(event);
    const auto key = notetools::noteKey(event.bytes[0], event.bytes[1]);
    if (notetools::isNoteOn(event)) {
        Started started;
        started.channel = event.bytes[0] & 0x0F;
        // The guard matters because setting a bit beyond 127 in the bitset throws.
        if (event.bytes[1] < 128) started.notes.set(event.bytes[1]);
        held_.pressed(key, started, [&](const Started& old) { endNow(old, event.timeStamp, chain); });
        return chain.emit(event);
    }
    if (auto started = held_.released(key)) return emitForHeld(*started, event, chain);
    chain.emit(event);
}

// Messages of a held note are answered from the record. Note-ons, and messages with no record, are
// mapped by the current routes and shift.
void KeyMapperProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    const auto high = event.bytes[0] & 0xF0;
    if (event.size != 3 || (high != 0x80 && high != 0x90 && high != 0xA0)) {
        chain.emit(event);
        return;
    }
    const std::uint8_t note = event.bytes[1];
    const auto key = notetools::noteKey(event.bytes[0], note);
    // Pressure and note-offs of a held note follow its note-on's mapping.
    const bool isOn = high == 0x90 && event.bytes[2] > 0;
    if (high == 0xA0) {
        // Pressure only looks at the newest press and leaves it recorded; a note-off below takes
        // an entry out.
        if (const auto* newest = held_.newest(key)) return emitForHeld(*newest, event, chain);
    }
    if (!isOn && high != 0xA0) {
        if (auto started = held_.released(key)) return emitForHeld(*started, event, chain);
    }
    // One snapshot serves the whole event, so routes and shift belong to the same configuration.
    const auto config = configSnapshot();
    // Routes are sorted by from, then to: the matches are one run, in emission order.
    const auto [first, last] = std::equal_range(config->routes.begin(), config->routes.end(), NoteRoute{note, 0},
                                                [](const NoteRoute& a, const NoteRoute& b) { return a.from < b.from; });

    // A huge stored shift saturates and so puts every note out of range.
    const std::int64_t shift = safe::multiply(config->octaveShift, 12);
    // Normalised routes hold each (from, to) once, so one note has at most 128 targets.
    std::array<std::uint8_t, 128> targets;
    std::size_t count = 0;
    // Shifts a target and drops it when it leaves 0 to 127: with a shift of 1 octave 60 becomes
    // 72, with 6 it would be 132 and is left out.
    auto keep = [&](std::int64_t n) {
        if (auto t = notetools::noteInRange(safe::add(n, shift))) targets[count++] = *t;
    };
    // A note without routes stands for itself and is still shifted.
    if (first == last)
        keep(note);
    else
        for (auto it = first; it != last; ++it) keep(it->to);

    // Recorded even with no targets, so the later note-off closes its batch and is not mapped by
    // routes that changed meanwhile. This comes before the emission below, so note-offs for an
    // older entry go out first and cannot cut off the new notes.
    if (isOn) {
        Started started;
        started.channel = event.bytes[0] & 0x0F;
        for (std::size_t i = 0; i < count; ++i) started.notes.set(targets[i]);
        held_.pressed(key, started, [&](const Started& old) { endNow(old, event.timeStamp, chain); });
    }
    // Every target fell out of range; the message vanishes but its batch must still end.
    if (count == 0) {
        chain.emit(notetools::endOfBatch(event));
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        chain.emit(notetools::noteMessage(event.bytes[0], targets[i], event.bytes[2], event,
                                          i + 1 == count ? event.isLast : false));
}

namespace {

const ConfigCodec<NoteRoute>& noteRouteCodec() {
    // Built on first use and shared afterwards; initialising a function-local static is
    // thread-safe.
    static const ConfigCodec<NoteRoute> codec{
        configField<&NoteRoute::from>("from").required(),
        configField<&NoteRoute::to>("to").required(),
    };
    return codec;
}

Result<NoteRoute> readNoteRoute(const json::Json& value) {
    return noteRouteCodec().decodeObject(value);
}

json::Json writeNoteRoute(const NoteRoute& route) {
    return noteRouteCodec().encodeObject(route);
}

// Without routes, the legacy note table: entry i is what note i becomes;
// identities and notes above 127 make no route. Either way the routes end
// up normalised.
std::optional<Error> readMapTable(const json::Json& object, KeyMapperProcessorConfig& config) {
    const auto routes = object.find("routes");
    const auto table = object.find("mapTable");
    // A null routes key counts as absent, so the table is still read; an empty routes list counts
    // as present and the table is ignored.
    if ((routes == object.end() || routes->is_null()) && table != object.end() && !table->is_null()) {
        if (!table->is_array()) return Error{"wrong type for key \"mapTable\""};
        std::size_t i = 0;
        for (const auto& element : *table) {
            auto entry = json::as<std::uint8_t>(element);
            if (!entry) return Error{"wrong type in \"mapTable\""};
            // For the table [0, 5, 1], note 0 is an identity and makes no route, 1 becomes 5 and 2
            // becomes 1. Skipped entries still have to have the right type.
            if (i <= 127 && *entry <= 127 && *entry != i)
                config.routes.push_back({static_cast<std::uint8_t>(i), *entry});
            // Counts skipped entries too, as the position in the table is the note number.
            ++i;
        }
    }
    // Also needed for routes read directly, since process searches them as a sorted range.
    config.routes = normalisedRoutes(config.routes);
    return std::nullopt;
}

// The record's keys, in the order they are written; both optional.
const ConfigCodec<KeyMapperProcessorConfig>& keyMapperCodec() {
    using C = KeyMapperProcessorConfig;
    static const ConfigCodec<C> codec{{
                                          entryListConfigField<&C::routes, &readNoteRoute, &writeNoteRoute>("routes"),
                                          configField<&C::octaveShift>("octaveShift"),
                                      },
                                      &readMapTable};
    return codec;
}

}  // namespace

// Writes routes and the shift only, so a configuration that was read from a note table is saved as
// routes.
Result<ConfigData> KeyMapperProcessor::encodeConfig(const KeyMapperProcessorConfig& config) const {
    return keyMapperCodec().encode(config);
}

Result<KeyMapperProcessorConfig> KeyMapperProcessor::decodeConfig(const ConfigData& data) const {
    return keyMapperCodec().decode(data);
}

}  // namespace qv
