#include "platform/json/Json.h"

#include <iterator>

namespace qv::json {
namespace {

using Event = Json::parse_event_t;

bool opens(Event event) {
    return event == Event::object_start || event == Event::array_start;
}

std::string tooDeepMessage() {
    return "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
}

}  // namespace

Result<Json> parse(std::string_view text) {
    // The parser itself keeps its nesting on the heap; a container that
    // opens past the limit is discarded unbuilt and the whole text refused.
    bool tooDeep = false;
    const Json::parser_callback_t limit = [&tooDeep](int depth, Event event, Json&) {
        if (opens(event) && depth >= kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (tooDeep) return Result<Json>::failure(tooDeepMessage());
    if (value.is_discarded()) return Result<Json>::failure("malformed JSON");
    return value;
}

Result<Json> parseObjectMembers(std::string_view text, std::vector<std::string>& refused) {
    bool rootIsObject = false;
    std::string member;
    bool memberTooDeep = false;
    std::vector<std::string> left;
    const Json::parser_callback_t limit = [&](int depth, Event event, Json& parsed) {
        if (depth == 0 && opens(event)) rootIsObject = event == Event::object_start;
        if (depth == 1 && event == Event::key && parsed.is_string()) member = parsed.get<std::string>();
        if (opens(event) && depth >= kMaxDepth) {
            memberTooDeep = true;
            return false;
        }
        // The end of a member of the top level: drop it whole when any part
        // of it was too deep, rather than keep a truncated value.
        if (depth == 1 && (event == Event::object_end || event == Event::array_end) && memberTooDeep) {
            memberTooDeep = false;
            left.push_back(member);
            return false;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return Result<Json>::failure("malformed JSON");
    if (!rootIsObject || !value.is_object()) {
        if (memberTooDeep || !left.empty()) return Result<Json>::failure(tooDeepMessage());
        return Result<Json>::failure("expected a JSON object");
    }
    // A dropped array stays behind as a discarded value in its object.
    for (auto it = value.begin(); it != value.end();) it = it->is_discarded() ? value.erase(it) : std::next(it);
    refused.insert(refused.end(), left.begin(), left.end());
    return value;
}

std::string dump(const Json& value, bool pretty) {
    return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qv::json
