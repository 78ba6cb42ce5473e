// The saved-document decoder, with an encode/decode round trip: a document
// that decodes encodes, and that text decodes to the same document.
#include <string_view>

#include "Quorvane/session/ModularDocument.h"
#include "fuzz/FuzzInput.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = ModularDocument::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    const auto text = ModularDocument::encode(*decoded);
    fuzz::check(text.ok(), "a decoded document does not encode");
    const auto again = ModularDocument::decode(*text);
    fuzz::check(again.ok(), "an encoded document does not decode");
    fuzz::check(*again == *decoded, "a document changes in an encode/decode round trip");
    return 0;
}
