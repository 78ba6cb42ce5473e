/*
 * Runs the assistant conversation for one studio: it decides when a prompt may go out, passes it
 * to a newly made client and turns the outcome into chat entries or a pending change. send()
 * appends the person's entry and a loading entry; performRequest() later routes the outcome to a
 * handler, which removes the loading entry before adding anything. loadingID_ ties an outcome to
 * its request, while responseTask_ keeps the client at hand for cancelling. Applying a change goes
 * through applyDocumentUndoably(), which swaps the graph and records the swap on the canvas
 * history.
 */
#include "Quorvane/assistant/view/AIChatSidebarLogic.h"

#include <utility>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/text/Trimming.h"

namespace qv {

// The flag is set before the client is told, so an outcome delivered from within cancel() already
// finds the task cancelled. The client is empty until performRequest() has made one.
void AIChatSidebarLogic::Task::cancel() {
    cancelled = true;
    if (service) service->cancel();
}

// The defaults are read inside the lambda, so a request takes the settings as they stand when it
// starts.
AIChatSidebarLogic::ServiceFactory AIChatSidebarLogic::standardServiceFactory() {
    return [] { return std::make_shared<AIService>(AIService::optionsFrom(*Defaults::standard())); };
}

std::shared_ptr<AIChatSidebarLogic> AIChatSidebarLogic::create(std::shared_ptr<ActivityViewModel> viewModel,
                                                               std::shared_ptr<Modular> modular,
                                                               ServiceFactory makeService, Clock now) {
    // performRequest() needs weak_from_this(), so a shared_ptr must own the object;
    // std::make_shared cannot reach the private constructor.
    return std::shared_ptr<AIChatSidebarLogic>(
        new AIChatSidebarLogic(std::move(viewModel), std::move(modular), std::move(makeService), std::move(now)));
}

AIChatSidebarLogic::AIChatSidebarLogic(std::shared_ptr<ActivityViewModel> viewModel, std::shared_ptr<Modular> modular,
                                       ServiceFactory makeService, Clock now)
    : viewModel_(std::move(viewModel)),
      modular_(std::move(modular)),
      makeService_(makeService ? std::move(makeService) : standardServiceFactory()),
      now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

void AIChatSidebarLogic::changed() {
    if (onChange_) onChange_();
}

void AIChatSidebarLogic::setPrompt(std::string text) {
    if (text == prompt_) return;
    prompt_ = std::move(text);
    changed();
}

void AIChatSidebarLogic::setInputFocused(bool focused) {
    if (focused == inputFocused_) return;
    inputFocused_ = focused;
    changed();
}

// Trimming takes off spaces and tabs but not line feeds, so a prompt of a single line feed may be
// sent.
bool AIChatSidebarLogic::canSend() const {
    return !text::trimmingUnicodeSpacesAndTabs(prompt_).empty() && !pendingChange_ && !loadingID_;
}

void AIChatSidebarLogic::append(ChatMessage::Role role, std::string text) {
    messages_.push_back({UUID::random(), role, std::move(text), now_()});
}

void AIChatSidebarLogic::appendMessage(std::string text) {
    append(ChatMessage::Role::assistant, std::move(text));
    changed();
}

// Return in the field gets here even while the send button is disabled, so the rule is checked
// again. The trimmed text is what enters the conversation, the event and the request.
void AIChatSidebarLogic::send() {
    const std::string text(text::trimmingUnicodeSpacesAndTabs(prompt_));
    if (text.empty() || !canSend()) return;
    append(ChatMessage::Role::user, text);
    prompt_.clear();
    const UUID requestID = UUID::random();
    loadingID_ = requestID;
    append(ChatMessage::Role::loading, {});

    const std::size_t nodeCount = modular_ ? graphSnapshot(*modular_).nodes().size() : 0;
    // messages_ already holds the new user and loading entries, so the first send reports index 2;
    // after one answered exchange the next send reports 4.
    trackUsageEvent("ai_message_sent", {{"prompt", text},
                                        {"node_count", static_cast<std::int64_t>(nodeCount)},
                                        {"message_index", static_cast<std::int64_t>(messages_.size())}});

    if (responseTask_) responseTask_->cancel();
    auto task = std::make_shared<Task>();
    // Stored before performRequest() runs: without a client the request finishes inside that call,
    // and finishRequest() must find the task to drop it.
    responseTask_ = task;
    changed();
    performRequest(text, requestID, task);
}

std::vector<AIHistoryEntry> AIChatSidebarLogic::history(const std::vector<ChatMessage>& messages) {
    std::vector<AIHistoryEntry> out;
    for (const auto& m : messages) {
        if (m.role == ChatMessage::Role::user) out.push_back({"user", m.text});
        if (m.role == ChatMessage::Role::assistant) out.push_back({"assistant", m.text});
    }
    return out;
}

void AIChatSidebarLogic::performRequest(const std::string& text, const UUID& requestID,
                                        const std::shared_ptr<Task>& task) {
    task->service = makeService_();
    if (!task->service) {
        handleFailure(requestID, {"The assistant is not available", "no client"}, *task);
        finishRequest(requestID);
        return;
    }
    // The client may outlive the panel: the outcome reaches only a living one.
    std::weak_ptr<AIChatSidebarLogic> weak = weak_from_this();
    // The user entry is already in messages_, so the history ends with the same text that is
    // passed as the prompt. The lambda copies requestID because the reference points to a local of
    // send(), which is gone when a later answer comes.
    task->service->ask(text, history(messages_), modular_, [weak, requestID, task](AIAskOutcome outcome) {
        const auto self = weak.lock();
        if (!self) return;
        std::visit(
            [&](auto&& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, AIServiceResponse>)
                    self->handleResponse(requestID, std::move(value), *task);
                else if constexpr (std::is_same_v<V, AIServiceError>)
                    self->handleServiceError(requestID, value, *task);
                else if constexpr (std::is_same_v<V, AICancellation>)
                    self->handleCancellation(requestID);
                else
                    self->handleFailure(requestID, value, *task);
            },
            std::move(outcome));
        self->finishRequest(requestID);
    });
}

// A chat reply takes the place of the loading entry. A proposed change adds no entry: its
// explanation waits in pendingChange_ and joins the conversation when the change is applied.
void AIChatSidebarLogic::handleResponse(const UUID& requestID, AIServiceResponse response, const Task& task) {
    if (task.cancelled || !isCurrent(requestID)) return;
    clearLoading();
    if (auto* chat = std::get_if<AIServiceResponse::Chat>(&response.value)) {
        append(ChatMessage::Role::assistant, std::move(chat->text));
    } else {
        auto& change = std::get<AIServiceResponse::ModularChange>(response.value);
        pendingChange_ =
            PendingChange{std::move(change.document), std::move(change.explanation), std::move(change.summary)};
    }
    changed();
}

// The role decides what the client reads later: a refusal, stored as an assistant entry, stays in
// history(), while other errors are left out of it.
void AIChatSidebarLogic::handleServiceError(const UUID& requestID, const AIServiceError& error, const Task& task) {
    if (task.cancelled || !isCurrent(requestID)) return;
    clearLoading();
    // A refusal is an ordinary reply, not a failure.
    if (error.kind == AIServiceError::Kind::refused)
        append(ChatMessage::Role::assistant, error.text);
    else
        append(ChatMessage::Role::error, error.localizedDescription());
    changed();
}

void AIChatSidebarLogic::handleFailure(const UUID& requestID, const AIFailure& failure, const Task& task) {
    if (task.cancelled || !isCurrent(requestID)) return;
    clearLoading();
    append(ChatMessage::Role::error, failure.description);
    changed();
}

void AIChatSidebarLogic::handleCancellation(const UUID& requestID) {
    if (!isCurrent(requestID)) return;
    clearLoading();
    changed();
}

void AIChatSidebarLogic::finishRequest(const UUID& requestID) {
    // The handler of the current request has already emptied loadingID_, so an empty id lets the
    // task go. If request A was cancelled and B is waiting, A's late outcome finds B's id here and
    // leaves B's task alone.
    if (!loadingID_ || *loadingID_ == requestID) {
        responseTask_.reset();
        changed();
    }
}

// Does not call changed() itself; the handlers do so after their other edits, so a listener does
// not see the state half way.
void AIChatSidebarLogic::clearLoading() {
    std::erase_if(messages_, [](const ChatMessage& m) { return m.role == ChatMessage::Role::loading; });
    loadingID_.reset();
}

void AIChatSidebarLogic::applyPendingChange(const PendingChange& change) {
    // The card's own copy: applying may replace what `change` refers to.
    const PendingChange applied = change;
    if (viewModel_ && modular_) applyDocumentUndoably(*viewModel_, applied.document, modular_, applied.summary);
    append(ChatMessage::Role::assistant, applied.explanation);
    pendingChange_.reset();
    changed();
}

void AIChatSidebarLogic::discardPendingChange() {
    append(ChatMessage::Role::assistant, kDiscardReply);
    pendingChange_.reset();
    changed();
}

void AIChatSidebarLogic::cancelResponse() {
    if (responseTask_) responseTask_->cancel();
    responseTask_.reset();
    clearLoading();
    changed();
}

void AIChatSidebarLogic::chooseSuggestion(const std::string& text) {
    prompt_ = text;
    inputFocused_ = true;
    changed();
}

// Snapshots from before and after the replacement form one BulkReplace step. A document with no
// studio is turned away before anything is touched. If there was no canvas beforehand, the
// document is still applied but no step is recorded.
void applyDocumentUndoably(ActivityViewModel& viewModel, const ModularDocument& document,
                           const std::shared_ptr<Modular>& modular, const std::string& description) {
    if (!modular || document.modulars.empty()) return;
    std::optional<CanvasSnapshot> before;
    if (const auto canvas = DocumentBridge::canvasOf(*modular)) before = canvas->undoManager().captureSnapshot(*canvas);
    viewModel.applyDocument(document, modular);
    // A new canvas comes with a new history: its first step leads back to the old graph.
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!canvas || !before) return;
    auto& history = canvas->undoManager();
    CanvasSnapshot after = history.captureSnapshot(*canvas);
    history.record({CanvasUndoCommand{CanvasUndoCommand::BulkReplace{std::move(*before), std::move(after)}}},
                   description);
}

}  // namespace qv
