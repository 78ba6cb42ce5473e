/*
 * Turns JSON into pattern records and back. The pattern reader hands each array element to the
 * note reader and stops at the first one that fails. A note's timing comes either from step keys
 * or from tick keys, but the writers put out steps only, so a note read from ticks is saved in
 * steps.
 */
#include "Quorvane/engine/PlayheadsSequenceJson.h"

#include <algorithm>

namespace qv {

namespace {

// False means the key holds a value that T cannot take, with the reason in `error`. An absent key
// is no failure: it returns true and leaves `out` empty, so the caller can apply its default.
template <typename T>
bool readOptional(const json::Json& object, std::string_view key, std::optional<T>& out, std::optional<Error>& error) {
    auto value = json::optional<T>(object, key);
    if (!value) {
        error = value.error();
        return false;
    }
    out = *value;
    return true;
}

// Wide arithmetic, so the largest tick counts round without wrapping.
std::int64_t ticksToSteps(std::uint64_t ticks) { return static_cast<std::int64_t>((ticks + 3) / 6); }

}  // namespace

Result<PlayheadsNoteData> readPlayheadsNote(const json::Json& object) {
    if (!object.is_object()) return Result<PlayheadsNoteData>::failure("a note must be an object");
    std::optional<Error> error;
    std::optional<std::string> id;
    std::optional<std::uint8_t> pitch, velocity;
    std::optional<std::int64_t> startStep, durationSteps;
    // The chain stops at the first bad key, and that key's error is the one returned.
    if (!readOptional(object, "id", id, error) || !readOptional(object, "pitch", pitch, error) ||
        !readOptional(object, "velocity", velocity, error) || !readOptional(object, "startStep", startStep, error))
        return *error;

    PlayheadsNoteData note;
    if (id) {
        auto parsed = UUID::parse(*id);
        if (!parsed) return Result<PlayheadsNoteData>::failure("malformed note id \"" + *id + "\"");
        note.id = *parsed;
    } else {
        // Reading the same text without an id twice therefore gives two notes that differ in their
        // ids.
        note.id = UUID::random();
    }
    note.pitch = pitch.value_or(60);
    note.velocity = velocity.value_or(100);
    // The presence of startStep alone picks the form. With it the tick keys are ignored; without
    // it durationSteps is not even read, so a bad value there goes unnoticed.
    if (startStep) {
        if (!readOptional(object, "durationSteps", durationSteps, error)) return *error;
        note.startStep = *startStep;
        // A length of 0 or less becomes 1, while a negative start is kept as it is.
        note.durationSteps = std::max<std::int64_t>(durationSteps.value_or(1), 1);
    } else {
        // The unsigned types set the limits: a negative tick or a duration above 65535 fails the
        // note.
        std::optional<std::uint32_t> startTick;
        std::optional<std::uint16_t> durationTicks;
        if (!readOptional(object, "startTick", startTick, error) ||
            !readOptional(object, "durationTicks", durationTicks, error))
            return *error;
        note.startStep = ticksToSteps(startTick.value_or(0));
        // One tick rounds to 0 steps and is raised to 1; nine ticks give (9 + 3) / 6 = 2.
        note.durationSteps = std::max<std::int64_t>(ticksToSteps(durationTicks.value_or(6)), 1);
    }
    return note;
}

Result<PlayheadsSequenceData> readPlayheadsSequence(const json::Json& object) {
    auto notes = json::require<json::Json>(object, "notes");
    if (!notes) return notes.error();
    auto lengthBars = json::require<std::int64_t>(object, "lengthBars");
    if (!lengthBars) return lengthBars.error();
    if (!notes->is_array()) return Result<PlayheadsSequenceData>::failure("wrong type for key \"notes\"");
    PlayheadsSequenceData sequence;
    sequence.lengthBars = *lengthBars;
    sequence.notes.reserve(notes->size());
    for (std::size_t i = 0; i < notes->size(); ++i) {
        auto note = readPlayheadsNote((*notes)[i]);
        // One bad note fails the whole pattern; the index in the message tells which one it was.
        if (!note) return Result<PlayheadsSequenceData>::failure("notes[" + std::to_string(i) + "]: " + note.error().message);
        sequence.notes.push_back(std::move(*note));
    }
    return sequence;
}

json::Json playheadsNoteJson(const PlayheadsNoteData& note) {
    json::Json object = json::Json::object();
    object["id"] = note.id.string();
    object["pitch"] = note.pitch;
    object["velocity"] = note.velocity;
    object["startStep"] = note.startStep;
    object["durationSteps"] = note.durationSteps;
    return object;
}

json::Json playheadsSequenceJson(const PlayheadsSequenceData& sequence) {
    json::Json notes = json::Json::array();
    for (const auto& note : sequence.notes) notes.push_back(playheadsNoteJson(note));
    json::Json object = json::Json::object();
    object["notes"] = std::move(notes);
    object["lengthBars"] = sequence.lengthBars;
    return object;
}

}  // namespace qv
