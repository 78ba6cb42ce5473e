#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"

#include "Quorvane/chains/ChainsChainRowView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/chains/ChainsEditing.h"
#include "Quorvane/chains/ChainsEndpointSlots.h"
#include "Quorvane/chains/TrackableHScrollView.h"
#include "Quorvane/chains/testing/RecordingChainsEditing.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Switch.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

namespace uit = ui::testing;
using Log = std::vector<std::string>;

class ChainsChainRowTest : public qv::testing::StudioEditingFixture {
protected:
    ChainsChainRowTest() {
        setNodeControlScheduler(&scheduler);
        window.setStyleSheet("background: rgb(30,30,30);");
        window.resize(1100, 160);
    }
    ~ChainsChainRowTest() override {
        row.reset();
        scheduler.runPending();
        setNodeControlScheduler(nullptr);
    }

    // A chain In -> kinds -> Out made by the model; returns its anchor.
    UUID chainWith(const std::vector<ToolType>& kinds) {
        model->addChain(studioModel);
        const UUID anchor = studioModel->chainOrder().back();
        for (std::size_t i = 0; i < kinds.size(); ++i)
            EXPECT_TRUE(model->insertChainTool(kinds[i], static_cast<std::int64_t>(i), anchor, studioModel));
        return anchor;
    }
    ChainsChainRowView& make(const UUID& anchor, bool forward) {
        auto editing =
            std::make_shared<qv::testing::RecordingChainsEditing>(log, forward ? makeChainsEditing(model) : nullptr);
        ChainsChainRowView::Inputs in;
        in.chain = *resolveChain(anchor, graphSnapshot(*studioModel));
        in.modular = studioModel;
        in.editing = editing;
        in.midiInNodeID = anchor;
        in.onDelete = [this] { log->push_back(std::string("onDelete") + (row->confirmingDelete() ? " open" : "")); };
        in.onToolsChanged = [this] { log->push_back("onToolsChanged"); };
        in.onInputChanged = [this] { log->push_back("onInputChanged"); };
        in.onOutputChanged = [this] { log->push_back("onOutputChanged"); };
        in.onEnabledChanged = [this] { log->push_back("onEnabledChanged"); };
        row = std::make_unique<ChainsChainRowView>(std::move(in), &window);
        row->setGeometry(10, 10, 1080, 140);
        window.show();
        row->show();
        settle();
        log->clear();
        return *row;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            scheduler.runPending();
        }
    }

    ui::VirtualScheduler scheduler;
    std::shared_ptr<Modular> studioModel = studio();
    std::shared_ptr<Log> log = std::make_shared<Log>();
    QWidget window;
    std::unique_ptr<ChainsChainRowView> row;
};

TEST_F(ChainsChainRowTest, AChainWithoutToolsHasOneAddButtonThatInsertsAtZero) {
    auto& r = make(chainWith({}), false);
    EXPECT_NE(uit::find(&r, "chains_add_tool_button"), nullptr);
    EXPECT_TRUE(r.insertPoints().empty());
    ASSERT_NE(r.loneAddButton(), nullptr);
    EXPECT_NE(r.inputSlot(), nullptr);
    EXPECT_NE(r.outputSlot(), nullptr);
    EXPECT_EQ(r.inputSlot()->channelLabel(), "All ch");
    EXPECT_EQ(r.outputSlot()->channelLabel(), "Thru");
    r.setHovering(true);
    r.pointerMoved(500);
    EXPECT_EQ(r.activeInsertIndex(), std::nullopt);
    r.loneAddButton()->pick(ToolType::transpose);
    EXPECT_EQ(*log,
              (Log{"insertChainTool Transpose 0 " + r.anchor().string(), "syncChainsCanvas true", "onToolsChanged"}));
}

TEST_F(ChainsChainRowTest, ThreeToolsGiveFourInsertionPointsAndThePointerPicksOne) {
    auto& r = make(chainWith({ToolType::transpose, ToolType::monophonic, ToolType::transpose}), false);
    ASSERT_EQ(r.insertPoints().size(), 4u);
    ASSERT_EQ(r.toolMidXs().size(), 3u);
    const double second = r.toolMidXs().at(1);
    const double third = r.toolMidXs().at(2);
    r.setHovering(true);
    r.pointerMoved(second + 5);  // the right half of the second tool
    EXPECT_EQ(r.activeInsertIndex(), 2);
    EXPECT_TRUE(r.insertPoints()[2]->isActive());
    EXPECT_FALSE(r.insertPoints()[1]->isActive());
    r.pointerMoved(third + 1);
    EXPECT_EQ(r.activeInsertIndex(), 3);

    // A picker opened at point 2 still inserts there once the pointer left.
    r.pointerMoved(second + 5);
    auto* plus = r.insertPoints()[2]->plusButton();
    plus->setShowingPicker(true);
    EXPECT_TRUE(plus->pickerPopover()->isShown());
    r.setHovering(false);
    EXPECT_FALSE(r.insertPoints()[2]->isActive());
    EXPECT_TRUE(plus->pickerPopover()->isShown());
    plus->pick(ToolType::arp);
    EXPECT_EQ(*log, (Log{"insertChainTool Arp 2 " + r.anchor().string(), "syncChainsCanvas true", "onToolsChanged"}));
    EXPECT_FALSE(plus->showingPicker());
}

TEST_F(ChainsChainRowTest, TheSwitchRunsItsThreeStepsAndFollowsOnlyItsOwnNotification) {
    auto& r = make(chainWith({ToolType::transpose}), true);
    EXPECT_EQ(r.displayedChainIsEnabled(), true);
    EXPECT_EQ(r.rowOpacity(), 1.0);
    uit::click(r.enableSwitch());
    EXPECT_EQ(*log, (Log{"setChainEnabled false", "syncChainsCanvas false", "onEnabledChanged"}));
    EXPECT_FALSE(r.enableSwitch()->isChecked());
    EXPECT_EQ(r.rowOpacity(), 0.45);

    const std::string key(kMIDILearnBindingsNodeIDKey);
    auto& center = NotificationCenter::defaultCenter();
    const std::string name(kToolEnabledDidChangeViaCC);
    center.post(name, nullptr, {{key, UUID::random()}, {"isEnabled", true}});
    center.post(name, nullptr, {{key, r.anchor()}});
    EXPECT_FALSE(r.enableSwitch()->isChecked());
    center.post(name, nullptr, {{key, r.anchor()}, {"isEnabled", true}});
    EXPECT_TRUE(r.enableSwitch()->isChecked());
    EXPECT_EQ(r.displayedChainIsEnabled(), true);
    // The opacity follows the model, which no notification changed.
    EXPECT_EQ(r.rowOpacity(), 0.45);

    log->clear();
    uit::click(r.enableSwitch());
    settle();
    EXPECT_EQ(*log, (Log{"setChainEnabled false", "syncChainsCanvas false", "onEnabledChanged"}));
    // Switched back on: the canvas's flag decides, so the row is bright again.
    r.applyEnabled(true);
    EXPECT_EQ(r.rowOpacity(), 1.0);
}

TEST_F(ChainsChainRowTest, TheDeleteButtonShowsOnHoverStaysWhileAskingAndRemoveClosesFirst) {
    auto& r = make(chainWith({}), false);
    EXPECT_EQ(r.deleteButtonOpacity(), 0.0);
    EXPECT_NE(uit::find(&r, "chains_chain_" + r.anchor().string() + "_delete_button"), nullptr);
    EXPECT_NE(uit::find(&r, "chains_chain_" + r.anchor().string() + "_enabled_toggle"), nullptr);
    r.setHovering(true);
    EXPECT_EQ(r.deleteButtonOpacity(), 1.0);
    uit::click(r.deleteButton());
    EXPECT_TRUE(r.confirmingDelete());
    ASSERT_TRUE(r.deleteConfirmation()->isShown());
    r.setHovering(false);
    EXPECT_EQ(r.deleteButtonOpacity(), 1.0);
    uit::grabPng(r.deleteConfirmation()->window(), "chains-row-delete-confirmation", QUORVANE_TEST_ARTIFACTS);

    auto* cancel = uit::find(r.deleteConfirmation()->content(), "chains_chain_delete_cancel_button");
    ASSERT_NE(cancel, nullptr);
    uit::click(cancel);
    EXPECT_FALSE(r.confirmingDelete());
    EXPECT_TRUE(log->empty());

    r.setConfirmingDelete(true);
    auto* remove = uit::find(r.deleteConfirmation()->content(), "chains_chain_delete_remove_button");
    ASSERT_NE(remove, nullptr);
    uit::click(remove);
    EXPECT_EQ(*log, (Log{"onDelete"}));  // closed before the owner hears
    EXPECT_EQ(r.deleteButtonOpacity(), 0.0);
}

TEST_F(ChainsChainRowTest, ScrollHintsAndStripHeightFollowTheStrip) {
    auto& r = make(chainWith({ToolType::transpose}), false);
    r.setScrollSizes(800, 300);
    EXPECT_TRUE(r.canScrollRight());
    EXPECT_FALSE(r.showsLeftHint());
    r.setScrollOffset(498);
    EXPECT_TRUE(r.canScrollRight());
    EXPECT_TRUE(r.showsLeftHint());
    r.setScrollOffset(499);
    EXPECT_FALSE(r.canScrollRight());

    const double h = r.stripContentHeight();
    r.stripHeightMeasured(h + 1);
    EXPECT_EQ(r.stripContentHeight(), h);
    r.stripHeightMeasured(0);
    EXPECT_EQ(r.stripContentHeight(), h);
    r.stripHeightMeasured(h + 30);
    EXPECT_EQ(r.stripContentHeight(), h + 30);
    EXPECT_EQ(r.scroller()->height(), static_cast<int>(h + 30));
}

TEST_F(ChainsChainRowTest, SlotsAndChipsReachTheSessionThroughTheRow) {
    const UUID anchor = chainWith({ToolType::transpose});
    auto& r = make(anchor, true);
    const UUID tool = r.chain().userToolNodes.at(0).id;
    ASSERT_NE(r.chip(tool), nullptr);
    r.chip(tool)->tapHeader();
    EXPECT_EQ(studioModel->expandedNodeIDs(), (std::set<UUID>{tool}));
    EXPECT_TRUE(r.chip(tool)->isExpanded());
    EXPECT_TRUE(log->empty());  // expanding saves nothing

    r.inputChannelChanged(0x0010);
    r.outputChannelChanged(10);
    EXPECT_EQ(*log, (Log{"setChainInputChannelFilter 16", "syncChainsCanvas true", "onInputChanged",
                         "setChainOutputChannelRouter 10", "syncChainsCanvas true", "onOutputChanged"}));
    const auto chain = resolveChain(anchor, graphSnapshot(*studioModel));
    ASSERT_TRUE(chain && chain->channelFilterNode && chain->channelRouterNode);
    r.setChain(*chain);
    settle();
    EXPECT_EQ(r.inputSlot()->channelLabel(), "Ch 5");
    EXPECT_EQ(r.outputSlot()->channelLabel(), "Ch 10");

    log->clear();
    r.chip(tool)->confirmDelete();
    EXPECT_EQ(*log, (Log{"removeChainTool " + tool.string() + " undo", "syncChainsCanvas true", "onToolsChanged"}));
}

}  // namespace
}  // namespace qv
