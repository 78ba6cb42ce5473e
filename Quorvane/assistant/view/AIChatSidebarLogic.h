// AIChatSidebarLogic: the state and rules of the assistant chat panel,
// without Qt. The panel talks about one studio: each prompt goes to a fresh
// assistant client with the conversation so far; the answer joins the
// conversation or comes back as a pending change that the person applies or
// discards. Nothing of it is saved with the document.
//
// Idle (no request, no pending change) -> Waiting (send) -> Idle or Proposal;
// Proposal -> Idle (apply, discard). Each request carries its own id, and an
// outcome of a request that is no longer current changes nothing.
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/assistant/AIService.h"
#include "Quorvane/assistant/ChatMessage.h"
#include "Quorvane/session/ModularDocument.h"
#include "platform/base/UUID.h"

namespace qv {

class ActivityViewModel;
class Modular;

class AIChatSidebarLogic : public std::enable_shared_from_this<AIChatSidebarLogic> {
public:
    struct PendingChange {
        ModularDocument document;
        std::string explanation;  // shown once applied
        std::string summary;      // shown on the card
    };
    // A new client for every request.
    using ServiceFactory = std::function<std::shared_ptr<AssistantClient>()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* kDiscardReply = "Discarded. What would you like instead?";

    // The application's factory: an AIService over the standard defaults.
    static ServiceFactory standardServiceFactory();

    static std::shared_ptr<AIChatSidebarLogic> create(std::shared_ptr<ActivityViewModel> viewModel,
                                                      std::shared_ptr<Modular> modular, ServiceFactory makeService,
                                                      Clock now = nullptr);

    // Called after every change of the state below.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string text);
    const std::vector<ChatMessage>& messages() const { return messages_; }
    const std::optional<UUID>& loadingID() const { return loadingID_; }
    const std::optional<PendingChange>& pendingChange() const { return pendingChange_; }
    bool hasResponseTask() const { return responseTask_ != nullptr; }
    bool inputFocused() const { return inputFocused_; }
    void setInputFocused(bool focused);
    const std::shared_ptr<Modular>& modular() const { return modular_; }

    // The trimmed prompt is not empty and no request or proposal stands.
    bool canSend() const;
    void send();
    // The conversation as the client reads it: user and assistant entries only.
    static std::vector<AIHistoryEntry> history(const std::vector<ChatMessage>& messages);

    void clearLoading();
    void appendMessage(std::string text);
    // Puts the change into effect as one undo step named after its summary.
    void applyPendingChange(const PendingChange& change);
    void discardPendingChange();
    // The panel went away: the request ends, its loading entry goes.
    void cancelResponse();
    // A suggestion chip: fills and focuses the field, sends nothing.
    void chooseSuggestion(const std::string& text);

private:
    struct Task {
        std::shared_ptr<AssistantClient> service;
        bool cancelled = false;
        void cancel();
    };

    AIChatSidebarLogic(std::shared_ptr<ActivityViewModel> viewModel, std::shared_ptr<Modular> modular,
                       ServiceFactory makeService, Clock now);

    void performRequest(const std::string& text, const UUID& requestID, const std::shared_ptr<Task>& task);
    void handleResponse(const UUID& requestID, AIServiceResponse response, const Task& task);
    void handleServiceError(const UUID& requestID, const AIServiceError& error, const Task& task);
    void handleFailure(const UUID& requestID, const AIFailure& failure, const Task& task);
    void handleCancellation(const UUID& requestID);
    void finishRequest(const UUID& requestID);
    bool isCurrent(const UUID& requestID) const { return loadingID_ && *loadingID_ == requestID; }
    void append(ChatMessage::Role role, std::string text);
    void changed();

    std::shared_ptr<ActivityViewModel> viewModel_;
    std::shared_ptr<Modular> modular_;
    ServiceFactory makeService_;
    Clock now_;
    std::string prompt_;
    std::vector<ChatMessage> messages_;
    std::optional<UUID> loadingID_;
    std::optional<PendingChange> pendingChange_;
    std::shared_ptr<Task> responseTask_;
    bool inputFocused_ = false;
    std::function<void()> onChange_;
};

// ActivityViewModel::applyDocument, recorded on the studio's canvas as one
// undo step that brings the previous graph back.
void applyDocumentUndoably(ActivityViewModel& viewModel, const ModularDocument& document,
                           const std::shared_ptr<Modular>& modular, const std::string& description);

}  // namespace qv
