#include "Quorvane/processors/notes/KeyMapperProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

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

void KeyMapperProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    const auto high = event.bytes[0] & 0xF0;
    if (event.size != 3 || (high != 0x80 && high != 0x90 && high != 0xA0)) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t note = event.bytes[1];
    // Routes are sorted by from, then to: the matches are one run, in emission order.
    const auto [first, last] = std::equal_range(
        config->routes.begin(), config->routes.end(), NoteRoute{note, 0},
        [](const NoteRoute& a, const NoteRoute& b) { return a.from < b.from; });

    // A huge stored shift saturates and so puts every note out of range.
    const std::int64_t shift = safe::multiply(config->octaveShift, 12);
    // Normalised routes hold each (from, to) once, so one note has at most 128 targets.
    std::array<std::uint8_t, 128> targets;
    std::size_t count = 0;
    auto keep = [&](std::int64_t n) {
        if (auto t = notetools::noteInRange(safe::add(n, shift))) targets[count++] = *t;
    };
    if (first == last)
        keep(note);
    else
        for (auto it = first; it != last; ++it) keep(it->to);

    if (count == 0) {
        chain.emit(notetools::endOfBatch(event));
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        chain.emit(notetools::noteMessage(event.bytes[0], targets[i], event.bytes[2], event,
                                          i + 1 == count ? event.isLast : false));
}

Result<ConfigData> KeyMapperProcessor::encodeConfig(const KeyMapperProcessorConfig& c) const {
    json::Json routes = json::Json::array();
    for (const auto& r : c.routes) {
        json::Json route = json::Json::object();
        route["from"] = r.from;
        route["to"] = r.to;
        routes.push_back(std::move(route));
    }
    json::Json j = json::Json::object();
    j["routes"] = std::move(routes);
    j["octaveShift"] = c.octaveShift;
    return encodeConfigJson(j);
}

Result<KeyMapperProcessorConfig> KeyMapperProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    KeyMapperProcessorConfig config;
    auto shift = json::optional<std::int64_t>(*j, "octaveShift");
    if (!shift) return shift.error();
    config.octaveShift = shift->value_or(0);

    std::vector<NoteRoute> routes;
    if (auto it = j->find("routes"); it != j->end() && !it->is_null()) {
        if (!it->is_array()) return Result<KeyMapperProcessorConfig>::failure("wrong type for key \"routes\"");
        for (const auto& element : *it) {
            auto from = json::require<std::uint8_t>(element, "from");
            auto to = json::require<std::uint8_t>(element, "to");
            if (!from) return from.error();
            if (!to) return to.error();
            routes.push_back({*from, *to});
        }
    } else if (auto table = j->find("mapTable"); table != j->end() && !table->is_null()) {
        if (!table->is_array()) return Result<KeyMapperProcessorConfig>::failure("wrong type for key \"mapTable\"");
        // Entry i is what note i becomes; identities and notes above 127 make no route.
        std::size_t i = 0;
        for (const auto& element : *table) {
            auto entry = json::as<std::uint8_t>(element);
            if (!entry) return Result<KeyMapperProcessorConfig>::failure("wrong type in \"mapTable\"");
            if (i <= 127 && *entry <= 127 && *entry != i) routes.push_back({static_cast<std::uint8_t>(i), *entry});
            ++i;
        }
    }
    config.routes = normalisedRoutes(routes);
    return config;
}

}  // namespace qv
