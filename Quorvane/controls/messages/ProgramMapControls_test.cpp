// The program map's panel: its rows per table, the edits its rows post (also
// for tables from documents that are shorter or longer than 128 entries),
// the drafts, the program menu, the rows' geometry and the rebuild once the
// engine applied an edit.
#include "Quorvane/controls/messages/ProgramMapControls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/messages/PNMapperProcessor.h"

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/notes/NodeControlBuilders_NoteTools.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;
using Table = std::vector<std::uint8_t>;

// Each call hands back its own table, so a test can change entries and still compare against a
// fresh identity() later.
Table identity() {
    return PNMapperProcessorConfig::identityTable();
}

// The test plays the engine's part: rows put commands in the engine's queue, applyPosted takes
// them out and imports them into the mapper, and build makes new rows from the mapper's
// configuration. Until applyPosted runs, the mapper still holds the old table, and until build
// runs again, the rows still show the one they were made from.
class ProgramMapTest : public ::testing::Test {
protected:
    // Pending edits are kept by node id outside the fixture, so they are dropped here. The
    // destructor's body runs before the members go, so node is still valid.
    ~ProgramMapTest() override { forgetPendingConfigEdits(node->id()); }

    // Writes the table straight into the mapper, past the command queue, so that building leaves
    // nothing for applyPosted to find. A second call replaces rows and view, so take references
    // from rows or addRow() again afterwards.
    void build(Table table, double width = 220) {
        mapper->modifyConfiguration([&](auto& c) { c.mapTable = std::move(table); });
        rows = makeNodeControls(node, engine);
        view = std::make_unique<NodeControlTestHost>(width);
        view->setControls(rows);
    }

    // The tables posted since the last look, applied as the engine would.
    std::vector<Table> applyPosted() {
        std::vector<Table> tables;
        // Draining empties the queue, so a later call sees only what was posted after this one.
        for (const auto& command : engine->drainCommandQueueForTesting()) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            // EXPECT_TRUE records the failure but does not stop the loop, so the null pointer has
            // to be skipped here.
            if (!apply) continue;
            EXPECT_EQ(apply->nodeID, node->id());
            EXPECT_FALSE(apply->needsRebuild);
            mapper->importConfig(apply->configData);
            // The table is read back from the mapper after the import, so each entry is the state
            // after that command, not just the raw payload.
            tables.push_back(mapper->configuration().mapTable);
        }
        return tables;
    }

    // Flattens the panel to one string per row, so a test compares order, kind and text in one go.
    // A row of a kind not listed here comes out as "?" and fails the comparison.
    std::vector<std::string> describe() const {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            if (const auto* s = dynamic_cast<const SeparatorControl*>(row.get()))
                out.push_back("<" + s->title().value_or("") + ">");
            else if (const auto* r = dynamic_cast<const ProgramMapRemapControl*>(row.get()))
                out.push_back(r->textLayer()->string());
            else if (const auto* b = dynamic_cast<const ActionButtonControl*>(row.get()))
                out.push_back("[" + b->options().title + "]");
            else if (const auto* h = dynamic_cast<const ProgramMapHintControl*>(row.get()))
                out.push_back("hint: " + h->text());
            else if (dynamic_cast<const ProgramMapDividerControl*>(row.get()))
                out.push_back("---");
            else if (const auto* a = dynamic_cast<const ProgramMapAddControl*>(row.get()))
                out.push_back(a->fromTextLayer()->string() + " | " + a->toTextLayer()->string());
            else
                out.push_back("?");
        }
        return out;
    }

    // Relies on the add row being the last row of the panel; with another kind there, the
    // reference cast throws std::bad_cast. It looks the row up on each call, so it stays right
    // after a rebuild.
    ProgramMapAddControl& addRow() { return dynamic_cast<ProgramMapAddControl&>(*rows.back()); }
    bool pressBox(const ui::Layer& box) { return view->press(addRow(), {box.frame().midX(), box.frame().midY()}); }
    void pickIn(const ui::Layer& box, const std::string& title) {
        // The choice is set up before the press, because the press is what opens the pop-up.
        view->presenter().chooseInNextPopUp(title);
        EXPECT_TRUE(pressBox(box));
    }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    // Declared before node, whose initializer passes it on; members are initialized in the order
    // of their declaration.
    std::shared_ptr<PNMapperProcessor> mapper = std::make_shared<PNMapperProcessor>();
    std::shared_ptr<CanvasNode> node = CanvasNode::make(UUID::random(), ToolType::pnMapper, "Patch Map", {0, 0},
                                                        {200, 100}, true, true, false, {}, mapper);
    NodeControlList rows;
    std::unique_ptr<NodeControlTestHost> view;
};

TEST_F(ProgramMapTest, RowsPerTable) {
    build(identity());
    EXPECT_EQ(describe(), (std::vector<std::string>{"<Active Remaps>", "hint: Create a remap below, then press Add.",
                                                    "---", "<Create Remap>", "0 | 1"}));
    std::vector<double> heights;
    for (const auto& row : rows) heights.push_back(row->height());
    // One height per row in the order described above: header 12, hint 22, divider 14, header 12,
    // add row 32.
    EXPECT_EQ(heights, (std::vector<double>{12, 22, 14, 12, 32}));

    auto one = identity();
    // The index is the incoming program and the value the one it becomes, so this entry reads "5 →
    // 12". One remap takes the place of the hint and brings no "[Reset All]".
    one[5] = 12;
    build(one);
    EXPECT_EQ(describe(),
              (std::vector<std::string>{"<Active Remaps>", "5 \u2192 12", "---", "<Create Remap>", "0 | 1"}));
    // Set after entry 5 but listed before it: the rows follow the program number, not the order of
    // the edits. The second remap also brings in the reset button.
    one[2] = 0;
    build(one);
    EXPECT_EQ(describe(), (std::vector<std::string>{"<Active Remaps>", "2 \u2192 0", "5 \u2192 12", "[Reset All]",
                                                    "---", "<Create Remap>", "0 | 1"}));
    // Row 0 is the header and rows 1 and 2 are the remaps, which puts the button at 3.
    const auto& reset = dynamic_cast<const ActionButtonControl&>(*rows[3]);
    EXPECT_EQ(reset.options().accent, ui::Theme::systemRed());
    EXPECT_FALSE(reset.options().accessibilityIdentifierText);
    EXPECT_FALSE(reset.midiLearnPortID());  // the tool has no ports
    // A processor of another type gives an empty list.
    EXPECT_TRUE(makeProgramMapControls(std::make_shared<KeyMapperProcessor>(), node->id(), engine).empty());
}

TEST_F(ProgramMapTest, RemoveResetAndAddPostTheTableAsLastSet) {
    auto table = identity();
    table[5] = 12;
    table[2] = 0;
    table[3] = 9;
    build(table);
    // With remaps at 2, 3 and 5 the rows are header, 2 → 0, 3 → 9, 5 → 12, so index 3 is the last
    // remap.
    auto& remap = dynamic_cast<ProgramMapRemapControl&>(*rows[3]);  // 5 → 12
    EXPECT_EQ(remap.textLayer()->string(), "5 \u2192 12");
    // The row is 22 high, so y = 11 is its middle.
    EXPECT_TRUE(view->press(remap, {remap.removeBgLayer()->frame().midX(), 11}));
    auto posted = applyPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0][5], 5);
    // Removing one remap posts the whole table, so the others have to come through unchanged.
    EXPECT_EQ(posted[0][2], 0);

    // Add 3 → 9 over 9 posts nothing; 3 → 3 clears the remap.
    pickIn(*addRow().fromBgLayer(), "3");
    // The two picks only set the draft to 3 | 9. The table already has 9 at entry 3, so Add takes
    // the press but has nothing to change.
    pickIn(*addRow().toBgLayer(), "9");
    EXPECT_TRUE(pressBox(*addRow().addBgLayer()));
    EXPECT_TRUE(applyPosted().empty());
    pickIn(*addRow().toBgLayer(), "3");
    EXPECT_TRUE(pressBox(*addRow().addBgLayer()));
    posted = applyPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0][3], 3);
    EXPECT_EQ(describe().back(), "3 | 3");  // the draft stays after an add

    // "Reset All" gives the 128-entry identity table from any table.
    mapper->modifyConfiguration([](auto& c) { c.mapTable = {4, 4, 4}; });
    // The rows were not rebuilt after the edits above, so they still show three remaps and the
    // button stays at index 4. Its action works on the mapper's present table, not on the one the
    // rows were made from.
    dynamic_cast<ActionButtonControl&>(*rows[4]).options().action();
    posted = applyPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], identity());

    // Without an engine nothing is posted.
    EXPECT_FALSE(removeProgramMapRemap(mapper, nullptr, node->id(), 2));
    EXPECT_FALSE(resetProgramMap(mapper, nullptr, node->id()));
}

TEST_F(ProgramMapTest, ShortAndLongTablesFromDocuments) {
    // Ten entries: their remaps are listed; an edit past the end first fills
    // the table up to 128 with programs mapped to themselves.
    build({0, 1, 7, 3, 4, 5, 6, 7, 8, 9});
    // Entry 2 is the only one of the ten that differs from its index, so it is the first row below
    // the header.
    EXPECT_EQ(describe()[1], "2 \u2192 7");
    bool didPost = false;
    // The returned pair tells which mapping was asked for; whether a command went out is told
    // apart from it, through didPost.
    EXPECT_EQ(addProgramMapRemap(mapper, engine, node->id(), 20, 5, &didPost), (ProgramPair{20, 5}));
    EXPECT_TRUE(didPost);
    auto posted = applyPosted();
    ASSERT_EQ(posted.size(), 1u);
    // The ten entries grow to 128: entries 10 to 127 first get their own index, then entry 20
    // becomes 5. That leaves 7 at entry 2 as it was and 127 at entry 127.
    ASSERT_EQ(posted[0].size(), 128u);
    EXPECT_EQ(posted[0][2], 7);
    EXPECT_EQ(posted[0][20], 5);
    EXPECT_EQ(posted[0][127], 127);
    // Mapping a program past the end to itself changes nothing.
    mapper->modifyConfiguration([](auto& c) { c.mapTable = {0, 1}; });
    // Program 40 has no entry in a table of two and counts as mapped to itself, so 40 → 40 is no
    // change. didPost is still true from the call above, so this also checks that it is set back
    // to false.
    EXPECT_EQ(addProgramMapRemap(mapper, engine, node->id(), 40, 40, &didPost), (ProgramPair{40, 40}));
    EXPECT_FALSE(didPost);
    // Unlike the add above, a remove posts even when the program has no entry: {0, 1} is filled up
    // to 128, which makes it the identity table.
    EXPECT_TRUE(removeProgramMapRemap(mapper, engine, node->id(), 40));
    posted = applyPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], identity());

    // Entries past 127 are kept and not listed.
    auto longTable = identity();
    // These two become entries 128 and 129. Neither equals its index, so they would appear as
    // remaps if the list went past 127.
    longTable.push_back(3);
    longTable.push_back(200);
    longTable[9] = 1;
    build(longTable);
    EXPECT_EQ(describe()[1], "9 \u2192 1");
    // The divider right after the single remap shows that entries 128 and 129 got no rows.
    EXPECT_EQ(describe()[2], "---");
    EXPECT_TRUE(removeProgramMapRemap(mapper, engine, node->id(), 9));
    posted = applyPosted();
    ASSERT_EQ(posted.size(), 1u);
    // The edit changes entry 9 only and must not cut the table down to 128.
    ASSERT_EQ(posted[0].size(), 130u);
    EXPECT_EQ(posted[0][9], 9);
    EXPECT_EQ(posted[0][129], 200);
}

TEST_F(ProgramMapTest, DraftsSurviveRebuildsAndTheMenuIsTheProgramList) {
    build(identity());
    EXPECT_EQ(describe().back(), "0 | 1");
    pickIn(*addRow().fromBgLayer(), "7");
    const auto menu = view->presenter().lastPopUp();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 128u);
    EXPECT_EQ(menu->items().front().title, "0");
    EXPECT_EQ(menu->items().back().title, "127");
    // The menu was filled when the press opened it, before the pick of 7 took effect, so 0 still
    // has the check mark.
    EXPECT_EQ(menu->items()[0].checked, std::optional<bool>(true));  // the From shown then
    EXPECT_EQ(menu->items()[7].checked, std::optional<bool>(false));
    // At the box's lower left corner, in the host.
    const auto& from = *addRow().fromBgLayer();
    // y grows downwards, so maxY is the box's lower edge.
    const ui::Point corner = view->widgetPoint(addRow(), {from.frame().minX(), from.frame().maxY()});
    EXPECT_EQ(view->presenter().lastPopUpLocation(), corner);
    // Picking a program changes the draft alone; only Add posts to the engine.
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());

    // The table is the same as before, so the 7 in the new row can come only from the kept draft.
    build(identity());
    EXPECT_EQ(describe().back(), "7 | 1");

    // A row in no view shows no menu, yet takes the press.
    ProgramMapAddControl loose(4, 5, {}, {});
    // No host lays this row out, so the test does; otherwise the box would have no frame to press.
    loose.layout(0, 220);
    const int before = view->presenter().popUpCount();
    EXPECT_TRUE(loose.mouseDown({loose.fromBgLayer()->frame().midX(), 16}, {}));
    EXPECT_EQ(view->presenter().popUpCount(), before);
    EXPECT_EQ(loose.fromTextLayer()->string(), "4");
}

TEST_F(ProgramMapTest, GeometryAndTheRemoveBoxSlop) {
    int removed = 0;
    ProgramMapRemapControl remap(5, 12, [&] { ++removed; });
    remap.layout(0, 220);
    const ui::Rect box = remap.removeBgLayer()->frame();
    // The box is 18 wide and ends 8 before the row's right edge: 220 - 8 - 18 = 194. With 2 above
    // and below it fills the 22-high row.
    EXPECT_EQ(box, (ui::Rect{{194, 2}, {18, 18}}));
    // The box reacts a little outside its frame. Its right edge is at 212, so 217 misses and 215
    // hits; above it, y = -3 misses, while the corner point (191, 1) still hits.
    EXPECT_FALSE(remap.mouseDown({box.maxX() + 5, box.midY()}, {}));
    EXPECT_TRUE(remap.mouseDown({box.maxX() + 3, box.midY()}, {}));
    EXPECT_FALSE(remap.mouseDown({box.midX(), box.minY() - 5}, {}));
    EXPECT_TRUE(remap.mouseDown({box.minX() - 3, box.minY() - 1}, {}));
    // Only the two presses that were taken ran the callback.
    EXPECT_EQ(removed, 2);

    // Both program boxes share what the fixed parts leave: (width - 106) / 2. That gives 100 at
    // 306, but 47 at 200, where the minimum of 48 takes over.
    for (const auto& [width, boxWidth] : std::vector<std::pair<double, double>>{{200, 48}, {306, 100}}) {
        ProgramMapAddControl add(0, 1, {}, {});
        add.layout(0, width);
        EXPECT_EQ(add.fromBgLayer()->frame().size.width, boxWidth);
        EXPECT_EQ(add.toBgLayer()->frame().size.width, boxWidth);
        // 54 wide with 8 left at the right edge: width - 62 + 54 = width - 8.
        EXPECT_EQ(add.addBgLayer()->frame(), (ui::Rect{{width - 62, 5}, {54, 22}}));
    }
    ProgramMapAddControl add(7, 12, {}, {});
    // The offset of 40 shows in the row's own frame only; its sublayers are placed relative to the
    // row. At 220 the program boxes are (220 - 106) / 2 = 57 wide.
    add.layout(40, 220);
    EXPECT_EQ(ui::dumpLayerTree(*add.layer()),
              "Layer \"ProgramMapAddControl\" frame=(0 40 220 32)\n"
              "  Layer \"fromBody\" frame=(8 5 57 22) bg=#ffffff12 radius=4\n"
              "  Layer \"toBody\" frame=(95 5 57 22) bg=#ffffff12 radius=4\n"
              "  Layer \"addBody\" frame=(158 5 54 22) bg=#ffffff12 radius=4\n"
              "  TextLayer \"from\" frame=(12 9 49 14) text=\"7\" font=system 11 medium color=#ffffffd9 align=center "
              "truncation=tail\n"
              "  TextLayer \"to\" frame=(99 9 49 14) text=\"12\" font=system 11 medium color=#ffffffd9 align=center "
              "truncation=tail\n"
              "  TextLayer \"add\" frame=(162 9 46 14) text=\"Add\" font=system 11 medium color=#0a84ffff align=center "
              "truncation=tail\n"
              "  TextLayer \"arrow\" frame=(71 9 18 14) text=\"\u2192\" font=system 11 medium color=#ffffffb3 "
              "align=center truncation=tail\n");
    ProgramMapDividerControl divider;
    divider.layout(0, 100);
    ProgramMapHintControl hint(kProgramMapHintText);
    hint.layout(0, 100);
    EXPECT_TRUE(hint.accessibilityTextItems().empty());
    // The hint takes no press and offers no text items to assistive technology.
    EXPECT_FALSE(hint.mouseDown({20, 10}, {}));
    EXPECT_EQ(ui::dumpLayerTree(*divider.layer()) + ui::dumpLayerTree(*remap.layer()),
              "Layer \"ProgramMapDividerControl\" frame=(0 0 100 14)\n"
              "  Layer \"line\" frame=(8 7 84 1) bg=#ffffff14\n"
              "Layer \"ProgramMapRemapControl\" frame=(0 0 220 22)\n"
              "  TextLayer \"route\" frame=(8 4 182 14) text=\"5 \u2192 12\" font=system 11 regular color=#ffffffd9 "
              "truncation=tail\n"
              "  Layer \"removeBody\" frame=(194 2 18 18) bg=#ff453a24 radius=4\n"
              "  TextLayer \"removeGlyph\" frame=(194 2 18 18) text=\"\u00D7\" font=system 10 bold color=#ff453aff "
              "align=center truncation=tail\n");
}

TEST_F(ProgramMapTest, TheListRebuildsOnceTheEngineAppliedAnEdit) {
    struct Layer final : NodeControlLayer {
        NodeControlHost* controlHost() const override { return host.get(); }
        std::optional<std::int64_t> dynamicInlineControlSignature() const override { return signature; }
        void setDynamicInlineControlSignature(std::optional<std::int64_t> s) override { signature = s; }
        bool isResizable() const override { return false; }
        void installControlHost(NodeControlList controls, std::optional<std::int64_t> s) override {
            host = std::make_unique<NodeControlHost>();
            host->setControls(std::move(controls));
            signature = s;
        }
        std::unique_ptr<NodeControlHost> host;
        std::optional<std::int64_t> signature;
    } layer;
    // The layer has no signature yet, so this first call installs the controls and sets one.
    refreshDynamicInlineControls(node, layer, engine);
    ASSERT_TRUE(layer.signature);
    EXPECT_EQ(layer.host->controls().size(), 5u);
    addProgramMapRemap(mapper, engine, node->id(), 3, 9);
    refreshDynamicInlineControls(node, layer, engine);  // not applied yet
    EXPECT_EQ(layer.host->controls().size(), 5u);
    applyPosted();
    refreshDynamicInlineControls(node, layer, engine);
    // The count is 5 before and after, since the remap row replaces the hint. The type and text of
    // row 1 are what prove the rebuild.
    ASSERT_EQ(layer.host->controls().size(), 5u);
    const auto* remap = dynamic_cast<const ProgramMapRemapControl*>(layer.host->controls()[1].get());
    ASSERT_TRUE(remap);
    EXPECT_EQ(remap->textLayer()->string(), "3 \u2192 9");
    // The rebuild also has to fit the node's height to its new rows.
    EXPECT_EQ(node->size().height, nodeHeightFittingControls(layer.host->controls()));
    layer.host->removeAllControls();
}

// Two remaps bring the reset button into the picture as well. The test only asks that the grab
// gives a result; it compares no pixels.
TEST_F(ProgramMapTest, PanelGrab) {
    auto table = identity();
    table[2] = 0;
    table[5] = 12;
    build(table, 220);
    EXPECT_FALSE(view->grab("program-map-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
