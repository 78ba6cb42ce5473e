/*
 * Tests the chat panel from real widgets down to the studio graph, with a fake client in place of
 * the assistant and a virtual clock in place of the main queue. The fixture opens a panel on a
 * three-node studio; a test sends a prompt, the fake stores the call, and answer() later runs the
 * stored completion with an outcome the test picks. That gap lets tests look at the waiting state,
 * close the panel or answer late. Two small tests at the end cover the symbols and the typing
 * indicator alone.
 */
#include "Quorvane/assistant/view/AIChatSidebarView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "Quorvane/assistant/view/ChatMessageList.h"
#include "Quorvane/assistant/view/MessageRow.h"
#include "Quorvane/assistant/view/TypingIndicator.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/BottomAnchoredScrollArea.h"
#include "platform/ui/GrowingTextField.h"
#include "platform/ui/RoundedBox.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using Role = ChatMessage::Role;
namespace uit = ui::testing;

// Records every request; the test answers them when it likes.
struct FakeAssistantState {
    // One request as the panel made it. The completion is kept unrun, so the request stays open
    // until answer() calls it.
    struct Call {
        std::string prompt;
        std::vector<AIHistoryEntry> history;
        std::shared_ptr<Modular> modular;
        AIAskCompletion completion;
    };
    std::vector<Call> calls;
    // Counts calls of cancel() over all the clients that share this state.
    int cancels = 0;
};

// The panel makes a new client for each request, so the client itself keeps nothing but a pointer
// to the shared state. Calls from successive requests thus line up in one list.
class FakeAssistant final : public AssistantClient {
public:
    explicit FakeAssistant(std::shared_ptr<FakeAssistantState> state) : state_(std::move(state)) {}
    void ask(std::string prompt, std::vector<AIHistoryEntry> history, std::shared_ptr<Modular> modular,
             AIAskCompletion completion) override {
        state_->calls.push_back({std::move(prompt), std::move(history), std::move(modular), std::move(completion)});
    }
    void cancel() override { ++state_->cancels; }

private:
    std::shared_ptr<FakeAssistantState> state_;
};

ModularDocument::NodeSnapshot savedNode(const std::string& kind, double x) {
    ModularDocument::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = kind;
    n.name = kind;
    n.positionX = x;
    n.positionY = 50;
    n.sizeWidth = 204;
    n.sizeHeight = 72;
    return n;
}

// Builds a document with one studio whose nodes form a chain in the given order. Three kinds land
// at x 260, 520 and 780, since x grows before it is used, and get two connections, first to second
// and second to third. With one kind or none the loop adds no connection.
ModularDocument proposal(const std::vector<std::string>& kinds) {
    ModularDocument doc;
    ModularDocument::ModularSnapshot studio;
    studio.id = UUID::random();
    studio.name = "AI Studio";
    double x = 0;
    for (const auto& kind : kinds) studio.nodes.push_back(savedNode(kind, x += 260));
    for (std::size_t i = 1; i < studio.nodes.size(); ++i)
        studio.connections.push_back({UUID::random(), studio.nodes[i - 1].id, studio.nodes[i].id});
    doc.modulars = {studio};
    doc.currentModularID = studio.id;
    return doc;
}

AIAskOutcome chat(std::string text) {
    return AIServiceResponse{AIServiceResponse::Chat{std::move(text)}};
}
AIAskOutcome change(ModularDocument document, std::string explanation, std::string summary) {
    return AIServiceResponse{
        AIServiceResponse::ModularChange{std::move(document), std::move(explanation), std::move(summary)}};
}

// Sorted, so a comparison depends on which nodes exist and not on the order in which the graph
// lists them. Repeated kinds stay in the result.
std::vector<std::string> kindsOf(const Modular& m) {
    std::vector<std::string> out;
    const ModularGraphSnapshot graph = graphSnapshot(m);
    for (const auto& n : graph.nodes()) out.emplace_back(rawValue(n.toolType));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Role> rolesOf(const std::vector<ChatMessage>& messages) {
    std::vector<Role> out;
    for (const auto& m : messages) out.push_back(m.role);
    return out;
}

// The studio starts with MidiIn, Arp and MidiOut. Tests rely on this: the first event reports a
// node count of 3, and an untouched graph reads "Arp", "MidiIn", "MidiOut" from kindsOf().
class ChatPanel : public testing::StudioEditingFixture {
protected:
    ChatPanel() {
        modular = studio(ModularDisplayMode::modular);
        model->addNode(ToolType::midiIn, modular, false, 100, 100);
        model->addNode(ToolType::arp, modular, false, 360, 100);
        model->addNode(ToolType::midiOut, modular, false, 620, 100);
        panel = std::make_unique<AIChatSidebarView>(
            model, modular, [state = fake] { return std::make_shared<FakeAssistant>(state); }, &scheduler);
        panel->resize(320, 560);
        panel->show();
        QApplication::processEvents();
    }
    // An unanswered call forms a ring: the state holds the completion, the completion holds the
    // task, the task holds the client, and the client holds the state. Clearing the calls breaks
    // it; otherwise none of them would be freed.
    ~ChatPanel() override {
        panel.reset();
        // Unanswered calls hold their completions, which hold the fake.
        fake->calls.clear();
    }

    AIChatSidebarLogic& logic() { return panel->logic(); }
    // Goes through the field's key handling, unlike sendText(), which sets the prompt on the logic
    // directly. It adds to whatever the field already holds.
    void type(const std::string& text) {
        panel->inputField()->setFocus();
        uit::typeText(panel->inputField(), text);
    }
    // Answers the latest request. Taking the completion out leaves null behind, so answering the
    // same call twice fails at the second assertion. It also releases the completion once this
    // function ends.
    void answer(AIAskOutcome outcome) {
        ASSERT_FALSE(fake->calls.empty());
        auto done = std::exchange(fake->calls.back().completion, nullptr);
        ASSERT_TRUE(done);
        done(std::move(outcome));
        QApplication::processEvents();
    }
    void sendText(const std::string& text) {
        logic().setPrompt(text);
        logic().send();
    }
    std::string artifacts() const { return QUORVANE_TEST_ARTIFACTS "/assistant"; }

    // Declared before the panel, so it is destroyed after it: the panel's message list is built on
    // a reference to this scheduler.
    ui::VirtualScheduler scheduler;
    std::shared_ptr<FakeAssistantState> fake = std::make_shared<FakeAssistantState>();
    std::shared_ptr<Modular> modular;
    std::unique_ptr<AIChatSidebarView> panel;
};

TEST_F(ChatPanel, TheFirstSendAppendsTwoEntriesAndReportsItsIndexAndTheStudioSize) {
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    uit::grabPng(panel.get(), "chat-empty", artifacts());

    type("Add an arp");
    EXPECT_EQ(logic().prompt(), "Add an arp");
    EXPECT_TRUE(panel->sendButton()->isEnabled());
    uit::click(panel->sendButton());

    EXPECT_EQ(rolesOf(logic().messages()), (std::vector<Role>{Role::user, Role::loading}));
    EXPECT_EQ(logic().messages()[0].text, "Add an arp");
    EXPECT_TRUE(logic().loadingID().has_value());
    EXPECT_TRUE(logic().hasResponseTask());
    EXPECT_EQ(panel->inputField()->toPlainText(), "");
    EXPECT_FALSE(panel->emptyState()->isVisible());
    const auto events = eventsNamed("ai_message_sent");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].properties.at("prompt"), UsageValue("Add an arp"));
    // The event is sent after both entries are appended, so the count includes the loading entry
    // as well as the prompt.
    EXPECT_EQ(events[0].properties.at("message_index"), UsageValue(2));
    EXPECT_EQ(events[0].properties.at("node_count"), UsageValue(3));
    ASSERT_EQ(fake->calls.size(), 1u);
    // The prompt itself is already the last history entry, while the loading entry is left out.
    EXPECT_EQ(fake->calls[0].history, (std::vector<AIHistoryEntry>{{"user", "Add an arp"}}));
    EXPECT_EQ(fake->calls[0].modular, modular);

    // Waiting: the person may type, but nothing is sent.
    type("more");
    EXPECT_EQ(logic().prompt(), "more");
    EXPECT_TRUE(panel->inputField()->isEnabled());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    // The key does reach send(), but canSend() refuses while loadingID_ is set, so the number of
    // calls stays at one.
    uit::sendKey(panel->inputField(), Qt::Key_Return);
    EXPECT_EQ(fake->calls.size(), 1u);
    QApplication::processEvents();
    uit::grabPng(panel.get(), "chat-waiting", artifacts());

    answer(chat("Done."));
    EXPECT_EQ(rolesOf(logic().messages()), (std::vector<Role>{Role::user, Role::assistant}));
    EXPECT_FALSE(logic().loadingID().has_value());
    EXPECT_FALSE(logic().hasResponseTask());
    // "more" was typed during the wait and is still in the field, so the button comes alive as
    // soon as the answer is in.
    EXPECT_TRUE(panel->sendButton()->isEnabled());
}

TEST_F(ChatPanel, OnlySpacesAndTabsNeverSendButALineFeedDoes) {
    // The ideographic space U+3000 counts as a space here, so the whole prompt is trimmed away.
    logic().setPrompt(" \t \u3000");
    EXPECT_FALSE(logic().canSend());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    uit::sendKey(panel->inputField(), Qt::Key_Return);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_TRUE(logic().messages().empty());

    logic().setPrompt("\n");
    EXPECT_TRUE(logic().canSend());
    logic().send();
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].prompt, "\n");
    EXPECT_EQ(logic().messages()[0].text, "\n");

    // Shift+Return adds a line instead of sending.
    answer(chat("ok"));
    type("a");
    uit::sendKey(panel->inputField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(logic().prompt(), "a\n");
    EXPECT_EQ(fake->calls.size(), 1u);
}

TEST_F(ChatPanel, ErrorsStayOutOfTheHistoryAndRefusalsAreOrdinaryReplies) {
    sendText("one");
    answer(chat("two"));
    sendText("three");
    answer(AIFailure{"The request timed out after 120000 ms", "timed out"});
    sendText("four");
    answer(AIServiceError{AIServiceError::Kind::refused, 0, "I can't do that."});
    sendText("five");
    answer(AIServiceError{AIServiceError::Kind::invalidURL, 0, {}});

    ASSERT_EQ(fake->calls.size(), 4u);
    // The third call is the one for "four". Its history has "three" followed directly by "four",
    // because the timeout message between them is an error entry.
    EXPECT_EQ(fake->calls[2].history, (std::vector<AIHistoryEntry>{
                                          {"user", "one"}, {"assistant", "two"}, {"user", "three"}, {"user", "four"}}));
    EXPECT_EQ(AIChatSidebarLogic::history({{UUID::random(), Role::user, "a", {}},
                                           {UUID::random(), Role::assistant, "b", {}},
                                           {UUID::random(), Role::error, "c", {}},
                                           {UUID::random(), Role::user, "d", {}}}),
              (std::vector<AIHistoryEntry>{{"user", "a"}, {"assistant", "b"}, {"user", "d"}}));
    const auto& m = logic().messages();
    // Four prompts with one reply each make eight entries, so replies sit at the odd indexes. No
    // loading entry is left among them.
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[3].role, Role::error);
    EXPECT_EQ(m[3].text, "The request timed out after 120000 ms");
    EXPECT_EQ(m[5].role, Role::assistant);
    EXPECT_EQ(m[5].text, "I can't do that.");
    EXPECT_EQ(m[7].role, Role::error);
    EXPECT_EQ(m[7].text, "Invalid API URL");

    const auto rows = panel->messageList()->rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[3]->bubble()->accessibleName().toStdString(), "Error: The request timed out after 120000 ms");
}

TEST_F(ChatPanel, AProposalWaitsOnACardThatDiscardDismisses) {
    sendText("What does CCMap do?");
    answer(chat("CCMap turns one controller number into another, so a knob can drive a different parameter."));
    // Adds an assistant entry without any request, which is why two assistant roles follow each
    // other below.
    logic().appendMessage("Ask me to add one whenever you like.");
    sendText("Make chords");
    answer(change(proposal({"MidiIn", "Chord", "MidiOut"}), "Chords added.", "Add Chord, Remove Arp"));
    // The list ends with the user's prompt: the loading entry is gone, and the proposal has added
    // no entry of its own.
    EXPECT_EQ(rolesOf(logic().messages()),
              (std::vector<Role>{Role::user, Role::assistant, Role::assistant, Role::user}));
    EXPECT_TRUE(panel->pendingCard()->isVisible());
    EXPECT_EQ(panel->pendingSummary()->text().toStdString(), "Add Chord, Remove Arp");
    EXPECT_FALSE(panel->inputField()->isEnabled());
    // With text in the prompt and no request running, the pending change is the one reason left
    // for canSend() to refuse.
    logic().setPrompt("x");
    EXPECT_FALSE(logic().canSend());
    logic().setPrompt("");
    QApplication::processEvents();
    uit::grabPng(panel.get(), "chat-pending-change", artifacts());

    uit::click(uit::find(panel.get(), "aiChatDiscard"));
    EXPECT_FALSE(logic().pendingChange().has_value());
    EXPECT_FALSE(panel->pendingCard()->isVisible());
    EXPECT_EQ(logic().messages().back().role, Role::assistant);
    EXPECT_EQ(logic().messages().back().text, "Discarded. What would you like instead?");
    // The proposal held a Chord node; still seeing Arp shows that a discarded document never
    // reached the studio.
    EXPECT_EQ(kindsOf(*modular), (std::vector<std::string>{"Arp", "MidiIn", "MidiOut"}));
    EXPECT_TRUE(panel->inputField()->isEnabled());
}

TEST_F(ChatPanel, ApplyReplacesTheGraphAsOneUndoStepNamedAfterTheSummary) {
    // undo() and redo() below take no studio, so the test first makes sure that the current one is
    // the studio it checks.
    ASSERT_EQ(model->currentModular(), modular);
    sendText("Make chords");
    answer(change(proposal({"MidiIn", "Chord", "MidiOut"}), "Chords added.", "Add Chord, Remove Arp"));
    uit::click(uit::find(panel.get(), "aiChatApply"));

    EXPECT_FALSE(panel->pendingCard()->isVisible());
    EXPECT_EQ(logic().messages().back().role, Role::assistant);
    EXPECT_EQ(logic().messages().back().text, "Chords added.");
    EXPECT_EQ(kindsOf(*modular), (std::vector<std::string>{"Chord", "MidiIn", "MidiOut"}));
    // The history is fetched after Apply because the document brings a new canvas with a history
    // of its own. One step in it means the whole replacement is undone together.
    const auto& history = canvasOf(*modular)->undoManager().undoStack();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].description, "Add Chord, Remove Arp");

    model->undo();
    EXPECT_EQ(kindsOf(*modular), (std::vector<std::string>{"Arp", "MidiIn", "MidiOut"}));
    model->redo();
    EXPECT_EQ(kindsOf(*modular), (std::vector<std::string>{"Chord", "MidiIn", "MidiOut"}));

    // A document without a studio changes nothing and records nothing.
    sendText("again");
    // The empty document makes applyDocumentUndoably() return early, but applyPendingChange()
    // still closes the card and adds the explanation, as the last check shows.
    answer(change(ModularDocument{}, "Nothing.", "Nothing"));
    uit::click(uit::find(panel.get(), "aiChatApply"));
    EXPECT_EQ(kindsOf(*modular), (std::vector<std::string>{"Chord", "MidiIn", "MidiOut"}));
    EXPECT_EQ(logic().messages().back().text, "Nothing.");
}

TEST_F(ChatPanel, ClosingDuringARequestDropsTheLoadingEntryAndIgnoresTheLateAnswer) {
    sendText("slow one");
    ASSERT_EQ(rolesOf(logic().messages()), (std::vector<Role>{Role::user, Role::loading}));
    // hide() from the program is not a spontaneous event, so hideEvent() cancels the request; the
    // client's cancel() is counted once.
    panel->hide();
    EXPECT_EQ(rolesOf(logic().messages()), (std::vector<Role>{Role::user}));
    EXPECT_FALSE(logic().loadingID().has_value());
    EXPECT_FALSE(logic().hasResponseTask());
    EXPECT_EQ(fake->cancels, 1);

    // The completion still runs and the panel's logic is alive, so what drops the answer is the
    // handler's check: the task is cancelled and its id is no longer the current one.
    answer(chat("too late"));
    EXPECT_EQ(rolesOf(logic().messages()), (std::vector<Role>{Role::user}));
    EXPECT_FALSE(logic().pendingChange().has_value());

    // A cancellation of the current request only clears the loading entry.
    panel->show();
    sendText("two");
    answer(AICancellation{});
    // Both entries are prompts, "slow one" and "two". Neither request left a reply or an error
    // behind.
    EXPECT_EQ(rolesOf(logic().messages()), (std::vector<Role>{Role::user, Role::user}));
    EXPECT_FALSE(logic().hasResponseTask());
}

TEST_F(ChatPanel, AChipFillsAndFocusesTheFieldAndSendsNothing) {
    // A widget has keyboard focus only in the active window, so without this the hasFocus() check
    // below could not hold.
    ASSERT_TRUE(uit::activate(panel.get()));
    QPushButton* chip = qobject_cast<QPushButton*>(uit::find(panel.get(), "aiChatSuggestion1"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->accessibleName().toStdString(), "Transpose +5 to output");
    uit::click(chip);
    QApplication::processEvents();
    EXPECT_EQ(logic().prompt(), "Transpose +5 to output");
    EXPECT_EQ(panel->inputField()->toPlainText().toStdString(), "Transpose +5 to output");
    EXPECT_TRUE(logic().inputFocused());
    EXPECT_TRUE(panel->inputField()->hasFocus());
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_TRUE(logic().messages().empty());
}

// Three replies in a row, "a", "b" and "c", form one group. The badge starts beside "a" and moves
// to "c" as the group grows.
TEST_F(ChatPanel, RowsAreReusedByIdAndShowTheBadgeBesideTheLastBubbleOfAGroup) {
    sendText("one");
    answer(chat("a"));
    auto rows = panel->messageList()->rows();
    ASSERT_EQ(rows.size(), 2u);
    MessageRow* firstReply = rows[1];
    EXPECT_TRUE(firstReply->showsBadge());
    logic().appendMessage("b");
    logic().appendMessage("c");
    rows = panel->messageList()->rows();
    ASSERT_EQ(rows.size(), 4u);
    // Comparing pointers shows that the row of "a" was updated in place and not built again when
    // later messages came in.
    EXPECT_EQ(rows[1], firstReply);
    EXPECT_EQ(rows[1]->grouped().position, GroupPosition::first);
    EXPECT_FALSE(rows[1]->showsBadge());
    EXPECT_FALSE(rows[2]->showsBadge());
    EXPECT_TRUE(rows[3]->showsBadge());
    EXPECT_EQ(rows[2]->bubble()->corners(), (ui::CornerRadii{5, 18, 5, 18}));
    EXPECT_EQ(rows[0]->avatar(), nullptr);
    // User bubbles at the right, replies at the left.
    const int width = rows[0]->width();
    // QRect::right() is the last pixel inside the rectangle, one less than left plus width, hence
    // the final 1. In a row 300 wide the user bubble would end at 287. Replies start at 2 + 10 +
    // 26 + 6 = 44 whatever the width.
    EXPECT_EQ(rows[0]->bubble()->geometry().right(), width - 2 - 10 - 1);
    EXPECT_EQ(rows[1]->bubble()->geometry().left(), 2 + 10 + 26 + 6);

    logic().setPrompt("x");
    logic().send();
    QApplication::processEvents();
    rows = panel->messageList()->rows();
    // The four earlier rows plus the new prompt and its loading entry. The loading row comes last
    // and carries the typing indicator.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5]->bubble()->accessibleName().toStdString(), "Loading response");
    ASSERT_NE(rows[5]->typingIndicator(), nullptr);
    // The virtual clock has not moved, so phase 1 comes from showing the indicator and not from a
    // timer tick.
    EXPECT_EQ(rows[5]->typingIndicator()->phase(), 1);
    EXPECT_TRUE(panel->messageList()->scrollArea()->isAnchoredAtBottom());
}

TEST(ChatSymbols, EverySymbolThePanelDrawsHasAGlyph) {
    // The name is printed on failure, since the loop would not otherwise tell which symbol is
    // missing.
    for (const char* name : {"sparkles", "arrow.up", "exclamationmark.triangle.fill"})
        EXPECT_TRUE(ui::Symbols::isAvailable(name)) << name;
}

// Showing steps the phase from 0 to 1 at once, and each half second moves it on, from 1 to 2 and
// then back to 0. Hiding removes the timer, so two more seconds change nothing.
TEST(TypingIndicator, ShownAgainItRestartsAtPhaseOneWithOneTimer) {
    ui::VirtualScheduler scheduler;
    TypingIndicator indicator(scheduler);
    EXPECT_EQ(indicator.phase(), 0);
    indicator.show();
    EXPECT_EQ(indicator.phase(), 1);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(0.5);
    EXPECT_EQ(indicator.phase(), 2);
    scheduler.advance(0.5);
    EXPECT_EQ(indicator.phase(), 0);
    indicator.hide();
    EXPECT_FALSE(indicator.hasTimer());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(2);
    EXPECT_EQ(indicator.phase(), 0);

    indicator.show();
    EXPECT_EQ(indicator.phase(), 1);
    // A single pending entry after the second show means no timer was left over from the first.
    // With two timers, half a second would move the phase by two steps and the last check would
    // fail.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(0.5);
    EXPECT_EQ(indicator.phase(), 2);
}

}  // namespace
}  // namespace qv
