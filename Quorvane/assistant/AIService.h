// AIService: the client of the back end's graph assistant. One service serves
// one request: ask() posts the prompt, the recent conversation and the studio
// (as graph text) to the endpoint, decodes the answer and hands back a chat
// reply or a proposed one-studio document with its explanation and summary.
// Graph text is checked and repaired at most once by a second request before
// it is compiled. Every step is written to ai.log (AssistantLog).
//
// Threads: the network requests and the log run on the service's serial
// queue; reading the studio, compiling and composing the summary hop to the
// main run loop, where the completion runs too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Quorvane/assistant/AnswerToStudio.h"
#include "Quorvane/session/ModularDocument.h"
#include "platform/base/Result.h"

namespace qv {

class Defaults;
class Modular;

namespace runtime {
class RunLoop;
class SerialQueue;
}  // namespace runtime

// One (role, content) pair of the conversation; role "user" or "assistant".
struct AIHistoryEntry {
    std::string role;
    std::string content;
    bool operator==(const AIHistoryEntry&) const = default;
};

// The service's own failures, each with a readable message.
struct AIServiceError {
    enum class Kind { apiError, invalidToolType, invalidConnection, refused, invalidURL, emptyResponse };
    Kind kind = Kind::emptyResponse;
    long statusCode = 0;  // apiError
    // apiError: the body; refused: the refusal; the two builder cases: their message.
    std::string text;

    std::string localizedDescription() const;
    // The case and its payload, for the log.
    std::string diagnosticDescription() const;
    bool operator==(const AIServiceError&) const = default;
};

// Any other failure: transport, JSON decoding, graph-text compiling.
struct AIFailure {
    std::string description;  // readable, shown as it stands
    std::string diagnostic;   // for the log
    bool operator==(const AIFailure&) const = default;
};

// The request was cancelled before it finished.
struct AICancellation {
    bool operator==(const AICancellation&) const = default;
};

struct AIServiceResponse {
    struct ModularChange {
        ModularDocument document;
        std::string explanation;
        std::string summary;
    };
    struct Chat {
        std::string text;
    };
    std::variant<ModularChange, Chat> value;
};

using AIAskOutcome = std::variant<AIServiceResponse, AIServiceError, AICancellation, AIFailure>;
using AIAskCompletion = std::function<void(AIAskOutcome)>;

// What the chat panel talks to; AIService in the application, fakes in tests.
class AssistantClient {
public:
    virtual ~AssistantClient() = default;
    // Main thread. The completion runs once, on the main run loop, unless the
    // client is destroyed first.
    virtual void ask(std::string prompt, std::vector<AIHistoryEntry> history, std::shared_ptr<Modular> modular,
                     AIAskCompletion completion) = 0;
    // Ends a running request; its completion then sees a cancellation.
    virtual void cancel() = 0;
};

// The decoded answer envelope: only the first choice's content is read.
struct AIResponse {
    struct Choice {
        struct Message {
            std::optional<std::string> content;
        };
        Message message;
    };
    std::vector<Choice> choices;
};

class AIService final : public AssistantClient {
public:
    using Response = AIServiceResponse;

    static constexpr std::string_view kEndpointPath = "/api/quorvane/ai-modular";
    // The standard defaults key of the back end's base address; it has no built-in value.
    static constexpr std::string_view kBaseURLKey = "assistantBaseURL";
    static constexpr std::chrono::milliseconds kRequestTimeout{120000};

    struct Options {
        std::optional<std::string> baseURL;
        std::shared_ptr<runtime::RunLoop> mainLoop;  // null: RunLoop::main()
        std::chrono::milliseconds timeout = kRequestTimeout;
        std::optional<std::string> logFile;  // null: AssistantLog::logFileURL()
    };
    // Options with the base address read from `defaults`.
    static Options optionsFrom(const Defaults& defaults);

    explicit AIService(Options options);
    // Cancels a running request; its completion is not called.
    ~AIService() override;
    AIService(const AIService&) = delete;
    AIService& operator=(const AIService&) = delete;

    // The full endpoint address, or none when the base address is absent,
    // not an http(s) URL, names user info, or is cleartext to another machine.
    const std::optional<std::string>& endpoint() const { return endpoint_; }
    static std::optional<std::string> endpointFor(std::string_view baseURL);

    void ask(std::string prompt, std::vector<AIHistoryEntry> history, std::shared_ptr<Modular> modular,
             AIAskCompletion completion) override;
    void cancel() override;

    // --- the steps, also for tests ----------------------------------------------------------
    // The request body: "prompt", "modularContext" when given, "history" (the
    // last 10 entries) when not empty.
    static std::string requestBody(std::string_view prompt, const std::optional<std::string>& context,
                                   const std::vector<AIHistoryEntry>& history);
    // Blocking: posts one request and returns the body. Fails with
    // AIServiceError (invalid URL, a status other than 200), AICancellation or
    // AIFailure (transport).
    using SendResult = std::variant<std::string, AIServiceError, AICancellation, AIFailure>;
    SendResult sendRequest(std::string_view prompt, const std::optional<std::string>& context,
                           const std::vector<AIHistoryEntry>& history) const;
    using DecodeResult = std::variant<AIModular, AIServiceError, AIFailure>;
    static DecodeResult decodeAnswer(std::string_view body);
    // From the first "{" to the last "}"; the whole text when either is
    // missing or the last closing brace stands before the first opening one.
    static std::string extractJSONObject(std::string_view text);
    // Main thread: the studio as the back end reads it.
    static std::string modularContext(const Modular& modular);

private:
    struct Request;
    void appendLog(std::string_view line) const;

    Options options_;
    std::optional<std::string> endpoint_;
    std::shared_ptr<runtime::RunLoop> mainLoop_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<runtime::SerialQueue> queue_;
};

}  // namespace qv
