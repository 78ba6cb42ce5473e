/*
 * Checks the popover's row rules and row geometry with literal inputs, without a live model or any
 * widgets. The row tests follow the data from endpoint lists to rows, from rows to selections, and
 * from rows to stacked pieces. The geometry tests cover the flip into view space, the hit areas of
 * each mode and the width limit of the editing box. Expected sizes are written as plain numbers,
 * so changing a height or offset constant means working them out again here.
 */
#include "Quorvane/endpoints/EndpointRowModels.h"

#include <gtest/gtest.h>

#include "Quorvane/endpoints/EndpointRowGeometry.h"

namespace qv {
namespace {

using Kind = EndpointPopoverPiece::Kind;

// An omitted manufacturer is the empty string, which is how the tests ask for a row without a
// manufacturer subtitle.
MIDISourceInfo source(std::int32_t uid, std::string name, std::string manufacturer = "") {
    MIDISourceInfo s;
    s.uniqueID = uid;
    s.displayName = std::move(name);
    s.manufacturer = std::move(manufacturer);
    return s;
}
MIDIDestinationInfo destination(std::int32_t uid, std::string name, std::string manufacturer = "") {
    MIDIDestinationInfo d;
    d.uniqueID = uid;
    d.displayName = std::move(name);
    d.manufacturer = std::move(manufacturer);
    return d;
}

// Bridges the two layout steps: endpointPopoverPieces returns whole pieces, while
// placeEndpointPieces takes bare heights in the same order.
std::vector<double> heightsOf(const std::vector<EndpointPopoverPiece>& pieces) {
    std::vector<double> out;
    for (const auto& p : pieces) out.push_back(p.height);
    return out;
}

TEST(EndpointRowModels, RowsOfBothDirectionsTheirIdsSubtitlesAndLists) {
    // Source 40 is the application's own output port, and destination 30 below is its own input
    // port. Unique ID 5 occurs in both lists on purpose, to show that the direction prefix keeps
    // the row ids apart.
    const std::vector<MIDISourceInfo> sources = {source(5, "Keys", "Acme"), source(6, "Maniac"), source(40, "App Out"),
                                                 source(7, "Pads", "")};
    const std::vector<MIDIDestinationInfo> destinations = {destination(5, "Synth", "Acme"),
                                                           destination(8, "my iac port"), destination(30, "Own In")};
    const std::vector<EndpointPortInfo> ins = {{30, "Own In"}};
    const std::vector<EndpointPortInfo> outs = {{40, "App Out"}};

    // Both modes run on identical inputs, so any difference in the rows comes from the mode alone.
    // Of the three destinations, 5 is a device, 8 an IAC bus and 30 is filtered out.
    const auto out = buildEndpointRowModels(EndpointPickerMode::output, sources, destinations, ins, outs);
    ASSERT_EQ(out.devices.size(), 1u) << "the own virtual input is no device";
    EXPECT_EQ(out.devices[0], (EndpointRowModel{"dst-5", "Synth", "Acme", EndpointRowKind::endpoint(5)}));
    ASSERT_EQ(out.iacBuses.size(), 1u);
    EXPECT_EQ(out.iacBuses[0],
              (EndpointRowModel{"dst-8", "my iac port", "Route MIDI between apps", EndpointRowKind::iac(8)}));
    ASSERT_EQ(out.virtualPorts.size(), 1u);
    EXPECT_EQ(out.virtualPorts[0], (EndpointRowModel{"vout-40", "App Out", "Other apps receive MIDI from this port",
                                                     EndpointRowKind::virtualPort(40)}));

    // Of the four sources, 5 and 7 stay devices in their given order, 6 goes to the IAC list
    // because of its name, and 40 is dropped as an own port.
    const auto in = buildEndpointRowModels(EndpointPickerMode::input, sources, destinations, ins, outs);
    ASSERT_EQ(in.devices.size(), 2u) << "the own virtual output is listed nowhere";
    EXPECT_EQ(in.devices[0].id, "src-5") << "the same unique ID as a destination, another id";
    EXPECT_EQ(in.devices[1], (EndpointRowModel{"src-7", "Pads", std::nullopt, EndpointRowKind::endpoint(7)}))
        << "an empty manufacturer gives no subtitle";
    ASSERT_EQ(in.iacBuses.size(), 1u);
    EXPECT_EQ(in.iacBuses[0].title, "Maniac") << "IAC is a substring test";
    ASSERT_EQ(in.virtualPorts.size(), 1u);
    EXPECT_EQ(in.virtualPorts[0], (EndpointRowModel{"vin-30", "Own In", "Other apps send MIDI to this port",
                                                    EndpointRowKind::virtualPort(30)}));

    // With two arguments the call resolves to the overload taking the root model, whose null check
    // returns before any manager is touched.
    EXPECT_EQ(buildEndpointRowModels(EndpointPickerMode::output, nullptr), EndpointRowLists{})
        << "no live model: three empty lists";
}

TEST(EndpointRowModels, AChoiceMarksRowsOfItsOwnKindOnly) {
    // Three kinds share uid 7, so a comparison by number alone would mark too many rows. The last
    // entry has the right kind but another uid, which catches the opposite mistake.
    const EndpointRowKind kinds[] = {EndpointRowKind::endpoint(7), EndpointRowKind::iac(7),
                                     EndpointRowKind::virtualPort(7), EndpointRowKind::endpoint(8)};
    struct Case {
        std::optional<SelectionResult> selection;
        bool marked[4];
    };
    // Each row of marks follows the order of kinds above. An endpoint choice of 7 marks both the
    // endpoint and the IAC row, since a selection does not record which of the two it came from.
    const Case cases[] = {
        {std::nullopt, {false, false, false, false}},
        {EndpointSelection::Disconnect{}, {false, false, false, false}},
        {EndpointSelection::Endpoint{7, "x"}, {true, true, false, false}},
        {EndpointSelection::Virtual{7, "x"}, {false, false, true, false}},
        {EndpointSelection::Endpoint{9, "gone"}, {false, false, false, false}},
    };
    // The message prints the case and kind indexes, so "2/1" means the endpoint choice tested
    // against the IAC row.
    for (std::size_t c = 0; c < std::size(cases); ++c)
        for (std::size_t k = 0; k < std::size(kinds); ++k)
            EXPECT_EQ(isEndpointRowSelected(kinds[k], cases[c].selection), cases[c].marked[k]) << c << "/" << k;

    const EndpointRowModel bus{"dst-8", "IAC Bus 1", kIACSubtitle, EndpointRowKind::iac(8)};
    EXPECT_EQ(selectionForRow(bus), SelectionResult(EndpointSelection::Endpoint{8, "IAC Bus 1"}))
        << "an IAC bus is reported as an endpoint";
    const EndpointRowModel port{"vin-3", "Port", std::nullopt, EndpointRowKind::virtualPort(3)};
    EXPECT_EQ(selectionForRow(port), SelectionResult(EndpointSelection::Virtual{3, "Port"}));
}

TEST(EndpointRowModels, TheStoredVirtualIdParsesAsASignedDecimalInt32) {
    // The boundary pairs matter most: 2147483648 is refused without a sign but accepted after a
    // minus. The twenty-digit text would not fit even in 64 bits and is given up at its tenth
    // digit. In "+-1" only the first sign is consumed, so the second counts as a non-digit.
    const std::pair<std::optional<std::string>, std::optional<std::int32_t>> cases[] = {
        {"7", 7},
        {"-5", -5},
        {"+12", 12},
        {"0042", 42},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12a", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parseSelectedVirtualID(text), want) << text.value_or("<none>");
}

TEST(EndpointRowModels, PiecesStackFromTheTopAndTheDocumentIsAtLeastTheScrollHeight) {
    // Nothing at all: the virtual header, "None" and the empty state.
    const auto none = endpointPopoverPieces({});
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(none[0].kind, Kind::virtualHeader);
    EXPECT_EQ(none[1].kind, Kind::placeholder);
    EXPECT_EQ(none[2].kind, Kind::emptyState);
    const auto placedNone = placeEndpointPieces(heightsOf(none));
    // The header's 44 and the placeholder's 24 put the pieces at 0, 44 and 68, and the empty
    // state's 100 ends them at 168. Since 168 + 8 is below 334, the scroll height becomes the
    // document height.
    EXPECT_EQ(placedNone, (EndpointPiecePlacement{{0, 44, 68}, 168, 334}));

    // Twenty devices without subtitles.
    EndpointRowLists twenty;
    for (int i = 0; i < 20; ++i)
        twenty.devices.push_back({"src-" + std::to_string(i), "D", std::nullopt, EndpointRowKind::endpoint(i)});
    const auto pieces = endpointPopoverPieces(twenty);
    // One device header, twenty rows, the virtual header and its placeholder make 23. The empty
    // state is absent because the device list has rows.
    ASSERT_EQ(pieces.size(), 23u);
    EXPECT_EQ(pieces.front().kind, Kind::devicesHeader);
    EXPECT_EQ(pieces.front().height, 30);
    EXPECT_EQ(pieces[1].height, 34);
    EXPECT_EQ(pieces[21].kind, Kind::virtualHeader);
    EXPECT_EQ(pieces[22].kind, Kind::placeholder);
    const auto placed = placeEndpointPieces(heightsOf(pieces));
    // 30 + 20 * 34 = 710 is where the virtual header starts; adding 44 and 24 gives the end at
    // 778. This time 778 + 8 = 786 exceeds the scroll height.
    EXPECT_EQ(placed.end, 778);
    EXPECT_EQ(placed.documentHeight, 786);
    EXPECT_EQ(placed.y[21], 710);

    // Ports and a bus: no placeholder and no empty state; bus rows are 42.
    EndpointRowLists mixed;
    mixed.virtualPorts.push_back({"vin-1", "P", kVirtualInputRowSubtitle, EndpointRowKind::virtualPort(1)});
    mixed.iacBuses.push_back({"src-2", "IAC", kIACSubtitle, EndpointRowKind::iac(2)});
    const auto m = endpointPopoverPieces(mixed);
    std::vector<Kind> kinds;
    for (const auto& p : m) kinds.push_back(p.kind);
    // Compares the whole sequence, so a stray device header would fail the test as surely as a
    // wrong order.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::virtualHeader, Kind::virtualRow, Kind::iacHeader, Kind::iacRow}));
    EXPECT_EQ(heightsOf(m), (std::vector<double>{44, 44, 30, 42}));
}

TEST(EndpointRowGeometry, RectanglesFlipOnceSoTheTitleStaysAboveItsSubtitle) {
    using namespace endpointrow;
    // 42 - 17 - 16 = 9: the bottom-based y of 17 becomes a top-based 9, while x and the size stay
    // as they were.
    EXPECT_EQ(flippedRowRect({{30, 17}, {100, 16}}, 42), (ui::Rect{{30, 9}, {100, 16}}));
    EXPECT_EQ(flippedRowRect(flippedRowRect({{1, 2}, {3, 4}}, 40), 40), (ui::Rect{{1, 2}, {3, 4}}));

    const double w = 360, h = 42;
    const ui::Rect title = flippedRowRect(choiceTitle(w, h, true), h);
    const ui::Rect subtitle = flippedRowRect(choiceSubtitle(w, h), h);
    // Less-or-equal is needed because the lines meet exactly: the title covers 9 to 25 in view
    // space and the subtitle begins at 25.
    EXPECT_LE(title.maxY(), subtitle.minY()) << "the title sits above the subtitle";
    EXPECT_EQ(title.minY(), 9);
    EXPECT_EQ(subtitle.minY(), 25);
    const ui::Rect single = flippedRowRect(choiceTitle(w, 34, false), 34);
    EXPECT_EQ(single.midY(), 17) << "a single title line is centred";
}

TEST(EndpointRowGeometry, VirtualRowAreasOverlapAcrossModesAndTheFieldKeepsItsMinimumWidth) {
    using namespace endpointrow;
    const double w = 300, h = 44;
    // The press on "Rename" lies over "Save" of the editing mode.
    const ui::Point onRename{w - 80, h / 2};
    EXPECT_EQ(actionAt(VirtualRowMode::normal, onRename, w, h), VirtualAction::edit);
    EXPECT_EQ(actionAt(VirtualRowMode::editing, onRename, w, h), VirtualAction::save);
    // x is 270, which lies in the remove area (252 to 292) and also in the confirming one (242 to
    // 292).
    const ui::Point onDelete{w - 30, h / 2};
    EXPECT_EQ(actionAt(VirtualRowMode::normal, onDelete, w, h), VirtualAction::remove);
    EXPECT_EQ(actionAt(VirtualRowMode::confirming, onDelete, w, h), VirtualAction::confirmRemove);
    EXPECT_EQ(actionAt(VirtualRowMode::normal, {40, h / 2}, w, h), std::nullopt);
    // The save area starts at h / 2 - 9, and the label's offset of 2 brings that to h / 2 - 7.
    EXPECT_EQ(actionLabel(VirtualAction::save, w, h), (ui::Rect{{w - 88, h / 2 - 7}, {36, 16}}));

    // 172 is the exact turning point, as 172 - 132 = 40. At 171 the difference is 39 and at 100 it
    // is negative, and both are raised to 40.
    const std::pair<double, double> widths[] = {{360, 228}, {172, 40}, {171, 40}, {100, 40}};
    for (const auto& [rowWidth, box] : widths) {
        EXPECT_EQ(fieldBox(rowWidth, h).size.width, box) << rowWidth;
        // The box starts at x 34 and h / 2 - 12, so the inset of 8 and 2 gives 42 and h / 2 - 10.
        // It applies on both sides, which takes 16 off the width and 4 off the height of 24.
        EXPECT_EQ(nameField(rowWidth, h), (ui::Rect{{42, h / 2 - 10}, {box - 16, 20}})) << rowWidth;
    }
}

}  // namespace
}  // namespace qv
