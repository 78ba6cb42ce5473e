// The assistant's answer as the back end sends it: the envelope, the object
// cut out of its content, and the studio built from an explicit node list.
// Every input decodes or fails with an error; a cut is always a piece of the
// content.
#include <string>
#include <string_view>
#include <variant>

#include "Quorvane/assistant/AIService.h"
#include "Quorvane/assistant/AnswerToStudio.h"
#include "fuzz/FuzzInput.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string cut = AIService::extractJSONObject(body);
    fuzz::check(body.find(cut) != std::string_view::npos, "the cut object is a piece of the text");
    const auto decoded = AIService::decodeAnswer(body);
    if (const auto* answer = std::get_if<AIModular>(&decoded)) {
        (void)validateDSL(answer->dsl.value_or(""));
        (void)documentFromNodes(*answer);
    }
    return 0;
}
