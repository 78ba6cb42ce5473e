/*
 * Turns binding records into JSON objects and back. Both encoders share one writer, so the live
 * and the saved form come out alike. Both decoders share one reader, which builds a live binding
 * and returns the first failure it meets; they differ only in whether the trigger mode may be
 * missing.
 */
#include "Quorvane/midi/MIDILearnBindingJson.h"

#include <string>

namespace qv {
namespace {

json::Json encodeFields(std::uint8_t ccNumber, const std::string& portID, double low, double high,
                        MIDILearnTriggerMode mode) {
    json::Json o = json::Json::object();
    o["ccNumber"] = ccNumber;
    o["portID"] = portID;
    o["rangeLow"] = low;
    o["rangeHigh"] = high;
    o["triggerMode"] = std::string(rawValue(mode));
    return o;
}

Result<MIDILearnBinding> decodeFields(const json::Json& o, bool triggerModeRequired) {
    if (!o.is_object()) return Result<MIDILearnBinding>::failure("a binding must be a JSON object");
    auto cc = json::require<std::uint8_t>(o, "ccNumber");
    if (!cc) return cc.error();
    auto port = json::require<std::string>(o, "portID");
    if (!port) return port.error();
    auto low = json::require<double>(o, "rangeLow");
    if (!low) return low.error();
    auto high = json::require<double>(o, "rangeHigh");
    if (!high) return high.error();

    MIDILearnTriggerMode mode = MIDILearnTriggerMode::continuous;
    // Only a missing key falls back to continuous, and only in the saved form. A key that is
    // present is checked in both forms, so an unknown text fails instead of quietly becoming
    // continuous.
    if (triggerModeRequired || o.contains("triggerMode")) {
        auto text = json::require<std::string>(o, "triggerMode");
        if (!text) return text.error();
        auto parsed = midiLearnTriggerModeFromRawValue(*text);
        if (!parsed) return Result<MIDILearnBinding>::failure("unknown trigger mode \"" + *text + "\"");
        mode = *parsed;
    }
    return MIDILearnBinding{*cc, std::move(port).value(), *low, *high, mode};
}

}  // namespace

json::Json encodeBinding(const MIDILearnBinding& b) {
    return encodeFields(b.ccNumber, b.portID, b.rangeLow, b.rangeHigh, b.triggerMode);
}

json::Json encodeBinding(const CCBinding& b) {
    return encodeFields(b.ccNumber, b.portID, b.rangeLow, b.rangeHigh, b.triggerMode);
}

Result<CCBinding> decodeCCBinding(const json::Json& object) {
    // Decodes as a live binding first and then copies the fields over.
    auto live = decodeFields(object, false);
    if (!live) return live.error();
    return CCBinding::from(*live);
}

Result<MIDILearnBinding> decodeMIDILearnBinding(const json::Json& object) {
    return decodeFields(object, true);
}

}  // namespace qv
