/*
 * Drives the chains screen by clicks and row calls over a real studio, and checks the session
 * calls, usage events and rows that result. A recording editing layer writes calls into a shared
 * log, which also takes the tab's dirty flag, so one list shows the order of both. That layer
 * either forwards to the real session operations or has none behind it, which leaves the screen's
 * own calls to see. The controls' main queue is a virtual scheduler for the life of the fixture,
 * so posted work waits until the fixture runs it.
 */
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

#include "Quorvane/chains/ChainsLayout.h"

#include <gtest/gtest.h>

#include <QScreen>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/chains/ChainsChainRowView.h"
#include "Quorvane/chains/ChainsEditing.h"
#include "Quorvane/chains/ChainsEndpointSlots.h"
#include "Quorvane/chains/TrackableHScrollView.h"
#include "Quorvane/chains/testing/RecordingChainsEditing.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Switch.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

namespace uit = ui::testing;
using Log = std::vector<std::string>;

// Holds one screen over the fixture's studio. The scheduler is the first member declared here, so
// it is destroyed after the others, the screen and the subscription among them.
class ChainsLayoutTest : public qv::testing::StudioEditingFixture {
protected:
    ChainsLayoutTest() {
        // Must come before any screen exists, since the screen posts its refreshes through this
        // queue.
        setNodeControlScheduler(&scheduler);
        tab = model->tabs().back();
        dirtySubscription = tab->observeIsDirty([this](const bool& d) {
            if (d) log->push_back("tab dirty");
        });
    }
    ~ChainsLayoutTest() override {
        // The screen goes first, then whatever it had posted runs without it, and last the global
        // scheduler stops pointing at a member that is about to die.
        screen.reset();
        scheduler.runPending();
        setNodeControlScheduler(nullptr);
    }

    // Replaces the screen with a new one and leaves it shown, settled and with an empty log. With
    // forward false the recording layer gets no real editing, so a test sees which calls the
    // screen makes without their effects on the studio.
    ChainsLayout& make(bool forward = true) {
        ChainsLayout::Services services;
        // No real sheet is made. The flag's binding and the choice callback are kept instead, so
        // that a test can play the picker's part.
        services.templateSheet = [this](QWidget*, ui::Binding<bool> shown, ChainsLayout::TemplateChoice choice) {
            sheetFlag = std::make_unique<ui::Binding<bool>>(shown);
            chooseTemplate = std::move(choice);
            return std::unique_ptr<ui::Sheet>();
        };
        screen = std::make_unique<ChainsLayout>(
            std::make_shared<qv::testing::RecordingChainsEditing>(log, forward ? makeChainsEditing(model) : nullptr),
            tab, studioModel, false, std::move(services));
        screen->resize(1100, 620);
        screen->show();
        settle();
        // Entries from building and first showing are dropped, so a test's log starts with its own
        // first action.
        log->clear();
        return *screen;
    }
    // Alternates Qt's events with the posted tasks, since either can cause more of the other: a
    // click posts a refresh, and the refresh makes widgets that need events of their own. It runs
    // three rounds, whether or not work is left.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            scheduler.runPending();
        }
    }
    // Edits the model directly, past the recording layer. Inserting kind i at index i keeps the
    // given order, and the anchor is read back from the end of the chain order, where the new
    // chain lands.
    UUID chainWith(const std::vector<ToolType>& kinds) {
        model->addChain(studioModel);
        const UUID anchor = studioModel->chainOrder().back();
        for (std::size_t i = 0; i < kinds.size(); ++i)
            EXPECT_TRUE(model->insertChainTool(kinds[i], static_cast<std::int64_t>(i), anchor, studioModel));
        return anchor;
    }
    // Null when the id is not found or does not belong to a button.
    QAbstractButton* button(const std::string& id) const {
        return qobject_cast<QAbstractButton*>(uit::find(screen.get(), id));
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : analytics.events()) names.push_back(e.name);
        return names;
    }

    ui::VirtualScheduler scheduler;
    std::shared_ptr<Modular> studioModel = studio();
    std::shared_ptr<AppTab> tab;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    Subscription dirtySubscription;
    std::unique_ptr<ChainsLayout> screen;
    std::unique_ptr<ui::Binding<bool>> sheetFlag;
    ChainsLayout::TemplateChoice chooseTemplate;
};

// With nothing behind the recording, the log is the screen's own sequence: the canvas is rebuilt
// before the tab is marked, and the tab is marked before the session is told to save.
TEST_F(ChainsLayoutTest, AddChainRunsItsStepsInOrder) {
    make(false);
    uit::click(button("chains_empty_add_chain_button"));
    EXPECT_EQ(*log, (Log{"addChain", "syncChainsCanvas true", "tab dirty", "markDirty"}));
}

TEST_F(ChainsLayoutTest, AnEmptyStudioShowsTheEmptyStateAndAddChainGivesItsFirstRow) {
    auto& s = make();
    EXPECT_TRUE(s.showsEmptyState());
    auto* text = qobject_cast<QLabel*>(uit::find(&s, "chains_empty_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "Start with a template or add a chain.");
    ASSERT_NE(button("chains_empty_browse_templates_button"), nullptr);
    uit::grabPng(&s, "chains-screen-empty", QUORVANE_TEST_ARTIFACTS);

    uit::click(button("chains_empty_add_chain_button"));
    // The real operations run as well in this test, so just the first and last entries are pinned.
    EXPECT_EQ(log->front(), "addChain");
    EXPECT_EQ(log->back(), "markDirty");
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(tab->isDirty());
    // The rows are rebuilt on a later turn, so the new one can be looked for only after this.
    settle();
    EXPECT_FALSE(s.showsEmptyState());
    ASSERT_EQ(s.rows().size(), 1u);
    const UUID first = studioModel->chainOrder().at(0);
    EXPECT_EQ(s.rows()[0]->anchor(), first);
    uit::grabPng(&s, "chains-screen-one-chain", QUORVANE_TEST_ARTIFACTS);

    // The list's own button appends, whatever the rows' canvas places.
    uit::click(button("chains_add_chain_button"));
    settle();
    ASSERT_EQ(s.rows().size(), 2u);
    EXPECT_EQ(s.rows()[0]->anchor(), first);
    EXPECT_EQ(s.rows()[1]->anchor(), studioModel->chainOrder().at(1));

    // A row's delete goes through the screen, then the row goes.
    log->clear();
    s.rows()[0]->confirmRemoval();
    // There is no "tab dirty" entry here, because adding the chains already raised that flag and
    // it has not been cleared since.
    EXPECT_EQ(*log, (Log{"deleteChain " + first.string(), "syncChainsCanvas true", "markDirty"}));
    settle();
    ASSERT_EQ(s.rows().size(), 1u);
    EXPECT_NE(s.rows()[0]->anchor(), first);
}

// The order gets three entries, one of which resolves to no chain. That one has no row but still
// counts in the usage event, so two rows go with a chainCount of 3. The tool total is 2, from the
// first chain alone, as the second has no tools.
TEST_F(ChainsLayoutTest, ConvertAsksWithChainsAndCountsEveryEntry) {
    chainWith({ToolType::transpose, ToolType::monophonic});
    chainWith({});
    auto order = studioModel->chainOrder();
    order.push_back(UUID::random());  // resolves nothing
    studioModel->setChainOrder(order);
    auto& s = make();
    EXPECT_EQ(s.rows().size(), 2u);
    EXPECT_FALSE(s.showsEmptyState());

    // The window at the top of the screen, as a maximised one is: the
    // confirmation cannot stand above the button and hangs below it instead.
    const QRect area = s.screen()->availableGeometry();
    s.window()->move(area.topLeft());
    QApplication::processEvents();
    uit::click(button("chains_switch_to_modular_button"));
    ASSERT_TRUE(s.showingConvertConfirmation());
    ASSERT_TRUE(s.convertConfirmation()->isShown());
    const QRect shown = s.convertConfirmation()->window()->geometry();
    EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_GE(shown.top(), s.window()->geometry().top());
    auto* popover = s.convertConfirmation()->content();
    EXPECT_EQ(popover->width(), ChainsLayout::kConfirmationWidth);
    std::vector<std::string> texts;
    for (auto* label : popover->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Convert to Modular?",
                         "This changes the tab from Chains to Modular and can\u2019t be switched back."}));
    uit::grabPng(s.convertConfirmation()->window(), "chains-convert-confirmation", QUORVANE_TEST_ARTIFACTS);
    uit::click(uit::find(popover, "chains_convert_confirm_button"));
    EXPECT_FALSE(s.showingConvertConfirmation());
    const auto clicked = eventsNamed("chains_convert_to_modular_clicked");
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0].properties,
              (UsageProperties{{"chainCount", std::int64_t{3}}, {"totalToolCount", std::int64_t{2}}}));
    const auto names = eventNames();
    const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // The click is reported before the conversion it leads to.
    EXPECT_LT(at("chains_convert_to_modular_clicked"), at("switched_to_modular"));
    EXPECT_EQ(log->back(), "convertChainsToModular");
    EXPECT_EQ(studioModel->displayMode(), ModularDisplayMode::modular);
}

// The first half cancels the question, the second converts with an empty order. Both use a screen
// without real editing, so the log shows whether a conversion was requested.
TEST_F(ChainsLayoutTest, WithoutChainsConvertGoesAtOnceAndCancelSendsNothing) {
    {
        chainWith({});
        auto& s = make(false);
        uit::click(button("chains_switch_to_modular_button"));
        ASSERT_TRUE(s.convertConfirmation()->isShown());
        uit::click(uit::find(s.convertConfirmation()->content(), "chains_convert_cancel_button"));
        EXPECT_FALSE(s.showingConvertConfirmation());
        EXPECT_TRUE(eventsNamed("chains_convert_to_modular_clicked").empty());
        EXPECT_TRUE(log->empty());
    }
    studioModel->setChainOrder({});
    auto& s = make(false);
    uit::click(button("chains_switch_to_modular_button"));
    EXPECT_FALSE(s.showingConvertConfirmation());
    const auto clicked = eventsNamed("chains_convert_to_modular_clicked");
    // One event in the whole test, so the cancelled question before it sent none.
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0].properties,
              (UsageProperties{{"chainCount", std::int64_t{0}}, {"totalToolCount", std::int64_t{0}}}));
    EXPECT_EQ(*log, (Log{"convertChainsToModular"}));
}

TEST_F(ChainsLayoutTest, TheTemplateSheetAppliesOnlyAChoice) {
    auto& s = make(false);
    uit::click(button("chains_empty_browse_templates_button"));
    EXPECT_TRUE(s.showTemplatePicker());
    ASSERT_TRUE(chooseTemplate);
    chooseTemplate(std::nullopt);
    // Writes through the binding the screen handed to the sheet, as closing the sheet would, and
    // the screen's own flag must follow.
    sheetFlag->set(false);
    EXPECT_FALSE(s.showTemplatePicker());
    EXPECT_TRUE(log->empty());
    chooseTemplate(PresetTemplate::builtIn().at(0));
    // A choice makes this single session call, and the screen adds no canvas rebuild or dirty mark
    // of its own.
    EXPECT_EQ(*log, (Log{"applyChainTemplate " + PresetTemplate::builtIn().at(0).name}));
}

// Three calls make two changes, since the second one sets the value already there. Each change
// asks for a save, while the tab's flag goes up just once, which gives three entries in all.
TEST_F(ChainsLayoutTest, SwitchingTheStudioElsewhereMarksDirtyOncePerChange) {
    make(false);
    EXPECT_TRUE(log->empty());  // not on the first appearance
    studioModel->setEnabled(false);
    studioModel->setEnabled(false);
    studioModel->setEnabled(true);
    EXPECT_EQ(*log, (Log{"tab dirty", "markDirty", "markDirty"}));
}

// Runs one chain through the screen, the canvas and the engine with real editing. The row is asked
// for again after each settle, so no row pointer is kept across a refresh while the chain is being
// edited.
TEST_F(ChainsLayoutTest, ARealStudioTakesAChainATransposeBothChannelsAndTheSwitch) {
    auto& s = make();
    uit::click(button("chains_empty_add_chain_button"));
    settle();
    ASSERT_EQ(s.rows().size(), 1u);
    const UUID anchor = studioModel->chainOrder().at(0);
    s.rows()[0]->loneAddButton()->pick(ToolType::transpose);
    settle();
    // The input takes a bit mask in which channel n is bit n - 1: 0x0010 is bit 4, so channel 5.
    // The output below takes the channel number itself, so 10 reads as Ch 10.
    s.rows()[0]->inputChannelChanged(0x0010);  // the channel picker's Ch 5
    settle();
    s.rows()[0]->outputChannelChanged(10);
    settle();
    auto* row = s.row(anchor);
    ASSERT_NE(row, nullptr);
    uit::click(row->enableSwitch());
    settle();

    EXPECT_EQ(studioModel->chainOrder(), (std::vector<UUID>{anchor}));
    const auto chain = resolveChain(anchor, graphSnapshot(*studioModel));
    ASSERT_TRUE(chain);
    std::vector<ToolType> kinds;
    for (const auto& n : chain->allNodes()) kinds.push_back(n.toolType);
    // Picking the channels added a filter right after the input and a router right before the
    // output, with the user's tool between them.
    EXPECT_EQ(kinds, (std::vector<ToolType>{ToolType::midiIn, ToolType::channelFilter, ToolType::transpose,
                                            ToolType::channelRouter, ToolType::midiOut}));
    const auto canvas = canvasOf(*studioModel);
    const auto filter =
        std::dynamic_pointer_cast<ChannelFilterProcessor>(canvas->node(chain->channelFilterNode->id)->processor());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->configuration().channelMask, 0x0010);
    // The live processors are switched on the engine thread.
    const auto engine = DocumentBridge::engineOf(*studioModel);
    ASSERT_TRUE(engine && engine->isRunning());
    qv::testing::runOnEngine(*engine, [&] {
        for (const auto& command : engine->drainCommandQueueForTesting()) engine->execute(command);
    });
    // Both flags are checked because they change at different times: the canvas node's with the
    // click, the processor's once the queued commands have run.
    for (const auto& n : chain->allNodes()) {
        EXPECT_FALSE(canvas->node(n.id)->isEnabled());
        EXPECT_FALSE(canvas->node(n.id)->processor()->isEnabled());
    }
    EXPECT_EQ(row->rowOpacity(), 0.45);
    EXPECT_EQ(row->inputSlot()->channelLabel(), "Ch 5");
    EXPECT_EQ(row->outputSlot()->channelLabel(), "Ch 10");
    EXPECT_TRUE(tab->isDirty());
    EXPECT_EQ(eventsNamed("chains_tool_inserted").size(), 1u);
    EXPECT_EQ(eventsNamed("chains_input_channel_filter_changed").size(), 1u);
    EXPECT_EQ(eventsNamed("chains_output_channel_router_changed").size(), 1u);
}

// The chains are built in the model and the canvas synced before the screen exists, so three rows
// show even though the screen's editing forwards nothing.
TEST_F(ChainsLayoutTest, ThreeRowsWithAnExpandedChip) {
    chainWith({ToolType::transpose, ToolType::monophonic});
    const UUID second = chainWith({ToolType::arp});
    chainWith({});
    model->setChainOutputChannel(10, second, studioModel);
    model->syncChainsCanvas(studioModel, true);
    auto& s = make(false);
    ASSERT_EQ(s.rows().size(), 3u);
    // Monophonic has controls of its own to show.
    const UUID mono = s.rows()[0]->chain().userToolNodes.at(1).id;
    s.rows()[0]->toggleExpanded(mono);
    settle();
    auto* chip = s.rows()[0]->chip(mono);
    ASSERT_TRUE(chip->isExpanded());
    EXPECT_GT(chip->bodyHeight(), 24);
    // The strip grows to the expanded chip.
    EXPECT_GE(s.rows()[0]->stripContentHeight(), chip->height());
    uit::grabPng(&s, "chains-screen-three-chains", QUORVANE_TEST_ARTIFACTS);
}

}  // namespace
}  // namespace qv
