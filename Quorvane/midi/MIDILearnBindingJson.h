// JSON form of the binding records, as documents store them under a node's
// "ccBindings". Include only from .cpp files that encode or decode: it pulls
// in the JSON library.
#pragma once

#include "Quorvane/midi/MIDILearnBinding.h"
#include "platform/base/Result.h"
#include "platform/json/Json.h"

namespace qv {

// Both records write all five keys: "ccNumber", "portID", "rangeLow",
// "rangeHigh" and "triggerMode" (the raw text).
json::Json encodeBinding(const MIDILearnBinding& binding);
json::Json encodeBinding(const CCBinding& binding);

// The saved form reads a missing "triggerMode" as continuous (older
// documents lack it); the live form requires all five keys. A trigger-mode
// text that is not exactly one of the raw values fails either.
Result<CCBinding> decodeCCBinding(const json::Json& object);
Result<MIDILearnBinding> decodeMIDILearnBinding(const json::Json& object);

}  // namespace qv
