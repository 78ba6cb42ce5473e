// JSON form of the pattern records, shared by the note sequencer and the
// playheads tool. Include only from .cpp files: it pulls in the JSON library.
#pragma once

#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "platform/base/Result.h"
#include "platform/json/Json.h"

namespace qv {

// Every key optional; a note saved before steps existed is read from its
// clock-tick keys (6 ticks a step, halves rounded up). A value that does not
// fit its field fails the note.
Result<PlayheadsNoteData> readPlayheadsNote(const json::Json& object);
// Both `notes` and `lengthBars` are required.
Result<PlayheadsSequenceData> readPlayheadsSequence(const json::Json& object);

json::Json playheadsNoteJson(const PlayheadsNoteData& note);
json::Json playheadsSequenceJson(const PlayheadsSequenceData& sequence);

}  // namespace qv
