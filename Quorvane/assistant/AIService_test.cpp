#include "Quorvane/assistant/AIService.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Quorvane/assistant/AssistantLog.h"
#include "Quorvane/assistant/ModularDSLSerializer.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/testing/FakeStudioCanvas.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/json/Json.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

using Server = http::testing::LocalHttpServer;
using json::Json;

std::string envelopeOf(const Json& content) {
    return json::dump(Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}});
}
// An answer whose content is the given answer object written as text.
std::string answerBody(const Json& answer) {
    return envelopeOf(json::dump(answer));
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::shared_ptr<Modular> studioOf(const std::vector<ToolType>& kinds) {
    auto modular = Modular::make(UUID::random(), "Studio");
    auto canvas = std::make_shared<testing::FakeStudioCanvas>();
    for (ToolType kind : kinds) {
        ModularGraphNodeSnapshot node;
        node.id = UUID::random();
        node.toolType = kind;
        canvas->order.push_back(node.id);
        canvas->nodes[node.id] = node;
    }
    for (std::size_t i = 1; i < canvas->order.size(); ++i)
        canvas->wires.push_back({UUID::random(), canvas->order[i - 1], canvas->order[i]});
    modular->attach(canvas, std::make_shared<testing::FakeStudioEngine>());
    return modular;
}

class AIServiceTest : public ::testing::Test {
protected:
    AIServiceTest() {
        char pattern[] = "/tmp/qv-ai-XXXXXX";
        dir = ::mkdtemp(pattern);
        logFile = dir + "/ai.log";
    }
    ~AIServiceTest() override { std::filesystem::remove_all(dir); }

    AIService::Options options(const std::optional<std::string>& baseURL) {
        AIService::Options o;
        o.baseURL = baseURL;
        o.mainLoop = loop;
        o.logFile = logFile;
        return o;
    }

    AIAskOutcome ask(AIService& service, const std::string& prompt, std::vector<AIHistoryEntry> history = {},
                     std::shared_ptr<Modular> modular = nullptr) {
        std::optional<AIAskOutcome> outcome;
        service.ask(prompt, std::move(history), std::move(modular), [&](AIAskOutcome o) { outcome = std::move(o); });
        for (int i = 0; i < 600 && !outcome; ++i) loop->runOnce(0.05);
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(AICancellation{});
    }
    AIAskOutcome askServer(Server& server, const std::string& prompt, std::vector<AIHistoryEntry> history = {},
                           std::shared_ptr<Modular> modular = nullptr) {
        AIService service(options(server.baseURL()));
        return ask(service, prompt, std::move(history), std::move(modular));
    }

    // The lines of the log without their time stamps.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream in(readText(logFile));
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 23 && line[0] == '[' && line[21] == ']') line = line.substr(23);
            lines.push_back(line);
        }
        return lines;
    }

    std::string dir;
    std::string logFile;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::current();
};

const Json kChat = {{"action", "chat"}, {"explanation", "Hello there"}};

TEST_F(AIServiceTest, PostsThePromptToTheEndpointWithoutCredentialsOrEmptyParts) {
    Server server({{200, answerBody(kChat)}});
    const AIAskOutcome outcome = askServer(server, "What does CCMap do?\n");
    ASSERT_TRUE(std::holds_alternative<AIServiceResponse>(outcome));
    EXPECT_EQ(std::get<AIServiceResponse::Chat>(std::get<AIServiceResponse>(outcome).value).text, "Hello there");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine(), "POST /api/quorvane/ai-modular HTTP/1.1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(json::parse(requests[0].body).value(), (Json{{"prompt", "What does CCMap do?\n"}}));
    EXPECT_EQ(AIService::kRequestTimeout, std::chrono::seconds(120));
    EXPECT_EQ(AIService::Options{}.timeout, std::chrono::seconds(120));
    // Without a studio there is no context line.
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"\u2192 PROMPT: What does CCMap do?", "", "\u2190 ACTION: chat  DSL: none"}));
}

TEST_F(AIServiceTest, TheStudioGoesAsGraphTextAndTheLastTenHistoryEntries) {
    Server server({{200, answerBody(kChat)}});
    std::vector<AIHistoryEntry> history;
    for (int i = 1; i <= 12; ++i) history.push_back({i % 2 ? "user" : "assistant", "entry " + std::to_string(i)});
    const auto studio = studioOf({ToolType::midiIn, ToolType::chord, ToolType::midiOut});
    askServer(server, "a", history, studio);
    askServer(server, "b", {}, studioOf({}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json first = json::parse(requests[0].body).value();
    const std::string text = ModularDSLSerializer(graphSnapshot(*studio)).serialize();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(first["modularContext"], "CURRENT MODULAR (DSL):\n" + text);
    ASSERT_EQ(first["history"].size(), 10u);
    EXPECT_EQ(first["history"][0], (Json{{"role", "user"}, {"content", "entry 3"}}));
    EXPECT_EQ(first["history"][9], (Json{{"role", "assistant"}, {"content", "entry 12"}}));
    const Json second = json::parse(requests[1].body).value();
    EXPECT_EQ(second["modularContext"], "The modular is currently empty.");
    EXPECT_FALSE(second.contains("history"));
}

TEST_F(AIServiceTest, StatusesOtherThan200AreApiErrorsWithTheirBody) {
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {201, "created", "Assistant API error (201): created"},
        {500, "{\"error\":\"boom\"}", "Assistant API error (500): {\"error\":\"boom\"}"},
        {500, std::string("\xff\xfe bad", 6), "Assistant API error (500): unknown"},
    };
    for (const auto& [status, body, message] : cases) {
        Server server({{status, body}});
        const AIAskOutcome outcome = askServer(server, "x");
        ASSERT_TRUE(std::holds_alternative<AIServiceError>(outcome)) << status;
        const auto& error = std::get<AIServiceError>(outcome);
        EXPECT_EQ(error.kind, AIServiceError::Kind::apiError);
        EXPECT_EQ(error.statusCode, status);
        EXPECT_EQ(error.localizedDescription(), message);
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "\u2717 API ERROR: AIServiceError.apiError(statusCode: 201, body: \"created\")");
}

TEST_F(AIServiceTest, TransportFailuresAreFailuresWithTheirReadableText) {
    AIService refused(options("http://127.0.0.1:" + std::to_string(Server::closedPort())));
    const AIAskOutcome a = ask(refused, "x");
    ASSERT_TRUE(std::holds_alternative<AIFailure>(a));
    EXPECT_TRUE(std::get<AIFailure>(a).description.starts_with("Could not connect to the server"));

    Server silent({{0, {}, true}});
    auto o = options(silent.baseURL());
    o.timeout = std::chrono::milliseconds(200);
    AIService slow(o);
    const AIAskOutcome b = ask(slow, "x");
    ASSERT_TRUE(std::holds_alternative<AIFailure>(b));
    EXPECT_EQ(std::get<AIFailure>(b).description, "The request timed out after 200 ms");
    EXPECT_TRUE(logLines().at(3).starts_with("\u2717 API ERROR: The request timed out")) << logLines().at(3);
}

TEST_F(AIServiceTest, BaseAddressesThatAreAbsentMalformedOrCarryASecretAreRefused) {
    for (const std::optional<std::string>& base :
         {std::optional<std::string>{}, std::optional<std::string>{"not a url"},
          std::optional<std::string>{"ftp://host"}, std::optional<std::string>{"https://user:secret@host.example"},
          std::optional<std::string>{"http://host.example"}, std::optional<std::string>{"https://"},
          std::optional<std::string>{"https://host.example/a b"}, std::optional<std::string>{"https://h/?q=1"}}) {
        AIService service(options(base));
        EXPECT_EQ(service.endpoint(), std::nullopt) << base.value_or("<absent>");
        const AIAskOutcome outcome = ask(service, "x");
        ASSERT_TRUE(std::holds_alternative<AIServiceError>(outcome));
        EXPECT_EQ(std::get<AIServiceError>(outcome).localizedDescription(), "Invalid API URL");
    }
    EXPECT_EQ(AIService::endpointFor("https://assist.example/base/"),
              "https://assist.example/base/api/quorvane/ai-modular");
    EXPECT_EQ(AIService::endpointFor("http://localhost:8080"), "http://localhost:8080/api/quorvane/ai-modular");
}

TEST(AIServiceDecoding, AnswersDecodeOrFailAsTheirFormSays) {
    const auto decode = [](const std::string& body) { return AIService::decodeAnswer(body); };
    const auto isEmpty = [](const AIService::DecodeResult& r) {
        const auto* e = std::get_if<AIServiceError>(&r);
        return e && e->localizedDescription() == "Empty response from assistant";
    };
    EXPECT_TRUE(isEmpty(decode(R"({"choices":[]})")));
    EXPECT_TRUE(isEmpty(decode(R"({"choices":[{"message":{"content":null}}]})")));
    EXPECT_TRUE(isEmpty(decode(R"({"choices":[{"message":{}}]})")));

    const std::vector<std::string> failures = {
        R"({"choices":[{"message":{"content":{"explanation":"x"}}}]})",
        envelopeOf("Sorry, no object here."),
        envelopeOf("} inverted {\"explanation\": \"x\""),
        envelopeOf(R"({"dsl": "in -> out"})"),
        "not json",
        R"({"choices":[{}]})",
    };
    for (const auto& body : failures) EXPECT_TRUE(std::holds_alternative<AIFailure>(decode(body))) << body;
    EXPECT_EQ(AIService::extractJSONObject("} a {"), "} a {");
    EXPECT_EQ(AIService::extractJSONObject("x {\"a\": {}} y"), "{\"a\": {}}");

    const auto nested =
        decode(envelopeOf(R"({"explanation":"x","nodes":[{"toolType":"Arp","config":{"a":{"b":1}}}]})"));
    ASSERT_TRUE(std::holds_alternative<AIFailure>(nested));
    EXPECT_EQ(std::get<AIFailure>(nested).description, "Unsupported JSON value");

    const auto fenced = decode(envelopeOf(
        "Here you go:\n```json\n{\"explanation\": \"Done\", \"name\": \"N\", \"refused\": false,"
        " \"nodes\": [{\"toolType\": \"Arp\", \"config\": {\"i\": 5, \"f\": 1.0, \"e\": 1e3, \"big\": "
        "99999999999999999999, \"b\": true, \"s\": \"t\", \"l\": [1, \"a\", null], \"n\": null}}],"
        " \"connections\": [{\"from\": 0, \"to\": 1}], \"valueConnections\": [{\"from\": 1, \"to\": 0, \"portID\": "
        "\"rate\"}]}\n```\nEnjoy."));
    ASSERT_TRUE(std::holds_alternative<AIModular>(fenced));
    const AIModular& answer = std::get<AIModular>(fenced);
    EXPECT_EQ(answer.explanation, "Done");
    EXPECT_EQ(answer.name, "N");
    EXPECT_EQ(answer.refused, false);
    EXPECT_EQ(answer.connections, (std::vector<AIModular::Connection>{{0, 1}}));
    EXPECT_EQ(answer.valueConnections, (std::vector<AIModular::ValueConnection>{{1, 0, "rate"}}));
    const auto& config = answer.nodes.value().at(0).config.value();
    EXPECT_EQ(config.at("i"), JSONValue{std::int64_t{5}});
    EXPECT_EQ(config.at("f"), JSONValue{1.0});
    EXPECT_EQ(config.at("e"), JSONValue{1000.0});
    EXPECT_EQ(config.at("big"), JSONValue{1e20});
    EXPECT_EQ(config.at("b"), JSONValue{true});
    EXPECT_EQ(config.at("s"), JSONValue{std::string("t")});
    EXPECT_EQ(config.at("l"), (JSONValue{JSONValue::Array{JSONValue{std::int64_t{1}}, JSONValue{std::string("a")},
                                                          JSONValue{std::monostate{}}}}));
    EXPECT_EQ(config.at("n"), JSONValue{std::monostate{}});
}

TEST_F(AIServiceTest, RefusalWinsOverChatWhichWinsOverGraphText) {
    Server refused(
        {{200, answerBody({{"refused", true}, {"action", "chat"}, {"dsl", "in -> out"}, {"explanation", "No."}})}});
    const AIAskOutcome a = askServer(refused, "x");
    ASSERT_TRUE(std::holds_alternative<AIServiceError>(a));
    EXPECT_EQ(std::get<AIServiceError>(a).kind, AIServiceError::Kind::refused);
    EXPECT_EQ(std::get<AIServiceError>(a).localizedDescription(), "No.");
    EXPECT_EQ(logLines().back(), "  REFUSED: No.");

    Server chat({{200, answerBody({{"action", "chat"}, {"dsl", "in -> bogus"}, {"explanation", "Just talk"}})}});
    const AIAskOutcome b = askServer(chat, "x");
    ASSERT_TRUE(std::holds_alternative<AIServiceResponse>(b));
    EXPECT_EQ(std::get<AIServiceResponse::Chat>(std::get<AIServiceResponse>(b).value).text, "Just talk");
}

TEST_F(AIServiceTest, AnEmptyGraphTextTakesTheNodeList) {
    Server server(
        {{200, answerBody({{"dsl", ""},
                           {"explanation", "Listed"},
                           {"nodes", Json::array({Json{{"toolType", "MidiIn"}}, Json{{"toolType", "MidiOut"}}})},
                           {"connections", Json::array({Json{{"from", 0}, {"to", 1}}})}})},
         {200, answerBody({{"explanation", "Nothing"}})},
         {200, answerBody({{"explanation", "Bad"}, {"nodes", Json::array({Json{{"toolType", "Nope"}}})}})}});
    const AIAskOutcome listed = askServer(server, "x");
    ASSERT_TRUE(std::holds_alternative<AIServiceResponse>(listed));
    const auto& change = std::get<AIServiceResponse::ModularChange>(std::get<AIServiceResponse>(listed).value);
    EXPECT_EQ(change.explanation, "Listed");
    EXPECT_EQ(change.document.modulars.at(0).nodes.size(), 2u);
    EXPECT_EQ(change.document.modulars.at(0).connections.size(), 1u);
    EXPECT_EQ(change.summary, "Create modular: MidiIn \u2192 MidiOut");

    const AIAskOutcome nothing = askServer(server, "x");
    ASSERT_TRUE(std::holds_alternative<AIServiceResponse>(nothing));
    EXPECT_TRUE(std::get<AIServiceResponse::ModularChange>(std::get<AIServiceResponse>(nothing).value)
                    .document.modulars.at(0)
                    .nodes.empty());

    const AIAskOutcome bad = askServer(server, "x");
    ASSERT_TRUE(std::holds_alternative<AIServiceError>(bad));
    EXPECT_EQ(std::get<AIServiceError>(bad).localizedDescription(), "Unknown tool type 'Nope' at node 0");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(AIServiceTest, BrokenGraphTextIsRepairedOnceAndEveryStepIsLogged) {
    const std::string firstBody = answerBody({{"dsl", "in -> out(virtual: true) -> out"}, {"explanation", "Chords!"}});
    Server server({{200, firstBody}, {200, answerBody({{"dsl", "in -> chord -> out"}, {"explanation", "ignored"}})}});
    // A studio whose context is longer than the logged 300 characters.
    std::vector<ToolType> kinds(40, ToolType::transpose);
    const auto studio = studioOf(kinds);
    const std::vector<AIHistoryEntry> history = {{"user", "before"}};
    const AIAskOutcome outcome = askServer(server, "Add chords", history, studio);
    ASSERT_TRUE(std::holds_alternative<AIServiceResponse>(outcome));
    const auto& change = std::get<AIServiceResponse::ModularChange>(std::get<AIServiceResponse>(outcome).value);
    EXPECT_EQ(change.explanation, "Chords!");
    EXPECT_EQ(change.document.modulars.at(0).nodes.size(), 3u);
    EXPECT_FALSE(change.summary.empty());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json repair = json::parse(requests[1].body).value();
    const std::string problem = "Never chain out -> out. Each branch ends with exactly one out.";
    ASSERT_EQ(repair["history"].size(), 3u);
    EXPECT_EQ(repair["history"][0], (Json{{"role", "user"}, {"content", "before"}}));
    EXPECT_EQ(repair["history"][1], (Json{{"role", "assistant"}, {"content", firstBody}}));
    EXPECT_EQ(
        repair["history"][2],
        (Json{{"role", "user"},
              {"content", "Your DSL has an error: " + problem + "\n\nPlease fix and return corrected JSON only."}}));
    EXPECT_EQ(repair["prompt"], "Add chords");
    EXPECT_EQ(repair["modularContext"], json::parse(requests[0].body).value()["modularContext"]);

    const std::string context = AIService::modularContext(*studio);
    ASSERT_GT(context.size(), 300u);
    // The context's own line feed continues it on a line without a stamp.
    const std::string logged = context.substr(0, 300);
    ASSERT_EQ(logged.find('\n'), 22u);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "\u2192 PROMPT: Add chords",
                              "  CONTEXT: " + logged.substr(0, 22),
                              logged.substr(23),
                              "\u2190 ACTION: nil  DSL: in -> out(virtual: true) -> out",
                              "\u26a0 DSL VALIDATION: " + problem,
                              "\u2190 RETRY DSL: in -> chord -> out",
                              "  COMPILED: MidiIn \u2192 Chord \u2192 MidiOut",
                          }));
}

TEST_F(AIServiceTest, ARepairAnswerWithoutGraphTextCompilesTheFirstText) {
    Server server({{200, answerBody({{"dsl", "in -> out(virtual: true) -> out"}, {"explanation", "x"}})},
                   {200, answerBody({{"explanation", "no text"}})}});
    const AIAskOutcome outcome = askServer(server, "x");
    ASSERT_TRUE(std::holds_alternative<AIServiceResponse>(outcome));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(logLines().back(), "  COMPILED: MidiIn \u2192 MidiOut \u2192 MidiOut");
}

TEST_F(AIServiceTest, AnUnknownKeywordIsACompileErrorWithItsText) {
    Server server({{200, answerBody({{"dsl", "in -> wobble -> out"}, {"explanation", "x"}})}});
    const AIAskOutcome outcome = askServer(server, "x");
    ASSERT_TRUE(std::holds_alternative<AIFailure>(outcome));
    EXPECT_EQ(std::get<AIFailure>(outcome).description,
              "Unknown node 'wobble' \u2014 only use nodes listed in the DSL reference.");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "\u2717 DSL COMPILE ERROR: CompilerError.unknownNode(\"wobble\")");
    EXPECT_EQ(lines[3], "  DSL: in -> wobble -> out");
}

TEST_F(AIServiceTest, ParseErrorsLogTheRawBodyOrThatItIsUnreadable) {
    Server server({{200, "x" + std::string(600, 'y')}, {200, std::string("\xc3\x28", 2)}});
    EXPECT_TRUE(std::holds_alternative<AIFailure>(askServer(server, "a")));
    EXPECT_TRUE(std::holds_alternative<AIFailure>(askServer(server, "b")));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1].starts_with("\u2717 PARSE ERROR: DecodingError.dataCorrupted(")) << lines[1];
    EXPECT_EQ(lines[2], "  RAW: x" + std::string(499, 'y'));
    EXPECT_EQ(lines[5], "  RAW: <unreadable>");
}

TEST_F(AIServiceTest, CancellingEndsTheTransferAndDestroyingTheServiceCallsNothing) {
    Server silent({{0, {}, true}});
    {
        AIService service(options(silent.baseURL()));
        std::optional<AIAskOutcome> outcome;
        service.ask("x", {}, nullptr, [&](AIAskOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(silent.waitForRequests(1));
        service.cancel();
        for (int i = 0; i < 600 && !outcome; ++i) loop->runOnce(0.05);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(std::holds_alternative<AICancellation>(*outcome));
    }
    bool called = false;
    {
        AIService service(options(silent.baseURL()));
        service.ask("x", {}, nullptr, [&](AIAskOutcome) { called = true; });
        ASSERT_TRUE(silent.waitForRequests(2));
    }
    loop->performDue();
    EXPECT_FALSE(called);
}

TEST_F(AIServiceTest, TheLogIsCreatedPrivateNeverFollowsALinkAndNeverFailsARequest) {
    {
        AIService service(options(std::nullopt));
        struct stat info {};
        ASSERT_EQ(::lstat(logFile.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    std::filesystem::remove(logFile);
    const std::string target = dir + "/target.txt";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(::symlink(target.c_str(), logFile.c_str()), 0);
    AssistantLog::appendLine(logFile, "line one\nline two", 0);
    EXPECT_EQ(readText(target), "keep");
    struct stat info {};
    ASSERT_EQ(::lstat(logFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readText(logFile), "[1970-01-01T00:00:00Z] line one\nline two\n");
    AssistantLog::appendLine(logFile, "more", 1767225599);
    EXPECT_EQ(readText(logFile), "[1970-01-01T00:00:00Z] line one\nline two\n[2025-12-31T23:59:59Z] more\n");

    // A log in a folder that cannot exist is skipped, not fatal.
    Server server({{200, answerBody(kChat)}});
    auto o = options(server.baseURL());
    o.logFile = dir + "/target.txt/nested/ai.log";
    AIService service(o);
    EXPECT_TRUE(std::holds_alternative<AIServiceResponse>(ask(service, "x")));
}

}  // namespace
}  // namespace qv
