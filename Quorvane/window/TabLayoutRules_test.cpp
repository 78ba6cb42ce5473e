// The Qt-free rules of the tab layouts: the studio palette's filter, the
// sources popover's endpoint lists, and the layout arithmetic.
#include <gtest/gtest.h>

#include <algorithm>

#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "Quorvane/window/ModularPaletteFilter.h"
#include "Quorvane/endpoints/SourcesPopoverLists.h"
#include "Quorvane/window/TabLayoutMetrics.h"

namespace qv {
namespace {

std::vector<ToolType> allKinds(const std::vector<PaletteSection>& sections) {
    std::vector<ToolType> out;
    for (const auto& s : sections) out.insert(out.end(), s.kinds.begin(), s.kinds.end());
    return out;
}
// Serves sources and destinations alike, as both infos have these two fields; other fields stay at
// their defaults.
template <typename Info>
Info endpointNamed(std::int32_t id, const char* name) {
    Info info;
    info.uniqueID = id;
    info.displayName = name;
    return info;
}

bool lists(const std::vector<PaletteSection>& sections, ToolType t) {
    const auto all = allKinds(sections);
    return std::find(all.begin(), all.end(), t) != all.end();
}

TEST(ModularPaletteFilter, AnEmptyOrBlankSearchKeepsEverySectionOfTheCatalogue) {
    EXPECT_EQ(modularPaletteSections(""), paletteSections(std::nullopt));
    // Blank is not empty: the catalogue is asked with the text, and every tool of it stays.
    for (const char* blank : {"   ", "\n", " \t "})
        EXPECT_EQ(modularPaletteSections(blank), paletteSections(std::string_view(blank))) << '"' << blank << '"';
}

TEST(ModularPaletteFilter, NamesMatchInAnyCaseAndBounceArpAnswersToItsAliases) {
    struct Case {
        const char* search;
        bool bounceArp;
    };
    // ToolType::bounceArp is found by "ball" and "bounce ball", but by neither half of its
    // enumerator name, so the enumerator is not what the search looks at. "BALL" covers the case
    // folding.
    for (const Case c : {Case{"ball", true}, Case{"bounce ball", true}, Case{"BALL", true}, Case{"bounce", false},
                         Case{"arp", false}}) {
        EXPECT_EQ(lists(modularPaletteSections(c.search), ToolType::bounceArp), c.bounceArp) << c.search;
    }
    // "ARP" keeps exactly the tools whose names hold "arp", in catalogue order.
    const auto found = modularPaletteSections("ARP");
    // An empty result would let the loop below pass without checking a thing.
    ASSERT_FALSE(found.empty());
    for (const auto& section : found) {
        ASSERT_FALSE(section.kinds.empty()) << section.category;
        for (auto t : section.kinds) {
            std::string name(displayName(t));
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            EXPECT_NE(name.find("arp"), std::string::npos) << name;
        }
    }
    // The loop above shows that nothing wrong is kept; this count shows that nothing is missing.
    // It applies the name test by hand to the catalogue asked with the same text, each match
    // adding 1.
    std::size_t expected = 0;
    for (auto t : allKinds(paletteSections(std::string_view("ARP")))) {
        std::string name(displayName(t));
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        expected += name.find("arp") != std::string::npos;
    }
    EXPECT_EQ(allKinds(found).size(), expected);
}

TEST(ModularPaletteFilter, ANameMatchingNothingLeavesNoSectionTitles) {
    // A section that loses all its tools goes with them, so no title is left above an empty group;
    // "transpose" leaves one section holding one tool.
    EXPECT_TRUE(modularPaletteSections("zzzqqq").empty());
    const auto one = modularPaletteSections("transpose");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].kinds, std::vector<ToolType>{ToolType::transpose});
}

TEST(SourcesPopoverLists, IACBusesGoApartAndTheOwnPortsAreInNeitherList) {
    // Ids 1 and 5 are IAC by name, in lower and upper case and at different places in the name. Id
    // 3 is in `own` and so in neither list, while id 4 counts as a device although it is virtual.
    const std::vector<MIDISourceInfo> sources = {
        endpointNamed<MIDISourceInfo>(1, "my iac bus"),       endpointNamed<MIDISourceInfo>(2, "Keys"),
        endpointNamed<MIDISourceInfo>(3, "Quorvane Out"),    // our own virtual output
        endpointNamed<MIDISourceInfo>(4, "Other App Port"),  // another program's virtual port
        endpointNamed<MIDISourceInfo>(5, "IAC Driver Bus 1"),
    };
    const SourcesPopoverLists::IDSet own = {3};
    const auto ids = [](const auto& list) {
        std::vector<std::int32_t> out;
        for (const auto& e : list) out.push_back(e.uniqueID);
        return out;
    };
    EXPECT_EQ(ids(SourcesPopoverLists::iacSources(sources, own)), (std::vector<std::int32_t>{1, 5}));
    EXPECT_EQ(ids(SourcesPopoverLists::deviceSources(sources, own)), (std::vector<std::int32_t>{2, 4}));
    const std::vector<MIDIDestinationInfo> destinations = {endpointNamed<MIDIDestinationInfo>(8, "Synth"),
                                                           endpointNamed<MIDIDestinationInfo>(9, "Quorvane In")};
    // 9 is our own port and is left out; 8 has no IAC in its name, so the IAC list is empty.
    EXPECT_EQ(ids(SourcesPopoverLists::deviceDestinations(destinations, {9})), (std::vector<std::int32_t>{8}));
    EXPECT_TRUE(SourcesPopoverLists::iacDestinations(destinations, {9}).empty());
}

class SourcesPopoverModel : public testing::RootSessionFixture {};

TEST_F(SourcesPopoverModel, TheFirstVirtualOutputWidensThePopoverAndIsListedNowhere) {
    make(services());
    plug(midi::EndpointKind::source, "Keys", 7101);
    EXPECT_FALSE(SourcesPopoverLists::showsListenColumn(*model));
    EXPECT_EQ(SourcesPopoverLists::frameWidth(*model), 320);
    EXPECT_EQ(SourcesPopoverLists::kHeight, 360);

    const auto output = ports->createOutput("Quorvane Out");
    // The rescan comes before the lists are read, so that they include the new port. An output we
    // create is a source to the rest of the system, which is why its id is among the own sources
    // and has to be kept out of both source lists.
    manager->rescan();
    EXPECT_TRUE(SourcesPopoverLists::showsListenColumn(*model));
    EXPECT_EQ(SourcesPopoverLists::frameWidth(*model), 500);
    EXPECT_EQ(SourcesPopoverLists::ownVirtualSourceIDs(*model), SourcesPopoverLists::IDSet{output->uniqueID()});
    for (const auto& s : SourcesPopoverLists::deviceSources(*model)) EXPECT_NE(s.uniqueID, output->uniqueID());
    for (const auto& s : SourcesPopoverLists::iacSources(*model)) EXPECT_NE(s.uniqueID, output->uniqueID());
    ASSERT_EQ(SourcesPopoverLists::deviceSources(*model).size(), 1u);
    EXPECT_EQ(SourcesPopoverLists::deviceSources(*model)[0].displayName, "Keys");
}

TEST(TabLayoutMetrics, StoredWidthsAreDrawnClampedAndTheRoomFollowsTheCollapse) {
    // Clamped to 200..300, then the frame adds 12: 350 gives 300 + 12 = 312. Collapsed, the width
    // plays no part and the strip takes 24.
    EXPECT_EQ(tablayout::panelWidth(350), 300);
    EXPECT_EQ(tablayout::panelWidth(150), 200);
    EXPECT_EQ(tablayout::panelWidth(250), 250);
    EXPECT_EQ(tablayout::panelFrameWidth(350), 312);
    EXPECT_EQ(tablayout::inset(false, 350), 312);
    EXPECT_EQ(tablayout::inset(true, 350), 24);
    // NaN compares false with both limits, so a plain clamp would hand it on; it is caught first
    // and gives the minimum.
    EXPECT_EQ(tablayout::panelWidth(std::numeric_limits<double>::quiet_NaN()), 200);
    EXPECT_EQ(tablayout::detailMaxWidth(900), 700);
}

TEST(TabLayoutMetrics, TheActivitySlotsFollowTheTwoDisplayFlags) {
    using tablayout::Band;
    // The dashboard takes 145 and the gap 4, so the table starts at 149 and gets 600 - 149 = 451.
    auto both = tablayout::activitySlots(600, true, true, true, std::nullopt);
    EXPECT_EQ(both.dashboard, (Band{0, 145}));
    EXPECT_FALSE(both.dashboardStacked);
    EXPECT_EQ(both.tableRow, (Band{149, 451}));

    auto dashOnly = tablayout::activitySlots(600, true, false, true, std::nullopt);
    EXPECT_EQ(dashOnly.dashboard, (Band{0, 600}));
    EXPECT_TRUE(dashOnly.dashboardStacked);
    EXPECT_FALSE(dashOnly.tableRow);

    auto tableOnly = tablayout::activitySlots(600, true, true, false, std::nullopt);
    EXPECT_FALSE(tableOnly.dashboard);
    // The gap stays above the table even without a dashboard: 0 + 4, leaving 596.
    EXPECT_EQ(tableOnly.tableRow, (Band{4, 596}));

    // The radar is taken off the height first, so the room is 560 and the radar begins there even
    // with nothing above it.
    auto neither = tablayout::activitySlots(600, true, false, false, 40.0);
    EXPECT_FALSE(neither.dashboard);
    EXPECT_FALSE(neither.tableRow);
    EXPECT_EQ(neither.radar, (Band{560, 40}));

    auto withRadar = tablayout::activitySlots(600, true, true, true, 40.0);
    // The table gives way to the radar: 560 - 149 = 411.
    EXPECT_EQ(withRadar.tableRow, (Band{149, 411}));
    EXPECT_EQ(withRadar.radar, (Band{560, 40}));

    EXPECT_EQ(tablayout::activitySlots(600, false, true, true, std::nullopt), tablayout::ActivitySlots{});
}

TEST(TabLayoutMetrics, TheCollapseSpringStartsAtRestAndSettles) {
    EXPECT_EQ(tablayout::springProgress(0), 0);
    // At 0.45 s the decay factor is exp(-0.9 * 25.13 * 0.45), about 0.00004, far inside the
    // tolerance.
    EXPECT_NEAR(tablayout::springProgress(tablayout::kSpringDuration), 1.0, 0.01);
    // Damped at 0.9 it barely overshoots.
    double peak = 0;
    // By the formula the peak lies near 0.29 s at about 1.0015, well within the second sampled
    // here.
    for (double t = 0; t < 1; t += 0.005) peak = std::max(peak, tablayout::springProgress(t));
    EXPECT_LT(peak, 1.01);
}

}  // namespace
}  // namespace qv
