/*
 * Carries one assistant request from prompt to outcome. ask() reads the studio on the main loop,
 * then sends, decodes and sorts the answer on the serial queue. Graph text hops to the main loop
 * to be compiled, back to the queue to become a document, and again to the main loop for its
 * summary. The decoding helpers yield either a typed value or a DecodeError naming the path of the
 * bad member. A shared Request holds the state between hops and needs no lock, as each step ends
 * by starting the next. The flags cancelled_ and alive_ outlive the service in the blocks that
 * share them.
 */
#include "Quorvane/assistant/AIService.h"

#include <utility>

#include "Quorvane/assistant/AssistantLog.h"
#include "Quorvane/assistant/DSLCompiler.h"
#include "Quorvane/assistant/ModularDSLSerializer.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ServiceURL.h"
#include "platform/json/Json.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/text/Graphemes.h"

namespace qv {
namespace {

// Counts single entries, not question and answer pairs, so ten entries are about five exchanges.
constexpr std::size_t kMaxHistoryEntries = 10;
// This limit and the next shorten only what is logged; the request and the decoder get the full
// text. Both count graphemes, so a cut does not split a visible character.
constexpr std::size_t kContextLogCharacters = 300;
constexpr std::size_t kRawLogCharacters = 500;

// Walks the text one sequence at a time: the lead byte gives the length and the smallest code
// point that length may encode, then the continuation bytes supply six bits each. Empty text is
// valid.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        std::uint32_t lowest = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, lowest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, lowest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, lowest = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this test also keeps the loop
        // below from reading past the end.
        if (i + length > text.size()) return false;
        // The shift leaves just the payload bits of the lead byte. For E2 80 94 the length is 3
        // and the mask 0x0F, giving 2; the next two bytes make it 0x80 and then 0x2014, which is
        // above the minimum of 0x800.
        std::uint32_t code = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Writes the text as a JSON string literal, so quotes and line breaks in a payload appear escaped
// and cannot break up a diagnostic.
std::string jsonQuoted(std::string_view text) {
    return json::dump(json::Json(std::string(text)));
}

// --- decoding ------------------------------------------------------------------------------

// A decoding failure: the readable text and the diagnostic form.
struct DecodeError {
    std::string description;
    std::string diagnostic;
};

// An empty path stands for the root object, which the readable text calls "the top" while the
// diagnostic shows the empty path itself.
DecodeError keyNotFound(const std::string& path, std::string_view key) {
    return {"The assistant's answer has no \"" + std::string(key) + "\" at " + (path.empty() ? "the top" : path) + ".",
            "DecodingError.keyNotFound(" + jsonQuoted(key) + ", codingPath: " + jsonQuoted(path) + ")"};
}

DecodeError typeMismatch(const std::string& path, std::string_view expected) {
    return {"The assistant's answer holds the wrong type at " + (path.empty() ? "the top" : path) + " (expected " +
                std::string(expected) + ").",
            "DecodingError.typeMismatch(" + std::string(expected) + ", codingPath: " + jsonQuoted(path) + ")"};
}

// Joins a key to a path without a leading dot at the root. Together with element() this builds
// paths such as "choices[0].message".
std::string member(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string element(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

template <typename T>
using Decoded = std::variant<T, DecodeError>;

// Goes by position: the error is the second alternative of Decoded, so the order in that alias
// must stay as it is.
template <typename T>
bool failed(const Decoded<T>& d) {
    return d.index() == 1;
}

// An optional member: absent or null read as none.
const json::Json* present(const json::Json& object, std::string_view key) {
    // The pointer returned below refers into `object` and is good only while that object lives
    // unchanged.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Unlike the optional readers, this does not go through present(): a null member counts as there
// but of the wrong type, so it gives a type mismatch and not a missing key.
Decoded<std::string> requireString(const json::Json& object, const std::string& path, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return keyNotFound(path, key);
    if (!it->is_string()) return typeMismatch(member(path, key), "String");
    return it->get<std::string>();
}

// Takes any 64-bit value that json::as accepts; whether the number is a usable node index is not
// checked at this stage.
Decoded<std::int64_t> requireInt(const json::Json& object, const std::string& path, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return keyNotFound(path, key);
    const auto value = json::as<std::int64_t>(*it);
    if (!value) return typeMismatch(member(path, key), "Int");
    return *value;
}

// Tried in order: boolean, integer, number, string, array, null. An integer
// literal past the 64-bit range reads as a number.
Decoded<JSONValue> decodeValue(const json::Json& v, const std::string& path) {
    if (v.is_boolean()) return JSONValue{v.get<bool>()};
    // An unsigned number also answers true to is_number_integer(), so it is excluded here and gets
    // its range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return JSONValue{v.get<std::int64_t>()};
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // 9223372036854775807 still fits and stays an integer; 9223372036854775808 is one too
        // large and becomes a double, which may lose its low digits.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return JSONValue{static_cast<std::int64_t>(u)};
        return JSONValue{static_cast<double>(u)};
    }
    if (v.is_number()) return JSONValue{v.get<double>()};
    if (v.is_string()) return JSONValue{v.get<std::string>()};
    if (v.is_array()) {
        JSONValue::Array items;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Recurses with the index added to the path, so an error deep in nested arrays names
            // the exact element. The first bad element fails the whole array.
            auto item = decodeValue(v[i], element(path, i));
            if (failed(item)) return std::get<DecodeError>(std::move(item));
            items.push_back(std::get<JSONValue>(std::move(item)));
        }
        return JSONValue{std::move(items)};
    }
    if (v.is_null()) return JSONValue{std::monostate{}};
    // JSON objects end up here, since no case above takes them. One nested object as a config
    // value therefore fails the entire answer.
    return DecodeError{"Unsupported JSON value",
                       "DecodingError.typeMismatch(JSONValue, codingPath: " + jsonQuoted(path) +
                           ", debugDescription: \"Unsupported JSON value\")"};
}

// Keeps two cases apart: an absent or null member gives an empty optional, while [] gives an
// optional holding an empty vector. One bad element fails the whole member.
template <typename T, typename F>
Decoded<std::optional<std::vector<T>>> optionalArray(const json::Json& object, const std::string& path,
                                                     std::string_view key, F decodeOne) {
    const json::Json* v = present(object, key);
    if (!v) return std::optional<std::vector<T>>{};
    const std::string at = member(path, key);
    if (!v->is_array()) return typeMismatch(at, "Array");
    std::vector<T> out;
    for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string itemPath = element(at, i);
        // The element decoders look up keys straight away, so they rely on being handed an object;
        // this check is what guarantees it.
        if (!(*v)[i].is_object()) return typeMismatch(itemPath, "Dictionary");
        auto item = decodeOne((*v)[i], itemPath);
        if (failed(item)) return std::get<DecodeError>(std::move(item));
        out.push_back(std::get<T>(std::move(item)));
    }
    return std::optional<std::vector<T>>(std::move(out));
}

Decoded<std::optional<std::string>> optionalString(const json::Json& object, const std::string& path,
                                                   std::string_view key) {
    const json::Json* v = present(object, key);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return typeMismatch(member(path, key), "String");
    return std::optional<std::string>(v->get<std::string>());
}

Decoded<AIModular::Node> decodeNode(const json::Json& v, const std::string& path) {
    AIModular::Node node;
    auto type = requireString(v, path, "toolType");
    if (failed(type)) return std::get<DecodeError>(type);
    node.toolType = std::get<std::string>(type);
    // A node without a config keeps an empty optional, which differs from a config of {} with no
    // entries.
    if (const json::Json* config = present(v, "config")) {
        const std::string at = member(path, "config");
        if (!config->is_object()) return typeMismatch(at, "Dictionary");
        std::map<std::string, JSONValue, std::less<>> values;
        for (const auto& [key, value] : config->items()) {
            auto decoded = decodeValue(value, member(at, key));
            if (failed(decoded)) return std::get<DecodeError>(std::move(decoded));
            values[key] = std::get<JSONValue>(std::move(decoded));
        }
        node.config = std::move(values);
    }
    return node;
}

Decoded<AIModular::Connection> decodeConnection(const json::Json& v, const std::string& path) {
    auto from = requireInt(v, path, "from");
    if (failed(from)) return std::get<DecodeError>(from);
    auto to = requireInt(v, path, "to");
    if (failed(to)) return std::get<DecodeError>(to);
    return AIModular::Connection{std::get<std::int64_t>(from), std::get<std::int64_t>(to)};
}

// Reads the two ends through decodeConnection, so a wire that lacks both "from" and "portID" is
// reported for "from".
Decoded<AIModular::ValueConnection> decodeValueConnection(const json::Json& v, const std::string& path) {
    auto wire = decodeConnection(v, path);
    if (failed(wire)) return std::get<DecodeError>(wire);
    auto port = requireString(v, path, "portID");
    if (failed(port)) return std::get<DecodeError>(port);
    const auto& c = std::get<AIModular::Connection>(wire);
    return AIModular::ValueConnection{c.from, c.to, std::get<std::string>(port)};
}

// Both JSON layers, the envelope and the answer inside it, enter here. A valid document whose root
// is an array or a plain value is refused, because the callers look up members at once.
Decoded<json::Json> parseObject(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok())
        return DecodeError{"The assistant's answer is not valid JSON.",
                           "DecodingError.dataCorrupted(" + jsonQuoted(parsed.error().message) + ")"};
    if (!parsed->is_object()) return typeMismatch("", "Dictionary");
    return std::move(parsed).value();
}

// Checks every choice, although decodeAnswer uses only the first: a malformed second choice fails
// the envelope too. Missing or null content passes here and becomes emptyResponse later.
Decoded<AIResponse> decodeEnvelope(std::string_view body) {
    auto parsed = parseObject(body);
    if (failed(parsed)) return std::get<DecodeError>(std::move(parsed));
    const json::Json& root = std::get<json::Json>(parsed);
    const auto choices = root.find("choices");
    if (choices == root.end()) return keyNotFound("", "choices");
    if (!choices->is_array()) return typeMismatch("choices", "Array");
    AIResponse response;
    for (std::size_t i = 0; i < choices->size(); ++i) {
        const std::string path = element("choices", i);
        const json::Json& choice = (*choices)[i];
        if (!choice.is_object()) return typeMismatch(path, "Dictionary");
        const auto message = choice.find("message");
        if (message == choice.end()) return keyNotFound(path, "message");
        if (!message->is_object()) return typeMismatch(member(path, "message"), "Dictionary");
        auto content = optionalString(*message, member(path, "message"), "content");
        if (failed(content)) return std::get<DecodeError>(std::move(content));
        response.choices.push_back({{std::get<std::optional<std::string>>(std::move(content))}});
    }
    return response;
}

Decoded<AIModular> decodeModular(std::string_view text) {
    auto parsed = parseObject(text);
    if (failed(parsed)) return std::get<DecodeError>(std::move(parsed));
    const json::Json& root = std::get<json::Json>(parsed);
    AIModular answer;
// Stores a decoded member or returns its error from the enclosing function. The value is fetched
// by index because its type differs from member to member. The members are taken in turn, so the
// first bad one decides which error is reported.
#define QV_TAKE(target, expression)                                 \
    {                                                               \
        auto decoded = expression;                                  \
        if (failed(decoded)) return std::get<DecodeError>(decoded); \
        target = std::get<0>(std::move(decoded));                   \
    }
    // Only "explanation" is required; an answer without it fails even when its graph is complete.
    // The rest may be absent, and ask() picks its branch from what is there.
    QV_TAKE(answer.name, optionalString(root, "", "name"))
    QV_TAKE(answer.nodes, optionalArray<AIModular::Node>(root, "", "nodes", decodeNode))
    QV_TAKE(answer.connections, optionalArray<AIModular::Connection>(root, "", "connections", decodeConnection))
    QV_TAKE(answer.valueConnections,
            optionalArray<AIModular::ValueConnection>(root, "", "valueConnections", decodeValueConnection))
    QV_TAKE(answer.dsl, optionalString(root, "", "dsl"))
    QV_TAKE(answer.explanation, requireString(root, "", "explanation"))
    QV_TAKE(answer.action, optionalString(root, "", "action"))
#undef QV_TAKE
    if (const json::Json* refused = present(root, "refused")) {
        if (!refused->is_boolean()) return typeMismatch("refused", "Bool");
        answer.refused = refused->get<bool>();
    }
    return answer;
}

AIFailure failureFrom(const DecodeError& e) {
    return AIFailure{e.description, e.diagnostic};
}

// Any code other than invalidConnection is reported as invalidToolType, so a new builder code
// would also land there until it gets its own case.
AIServiceError builderError(const Error& e) {
    AIServiceError error;
    error.kind = e.code == static_cast<int>(AnswerErrorCode::invalidConnection)
                     ? AIServiceError::Kind::invalidConnection
                     : AIServiceError::Kind::invalidToolType;
    error.text = e.message;
    return error;
}

// Gives an empty string for a successful response; ask() calls it only with failures.
std::string diagnosticOf(const AIAskOutcome& outcome) {
    if (const auto* e = std::get_if<AIServiceError>(&outcome)) return e->diagnosticDescription();
    if (const auto* f = std::get_if<AIFailure>(&outcome)) return f->diagnostic;
    if (std::holds_alternative<AICancellation>(outcome)) return "CancellationError()";
    return {};
}

// Widens the failure of a SendResult or a DecodeResult to the outcome type. The visitor must
// compile for every alternative, the success types included, and those have no place in
// AIAskOutcome; hence the branch for them.
template <typename V>
AIAskOutcome asOutcome(V&& failure) {
    return std::visit(
        [](auto&& f) -> AIAskOutcome {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, std::string> || std::is_same_v<F, AIModular>) {
                return AICancellation{};  // not a failure; callers never pass one
            } else {
                return AIAskOutcome{std::forward<decltype(f)>(f)};
            }
        },
        std::forward<V>(failure));
}

}  // namespace

// --- errors --------------------------------------------------------------------------------

std::string AIServiceError::localizedDescription() const {
    switch (kind) {
        case Kind::apiError:
            return "Assistant API error (" + std::to_string(statusCode) + "): " + text;
        case Kind::invalidToolType:
        case Kind::invalidConnection:
        case Kind::refused:
            return text;
        case Kind::invalidURL:
            return "Invalid API URL";
        case Kind::emptyResponse:
            return "Empty response from assistant";
    }
    // Reached only when `kind` holds none of the listed values, as every case above returns.
    return text;
}

std::string AIServiceError::diagnosticDescription() const {
    switch (kind) {
        case Kind::apiError:
            return "AIServiceError.apiError(statusCode: " + std::to_string(statusCode) + ", body: " + jsonQuoted(text) +
                   ")";
        case Kind::invalidToolType:
            return "AIServiceError.invalidToolType(" + jsonQuoted(text) + ")";
        case Kind::invalidConnection:
            return "AIServiceError.invalidConnection(" + jsonQuoted(text) + ")";
        case Kind::refused:
            return "AIServiceError.refused(" + jsonQuoted(text) + ")";
        case Kind::invalidURL:
            return "AIServiceError.invalidURL";
        case Kind::emptyResponse:
            return "AIServiceError.emptyResponse";
    }
    return {};
}

// --- set-up ----------------------------------------------------------------------------------

AIService::Options AIService::optionsFrom(const Defaults& defaults) {
    Options options;
    options.baseURL = defaults.string(kBaseURLKey);
    return options;
}

std::optional<std::string> AIService::endpointFor(std::string_view baseURL) {
    // User info is refused there too: the request itself carries no credential.
    auto base = http::checkedServiceBaseURL(baseURL);
    if (!base) return std::nullopt;
    return *base + std::string(kEndpointPath);
}

// mainLoop_ is initialised from options_, so options_ must stay declared before it in the class. A
// missing or refused base address is no error yet: endpoint_ stays empty, and sendRequest reports
// invalidURL on the first use.
AIService::AIService(Options options)
    : options_(std::move(options)),
      mainLoop_(options_.mainLoop ? options_.mainLoop : runtime::RunLoop::main()),
      queue_(std::make_unique<runtime::SerialQueue>("com.quorvane.ai")) {
    if (options_.baseURL) endpoint_ = endpointFor(*options_.baseURL);
    if (!options_.logFile) options_.logFile = AssistantLog::logFileURL();
    if (options_.logFile) AssistantLog::ensureExists(*options_.logFile);
}

AIService::~AIService() {
    // The order matters. Clearing alive_ first turns main-loop steps still waiting into no-ops;
    // setting cancelled_ next lets a running HTTP call end early, so that the join below need not
    // wait for the full timeout.
    alive_->store(false);
    cancelled_->store(true);
    // Joins the queue while every member it uses still exists.
    queue_.reset();
}

void AIService::cancel() {
    // The flag is never cleared, so a cancelled service cannot send again; a new request needs a
    // new service. It is looked at around each send, before compiling and before the summary is
    // asked for.
    cancelled_->store(true);
}

void AIService::appendLog(std::string_view line) const {
    if (options_.logFile) AssistantLog::appendLine(*options_.logFile, line);
}

// --- the wire --------------------------------------------------------------------------------

std::string AIService::requestBody(std::string_view prompt, const std::optional<std::string>& context,
                                   const std::vector<AIHistoryEntry>& history) {
    json::Json body = json::Json::object();
    body["prompt"] = std::string(prompt);
    if (context) body["modularContext"] = *context;
    if (!history.empty()) {
        json::Json entries = json::Json::array();
        // Keeps the newest entries in their order: with 12 entries `first` is 2, so entries 2 to
        // 11 go out; with 10 or fewer it is 0.
        const std::size_t first = history.size() > kMaxHistoryEntries ? history.size() - kMaxHistoryEntries : 0;
        for (std::size_t i = first; i < history.size(); ++i)
            entries.push_back({{"role", history[i].role}, {"content", history[i].content}});
        body["history"] = std::move(entries);
    }
    return json::dump(body);
}

AIService::SendResult AIService::sendRequest(std::string_view prompt, const std::optional<std::string>& context,
                                             const std::vector<AIHistoryEntry>& history) const {
    // Comes before the cancel check, so a service without an endpoint reports invalidURL even
    // after cancel().
    if (!endpoint_) return AIServiceError{AIServiceError::Kind::invalidURL, 0, {}};
    http::HttpRequest request;
    request.method = "POST";
    request.url = *endpoint_;
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = options_.timeout;
    request.body = requestBody(prompt, context, history);
    // The request shares the flag, which is how cancel() on the main thread reaches a call that is
    // blocking the queue.
    request.cancelFlag = cancelled_;
    // Catches a cancel that came before the call, for example while the block was still waiting in
    // the queue or between the first request and the repair.
    if (cancelled_->load()) return AICancellation{};
    http::HttpResult result = http::perform(request);
    if (!result.ok()) {
        if (http::errorCode(result.error()) == http::HttpErrorCode::cancelled) return AICancellation{};
        return AIFailure{result.error().message, result.error().message};
    }
    // Only 200 counts as success; other 2xx codes become an apiError as well.
    if (result->status != 200) {
        AIServiceError error{AIServiceError::Kind::apiError, result->status, {}};
        // The body is later quoted as JSON for the log and shown in the readable message, so bytes
        // that are not UTF-8 are replaced by a fixed word.
        error.text = isValidUTF8(result->body) ? result->body : "unknown";
        return error;
    }
    return std::move(result->body);
}

// Strips prose or code fences around the object: in `Sure: {"a":1} ok` the braces stand at 6 and
// 12, so 7 characters from 6 are kept. Braces are not matched, so text with two separate objects
// yields one span over both, which the decoder rejects.
std::string AIService::extractJSONObject(std::string_view text) {
    const auto first = text.find('{');
    const auto last = text.rfind('}');
    // A last closing brace before the first opening one is no object: the whole
    // text goes to the decoder, which rejects it.
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::string(text);
    return std::string(text.substr(first, last - first + 1));
}

// Unwraps two layers: the body is a JSON envelope whose first content string itself contains the
// answer's JSON. Missing content is emptyResponse, while content that is an empty string goes on
// to the parser and ends as an AIFailure.
AIService::DecodeResult AIService::decodeAnswer(std::string_view body) {
    auto envelope = decodeEnvelope(body);
    if (failed(envelope)) return failureFrom(std::get<DecodeError>(envelope));
    const AIResponse& response = std::get<AIResponse>(envelope);
    if (response.choices.empty() || !response.choices.front().message.content)
        return AIServiceError{AIServiceError::Kind::emptyResponse, 0, {}};
    auto answer = decodeModular(extractJSONObject(*response.choices.front().message.content));
    if (failed(answer)) return failureFrom(std::get<DecodeError>(answer));
    return std::get<AIModular>(std::move(answer));
}

std::string AIService::modularContext(const Modular& modular) {
    ModularGraphSnapshot graph = graphSnapshot(modular);
    // Tested before the snapshot is moved into the serializer, and answered with a sentence so
    // that the back end is told of an empty studio.
    if (graph.nodes().empty()) return "The modular is currently empty.";
    return "CURRENT MODULAR (DSL):\n" + ModularDSLSerializer(std::move(graph)).serialize();
}

// --- one request -----------------------------------------------------------------------------

struct AIService::Request {
    std::string prompt;
    std::vector<AIHistoryEntry> history;
    std::shared_ptr<Modular> modular;
    std::optional<std::string> context;
    AIAskCompletion completion;
    AIModular answer;
    // The text to compile: first the answer's own, then the repaired one if the second request
    // brings it. `answer` itself stays that of the first reply.
    std::string dsl;
    std::vector<std::string> compiledKinds;
    ModularDocument document;
};

void AIService::ask(std::string prompt, std::vector<AIHistoryEntry> history, std::shared_ptr<Modular> modular,
                    AIAskCompletion completion) {
    auto request = std::make_shared<Request>();
    request->prompt = std::move(prompt);
    request->history = std::move(history);
    request->modular = std::move(modular);
    request->completion = std::move(completion);
    // On the main thread, where the studio lives.
    if (request->modular) request->context = modularContext(*request->modular);

    // Blocks run on the queue; the main-thread steps check that the service
    // still exists before they touch it.
    const auto onMain = [this](std::function<void()> step) {
        // The step holds its own reference to alive_, so the test works even when the service is
        // gone. onMain itself goes through `this`, so it may be called only from the queue or from
        // a step that has passed the test.
        mainLoop_->post([alive = alive_, step = std::move(step)] {
            if (alive->load()) step();
        });
    };
    const auto complete = [onMain, request](AIAskOutcome outcome) {
        onMain([request, outcome = std::move(outcome)]() mutable {
            // Emptying the stored completion before the call makes sure it runs at most once.
            // Calls from a main-loop step are posted again, so the completion runs in a later turn
            // and after another alive_ test.
            if (auto done = std::exchange(request->completion, nullptr)) done(std::move(outcome));
        });
    };

    // The bare `this` holds up because the destructor joins the queue before any member is
    // destroyed.
    queue_->async([this, request, onMain, complete] {
        Request& r = *request;
        appendLog("\u2192 PROMPT: " + r.prompt);
        if (r.context) appendLog("  CONTEXT: " + std::string(text::graphemePrefix(*r.context, kContextLogCharacters)));

        SendResult sent = sendRequest(r.prompt, r.context, r.history);
        if (!std::holds_alternative<std::string>(sent)) {
            AIAskOutcome failure = asOutcome(std::move(sent));
            appendLog("\u2717 API ERROR: " + diagnosticOf(failure));
            return complete(std::move(failure));
        }
        // The raw body is kept past decoding: the parse-error log quotes it, and a repair request
        // sends it back as the assistant's turn.
        const std::string body = std::get<std::string>(std::move(sent));
        DecodeResult decoded = decodeAnswer(body);
        if (!std::holds_alternative<AIModular>(decoded)) {
            AIAskOutcome failure = asOutcome(std::move(decoded));
            const std::string raw =
                isValidUTF8(body) ? std::string(text::graphemePrefix(body, kRawLogCharacters)) : "<unreadable>";
            appendLog("\u2717 PARSE ERROR: " + diagnosticOf(failure) + "\n  RAW: " + raw);
            return complete(std::move(failure));
        }
        r.answer = std::get<AIModular>(std::move(decoded));
        const AIModular& answer = r.answer;
        appendLog("\u2190 ACTION: " + answer.action.value_or("nil") + "  DSL: " + answer.dsl.value_or("none"));

        // Tested first, so a refusal wins even if the answer also carries graph text or nodes. A
        // missing "refused" counts as false.
        if (answer.refused.value_or(false)) {
            appendLog("  REFUSED: " + answer.explanation);
            return complete(AIServiceError{AIServiceError::Kind::refused, 0, answer.explanation});
        }
        // Chat comes before the graph, so any "dsl" sent along with it is ignored. An answer
        // without an action goes on to the graph branches.
        if (answer.action == "chat") return complete(AIServiceResponse{AIServiceResponse::Chat{answer.explanation}});

        // An empty "dsl" counts as none, and the answer's nodes and connections are used instead.
        // This branch skips validation and compiling and passes no compiled kinds to the summary.
        if (!answer.dsl || answer.dsl->empty()) {
            Result<ModularDocument> document = documentFromNodes(answer);
            if (!document.ok()) return complete(builderError(document.error()));
            r.document = std::move(document).value();
            // The document is built on the queue, but the summary reads the live studio and so has
            // to be made on the main loop.
            return onMain([request, complete] {
                std::string summary = changeSummary(request->answer, request->modular.get(), std::nullopt);
                complete(AIServiceResponse{AIServiceResponse::ModularChange{
                    std::move(request->document), request->answer.explanation, std::move(summary)}});
            });
        }

        r.dsl = *answer.dsl;
        if (const auto problem = validateDSL(r.dsl)) {
            appendLog("\u26a0 DSL VALIDATION: " + *problem);
            // The repair works on a copy of the history with the faulty reply and the complaint
            // added at the end. requestBody still keeps the last ten, so a history of ten loses
            // its two oldest entries and the new pair always goes out.
            std::vector<AIHistoryEntry> repair = r.history;
            repair.push_back({"assistant", isValidUTF8(body) ? body : std::string()});
            repair.push_back(
                {"user", "Your DSL has an error: " + *problem + "\n\nPlease fix and return corrected JSON only."});
            SendResult second = sendRequest(r.prompt, r.context, repair);
            // A failed or cancelled second send ends the request with that outcome; the faulty
            // text is not compiled in its place.
            if (!std::holds_alternative<std::string>(second)) return complete(asOutcome(std::move(second)));
            DecodeResult retry = decodeAnswer(std::get<std::string>(second));
            // Only the graph text is taken from the retry; name and explanation stay those of the
            // first answer. If the retry cannot be decoded or has no "dsl", the first text goes on
            // to the compiler, whose error then becomes the outcome. The new text is not validated
            // a second time.
            if (const auto* fixed = std::get_if<AIModular>(&retry); fixed && fixed->dsl) {
                appendLog("\u2190 RETRY DSL: " + *fixed->dsl);
                r.dsl = *fixed->dsl;
            }
        }
        if (cancelled_->load()) return complete(AICancellation{});

        onMain([this, request, onMain, complete] {
            DSLCompiler compiler;
            auto compiled = compiler.compile(request->dsl);
            // Returns to the queue so that logging and building the document stay off the main
            // loop. Using queue_ is sound here because this step has passed the alive_ test.
            queue_->async([this, request, onMain, complete, compiled = std::move(compiled)] {
                Request& r = *request;
                if (!compiled.ok()) {
                    const auto& error = compiled.error();
                    const std::string diagnostic = "CompilerError.unknownNode(" + jsonQuoted(error.unknownNode) + ")";
                    appendLog("\u2717 DSL COMPILE ERROR: " + diagnostic + "\n  DSL: " + r.dsl);
                    return complete(AIFailure{error.errorDescription(), diagnostic});
                }
                std::string kinds;
                // One pass fills both the arrow-separated log line and compiledKinds, which the
                // summary needs later, in the order of the compiled nodes.
                for (const auto& node : compiled.value().nodes) {
                    if (!kinds.empty()) kinds += " \u2192 ";
                    kinds += node.toolType;
                    r.compiledKinds.push_back(node.toolType);
                }
                appendLog("  COMPILED: " + kinds);
                Result<ModularDocument> document =
                    documentFromCompiled(compiled.value(), r.answer.name.value_or("AI Studio"));
                if (!document.ok()) {
                    const AIServiceError error = builderError(document.error());
                    appendLog("\u2717 BUILD ERROR: " + error.diagnosticDescription());
                    return complete(error);
                }
                r.document = std::move(document).value();
                // The last look at the flag: a cancel during compiling or building still ends the
                // request here, before the summary is posted.
                if (cancelled_->load()) return complete(AICancellation{});
                onMain([request, complete] {
                    // Compares against the studio as it is now, which may have changed since its
                    // text was sent with the prompt.
                    std::string summary =
                        changeSummary(request->answer, request->modular.get(), request->compiledKinds);
                    complete(AIServiceResponse{AIServiceResponse::ModularChange{
                        std::move(request->document), request->answer.explanation, std::move(summary)}});
                });
            });
        });
    });
}

}  // namespace qv
