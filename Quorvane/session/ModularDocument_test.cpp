/*
 * Pins down the saved JSON form of a document: what decodes, which message a refusal carries,
 * which keys the writer emits and in what order, and how files on disk are replaced. Decoding runs
 * through one table of cases, while the writer tests encode sample documents and inspect the
 * parsed result. Two later tests take a studio through restoring or making it, attaching a fake
 * canvas and engine, and taking a snapshot, in that order, since a snapshot needs a canvas. Tests
 * on files share a fixture that gives each its own temporary folder and support path.
 */
#include "Quorvane/session/ModularDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/testing/FakeStudioCanvas.h"
#include "Quorvane/session/testing/SampleDocuments.h"
#include "platform/json/Json.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

using Doc = ModularDocument;
using testing::fixedID;

// Upper-case form of the id that kID1Lower spells in lower case. Cases that feed in the lower-case
// text compare with the id parsed from this one, so the two must stay the same but for case.
constexpr const char* kID1 = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* kID1Lower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr const char* kID2 = "0B2C1D7A-1111-4222-8333-944455556666";

// One studio holding the given extra members, and one node with the given members.
std::string studioDoc(const std::string& studioExtra = "", const std::string& nodeExtra = "",
                      const std::string& topExtra = "") {
    // Each extra is spliced in after an existing member, so a non-empty one must begin with a
    // comma. nodeExtra lands before the node's closing brace, studioExtra after the nodes array
    // and topExtra after the modulars array. As each extra comes after the fixed members of its
    // object, the offset of a fixed member before it is the same as in a plain studioDoc().
    std::ostringstream s;
    s << R"({"version": 1, "modulars": [{"id": ")" << kID1 << R"(", "name": "S", "connections": [], "nodes": [)"
      << R"({"id": ")" << kID2
      << R"(", "toolType": "Transpose", "name": "T", "isEnabled": true, "positionX": 1, "positionY": 2, )"
      << R"("sizeWidth": 200, "sizeHeight": 97)" << nodeExtra << "}]" << studioExtra << "}]" << topExtra << "}";
    return s.str();
}

// Unlike the extras of studioDoc, these members fill an otherwise empty object, so they must not
// begin with a comma.
std::string activityDoc(const std::string& stateMembers) {
    return R"({"version": 1, "modulars": [], "activityState": {)" + stateMembers + "}}";
}

// The six required keys of an activity state and none of the optional ones. Cases derive bad input
// by replacing the first "65535" or "-5" in this text, so each of the two must first occur in the
// value it is meant to change.
constexpr const char* kState =
    R"("appMode": "activity", "selectedSourceIDs": [-5], "selectedListenerDestinationIDs": [], )"
    R"("filterTypeMask": 524287, "filterChannelMask": 65535, "filterMPEZone": 3)";

// Wraps the members in a single tab, so errors are reported under tabs[0].
std::string tabDoc(const std::string& tabMembers) {
    return R"({"version": 1, "modulars": [], "tabs": [{)" + tabMembers + "}]}";
}

// One row of the decode table. Whether check holds a function decides what is expected: with one,
// decoding must succeed; with nullptr, it must fail.
struct DecodeCase {
    const char* name;
    std::string text;
    // Success: checks the document. Failure: text the message must contain.
    std::function<void(const Doc&)> check;
    // Looked at only when check is empty. A failure row needs real text here, because an empty
    // string is found in any message and would accept a refusal for the wrong reason.
    std::string errorContains;
};

// at() throws when the studio is missing, so a wrong result ends the test with an error instead of
// reading past the end of the vector.
const Doc::ModularSnapshot& studio(const Doc& d) {
    return d.modulars.at(0);
}

TEST(ModularDocument, DecodesTableOfCases) {
    // Some rows cut a member out of the built text by offset and length: 13 characters for the
    // name member with its comma and space, 19 for the empty connections member. In the null-name
    // rows the original must go, so that the key occurs once, with null. The offset is found in a
    // plain studioDoc() and still fits the extended text, because the extras come after the member
    // being cut.
    const std::vector<DecodeCase> cases = {
        {"empty document", R"({"version": 1, "modulars": []})",
         [](const Doc& d) {
             EXPECT_TRUE(d.modulars.empty());
             EXPECT_FALSE(d.tabs);
             EXPECT_FALSE(d.activityState);
             EXPECT_FALSE(d.currentModularID);
             EXPECT_FALSE(d.selectedTabIndex);
         },
         ""},
        {"other version reads like 1", R"({"version": 2, "modulars": [], "futureKey": {"x": 1}})",
         [](const Doc& d) { EXPECT_TRUE(d.modulars.empty()); }, ""},
        {"version missing", R"({"modulars": []})", nullptr, "missing key \"version\""},
        {"version null", R"({"version": null, "modulars": []})", nullptr, "\"version\""},
        {"modulars missing", R"({"version": 1})", nullptr, "missing key \"modulars\""},
        {"not JSON", R"({"version": 1,)", nullptr, "not valid JSON"},
        {"not an object", R"([1, 2])", nullptr, "not a JSON object"},
        // A binding with a null trigger mode is copied while it is read.
        {"a CC binding nested far too deep",
         studioDoc("", R"(, "ccBindings": {"p": {"ccNumber": 1, "portID": "p", "rangeLow": 0, "rangeHigh": 1, )"
                       R"("triggerMode": null, "more": )" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}}"),
         nullptr, "not valid JSON (JSON nested deeper than 256 levels)"},
        {"lower-case UUIDs read as the same ids",
         R"({"version": 1, "modulars": [], "currentModularID": ")" + std::string(kID1Lower) + "\"}",
         [](const Doc& d) { EXPECT_EQ(d.currentModularID, UUID::parse(kID1)); }, ""},
        {"invalid UUID", R"({"version": 1, "modulars": [], "currentModularID": "E621E1F8"})", nullptr,
         "invalid UUID for key \"currentModularID\""},
        {"null name", studioDoc(R"(, "name": null)").replace(studioDoc().find(R"("name": "S", )"), 13, ""), nullptr,
         "modulars[0]: wrong type for key \"name\""},
        {"null node name", studioDoc("", R"(, "name": null)").replace(studioDoc().find(R"("name": "T", )"), 13, ""),
         nullptr, "modulars[0].nodes[0]: wrong type for key \"name\""},
        {"null optionals read as absent",
         studioDoc(R"(, "valueConnections": null, "canvasPanX": null, "canvasZoom": null, "displayMode": null, )"
                   R"("chainOrder": null, "expandedNodeIDs": null)",
                   R"(, "configData": null, "ccBindings": null)",
                   R"(, "currentModularID": null, "activityState": null, "tabs": null, "selectedTabIndex": null)"),
         [](const Doc& d) {
             const auto& s = studio(d);
             // valueConnections is a plain list, not an optional, so null shows up as an empty
             // list here.
             EXPECT_TRUE(s.valueConnections.empty());
             EXPECT_FALSE(s.canvasPanX);
             EXPECT_FALSE(s.canvasZoom);
             EXPECT_EQ(s.displayMode, ModularDisplayMode::modular);
             EXPECT_FALSE(s.nodes.at(0).configData);
             EXPECT_FALSE(s.nodes.at(0).ccBindings);
             EXPECT_FALSE(d.tabs);
             EXPECT_FALSE(d.activityState);
         },
         ""},
        {"view keys partly present: pan x alone, zoom alone", studioDoc(R"(, "canvasPanX": 12.5, "canvasZoom": 2.5)"),
         [](const Doc& d) {
             EXPECT_EQ(studio(d).canvasPanX, 12.5);
             // Decoding leaves the gap in the record: the missing coordinate stays absent and is
             // not turned into 0 at this stage.
             EXPECT_FALSE(studio(d).canvasPanY);
             EXPECT_EQ(studio(d).canvasZoom, 2.5);
             // Defaults for missing view keys are filled in when the studio is restored, so the
             // case goes one step beyond decoding: a pan of 12.5 and nothing becomes the point
             // (12.5, 0).
             auto m = restoredModular(studio(d));
             // The coordinate that is saved is kept; the missing one is 0.
             EXPECT_EQ(m->canvasPan(), (CanvasPoint{12.5, 0}));
             EXPECT_EQ(m->canvasZoom(), 2.5);
             EXPECT_EQ(m->displayMode(), ModularDisplayMode::modular);
         },
         ""},
        {"pan y alone", studioDoc(R"(, "canvasPanY": -40)"),
         [](const Doc& d) {
             // The mirror of the case before it: y is kept and x falls back to 0, so neither
             // coordinate depends on the other being present.
             EXPECT_EQ(restoredModular(studio(d))->canvasPan(), (CanvasPoint{0, -40}));
         },
         ""},
        {"zoom of 0 reads as 1", studioDoc(R"(, "canvasZoom": 0)"),
         [](const Doc& d) { EXPECT_EQ(studio(d).canvasZoom, 1.0); }, ""},
        {"negative zoom reads as 1", studioDoc(R"(, "canvasZoom": -3)"),
         [](const Doc& d) { EXPECT_EQ(studio(d).canvasZoom, 1.0); }, ""},
        {"number beyond the double range", studioDoc(R"(, "canvasZoom": 1e999)"), nullptr, "not valid JSON"},
        {"zoom of wrong type", studioDoc(R"(, "canvasZoom": "2")"), nullptr, "wrong type for key \"canvasZoom\""},
        {"display modes", studioDoc(R"(, "displayMode": "chains")"),
         [](const Doc& d) { EXPECT_EQ(studio(d).displayMode, ModularDisplayMode::chains); }, ""},
        {"unknown display mode reads as absent", studioDoc(R"(, "displayMode": "grid")"),
         [](const Doc& d) { EXPECT_EQ(studio(d).displayMode, ModularDisplayMode::modular); }, ""},
        {"chain order with lower-case ids", studioDoc(R"(, "chainOrder": [")" + std::string(kID1Lower) + "\"]"),
         [](const Doc& d) { EXPECT_EQ(studio(d).chainOrder, std::vector<UUID>{*UUID::parse(kID1)}); }, ""},
        {"chain order with a bad id", studioDoc(R"(, "chainOrder": ["nope"])"), nullptr,
         "invalid UUID for an element of \"chainOrder\""},
        {"connections missing", studioDoc().replace(studioDoc().find(R"("connections": [], )"), 19, ""), nullptr,
         "modulars[0]: missing key \"connections\""},
        {"configData Base64", studioDoc("", R"(, "configData": "eyJhIjoxfQ==")"),
         [](const Doc& d) {
             // These 7 bytes make 10 Base64 characters and two padding signs, 12 in all. The next
             // row drops one padding sign, which leaves 11 characters and must be refused.
             const std::string expected = R"({"a":1})";
             EXPECT_EQ(studio(d).nodes.at(0).configData, std::vector<std::uint8_t>(expected.begin(), expected.end()));
         },
         ""},
        {"invalid Base64", studioDoc("", R"(, "configData": "eyJhIjoxfQ=")"), nullptr,
         "modulars[0].nodes[0]: invalid Base64 for key \"configData\""},
        {"Base64 with a stray character", studioDoc("", R"(, "configData": "ey*h")"), nullptr, "invalid Base64"},
        {"binding without trigger mode reads as continuous",
         studioDoc("", R"(, "ccBindings": {"semitones": {"ccNumber": 200, "portID": "semitones", )"
                       R"("rangeLow": -12, "rangeHigh": 12}, "depth": {"ccNumber": 1, "portID": "depth", )"
                       R"("rangeLow": 0, "rangeHigh": 1, "triggerMode": null}})"),
         [](const Doc& d) {
             // Controller number 200 lies above the MIDI range of 0 to 127 and still reads, while
             // 256 is refused in a later row. The map is keyed by port id, and each binding
             // repeats that id in its portID.
             const auto& b = *studio(d).nodes.at(0).ccBindings;
             EXPECT_EQ(b.at("semitones"), (CCBinding{200, "semitones", -12, 12, CCBinding::TriggerMode::continuous}));
             // An explicit null trigger mode gives the same result as a missing key, whereas an
             // unknown text such as "latch" fails the document.
             EXPECT_EQ(b.at("depth").triggerMode, CCBinding::TriggerMode::continuous);
         },
         ""},
        {"binding with an unknown trigger mode",
         studioDoc("", R"(, "ccBindings": {"p": {"ccNumber": 1, "portID": "p", "rangeLow": 0, "rangeHigh": 1, )"
                       R"("triggerMode": "latch"}})"),
         nullptr, "modulars[0].nodes[0].ccBindings.p: unknown trigger mode"},
        {"binding controller number above 255",
         studioDoc("", R"(, "ccBindings": {"p": {"ccNumber": 256, "portID": "p", "rangeLow": 0, "rangeHigh": 1}})"),
         nullptr, "\"ccNumber\""},
        {"tab of kind daw reads", tabDoc(R"("kind": "daw", "title": "DAW")"),
         [](const Doc& d) {
             // A fatal assertion inside a lambda leaves only the lambda. It keeps at(0) from being
             // reached without a tab, and the table then goes on to the next row.
             ASSERT_EQ(d.tabs->size(), 1u);
             EXPECT_EQ(d.tabs->at(0).kind, Doc::TabSpec::Kind::daw);
             // An absent optional stays distinct from false, so a tab saved without the key does
             // not claim a collapsed or an open sidebar.
             EXPECT_FALSE(d.tabs->at(0).sidebarCollapsed);
         },
         ""},
        {"tab kinds system, scope and metrics read",
         R"({"version": 1, "modulars": [], "tabs": [{"kind": "system", "title": ""}, )"
         R"({"kind": "scope", "title": ""}, {"kind": "metrics", "title": ""}]})",
         [](const Doc& d) { EXPECT_EQ(d.tabs->size(), 3u); }, ""},
        {"unknown tab kind", tabDoc(R"("kind": "mixer", "title": "M")"), nullptr,
         "tabs[0]: unknown tab kind \"mixer\""},
        {"tab title missing", tabDoc(R"("kind": "modular")"), nullptr, "tabs[0]: missing key \"title\""},
        {"studio tab",
         tabDoc(R"("kind": "modular", "modularID": ")" + std::string(kID1Lower) +
                R"(", "title": "S", "sidebarCollapsed": true, "sidebarWidth": 250.5)"),
         [](const Doc& d) {
             const auto& t = d.tabs->at(0);
             // Ids are compared as parsed values, so the lower-case text in the document equals
             // the upper-case constant.
             EXPECT_EQ(t.modularID, UUID::parse(kID1));
             EXPECT_EQ(t.sidebarCollapsed, true);
             EXPECT_EQ(t.sidebarWidth, 250.5);
         },
         ""},
        {"activity state, optional keys absent", activityDoc(kState),
         [](const Doc& d) {
             const auto& a = *d.activityState;
             // Source ids are signed 32-bit numbers, so -5 is valid. A later row uses 2147483648,
             // one more than the largest such number, and must fail.
             EXPECT_EQ(a.selectedSourceIDs, std::vector<std::int32_t>{-5});
             EXPECT_FALSE(a.selectedVirtualInputNames);
             EXPECT_FALSE(a.viewMode);
             EXPECT_FALSE(a.isPaused);
         },
         ""},
        {"unknown view mode reads as absent", activityDoc(std::string(kState) + R"(, "viewMode": "grid")"),
         [](const Doc& d) { EXPECT_FALSE(d.activityState->viewMode); }, ""},
        {"filterChannelMask above 16 bits",
         activityDoc(std::string(kState).replace(std::string(kState).find("65535"), 5, "65536")), nullptr,
         "activityState: wrong type for key \"filterChannelMask\""},
        {"negative filterChannelMask",
         activityDoc(std::string(kState).replace(std::string(kState).find("65535"), 5, "-1")), nullptr,
         "\"filterChannelMask\""},
        {"source id beyond 32 bits",
         activityDoc(std::string(kState).replace(std::string(kState).find("-5"), 2, "2147483648")), nullptr,
         "selectedSourceIDs"},
        {"tab with a broken activity state",
         tabDoc(R"("kind": "activity", "title": "A", "activityState": {"appMode": "activity"})"), nullptr,
         "tabs[0].activityState: missing key \"selectedSourceIDs\""},
    };
    // The trace adds the row's name to a failure message, which would otherwise point at the same
    // few lines for all rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Doc::decode(c.text);
        if (c.check) {
            // A fatal assertion here returns from the whole test, so the rows after the first
            // wrongly refused one do not run. Without it, the next line would use a result that
            // holds no document.
            ASSERT_TRUE(d.ok()) << d.error().message;
            c.check(*d);
        } else {
            ASSERT_FALSE(d.ok());
            // Compares by substring, so a row can name the full path of the fault or only the key,
            // and the rest of the message may change freely.
            EXPECT_NE(d.error().message.find(c.errorContains), std::string::npos) << d.error().message;
        }
    }
}

// A parse failure is recorded as a test failure and a null value is returned, so that a failed
// result is never dereferenced.
json::Json parsedJSON(const std::string& text) {
    auto j = json::parse(text);
    EXPECT_TRUE(j.ok());
    return j.ok() ? *j : json::Json();
}

// Keeps the keys in the order in which items() yields them. Compared with a Keys list, this checks
// the order of the keys as well as their presence.
std::vector<std::string> keysOf(const json::Json& o) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    return keys;
}

using Keys = std::vector<std::string>;

// Goes through the encoded text level by level. The sample's parts differ in which optional
// members they set, so both the written and the left-out form of a key are seen.
TEST(ModularDocument, SessionWriterShape) {
    auto text = Doc::encode(testing::richDocument());
    ASSERT_TRUE(text.ok()) << text.error().message;
    const auto j = parsedJSON(*text);
    // Has to be checked on the raw text, since parsing throws the layout away. The two spaces are
    // the indentation of a top-level member.
    EXPECT_NE(text->find("\n  \"modulars\""), std::string::npos) << "pretty-printed, one member per line";
    EXPECT_EQ(keysOf(j),
              (Keys{"version", "modulars", "currentModularID", "activityState", "tabs", "selectedTabIndex"}));
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["currentModularID"], fixedID(1).string());

    const auto& a = j["modulars"][0];
    EXPECT_EQ(keysOf(a), (Keys{"id", "name", "nodes", "connections", "valueConnections", "canvasPanX", "canvasPanY",
                               "canvasZoom", "displayMode", "chainOrder", "expandedNodeIDs"}));
    EXPECT_EQ(a["displayMode"], "chains");
    EXPECT_EQ(keysOf(a["nodes"][0]), (Keys{"id", "toolType", "name", "isEnabled", "positionX", "positionY", "sizeWidth",
                                           "sizeHeight", "configData", "ccBindings"}));
    // This node has bindings but no configuration: configData is left out altogether, not written
    // as null.
    EXPECT_EQ(keysOf(a["nodes"][3]), (Keys{"id", "toolType", "name", "isEnabled", "positionX", "positionY", "sizeWidth",
                                           "sizeHeight", "ccBindings"}));
    // An empty binding map is still written, as an empty object. The field is optional, so
    // "present but empty" and "absent" are different values, and dropping the empty map would
    // break the round trip.
    EXPECT_TRUE(a["nodes"][0]["ccBindings"].is_object() && a["nodes"][0]["ccBindings"].empty());
    EXPECT_EQ(keysOf(a["nodes"][1]["ccBindings"]["semitones"]),
              (Keys{"ccNumber", "portID", "rangeLow", "rangeHigh", "triggerMode"}));
    const std::string config = a["nodes"][0]["configData"];
    // Padded Base64 has a length divisible by 4, and the next check rules out line breaks inside
    // the text.
    EXPECT_EQ(config.size() % 4, 0u);
    EXPECT_EQ(config.find('\n'), std::string::npos);
    EXPECT_EQ(keysOf(a["valueConnections"][0]), (Keys{"id", "sourceNodeID", "targetNodeID", "targetPortID"}));

    // Empty lists and the modular display mode are left out; ids are upper case.
    const auto& b = j["modulars"][1];
    EXPECT_EQ(keysOf(b), (Keys{"id", "name", "nodes", "connections", "canvasPanX", "canvasPanY", "canvasZoom"}));
    const std::string id = b["id"];
    // The standard text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, fixedID(2).string());
    // The cast is needed because islower has undefined behaviour for a negative char value other
    // than EOF.
    for (char ch : id) EXPECT_FALSE(std::islower(static_cast<unsigned char>(ch)));

    EXPECT_EQ(keysOf(j["activityState"]),
              (Keys{"appMode", "selectedSourceIDs", "selectedListenerDestinationIDs", "selectedVirtualInputNames",
                    "filterTypeMask", "filterChannelMask", "filterMPEZone", "viewMode", "showTable", "showDashboard",
                    "isPaused"}));
    // The two tabs complement each other: the studio tab has a modularID and no activityState, the
    // activity tab the reverse. The order of the keys they share is the same.
    EXPECT_EQ(keysOf(j["tabs"][0]), (Keys{"kind", "modularID", "title", "sidebarCollapsed", "sidebarWidth"}));
    EXPECT_EQ(keysOf(j["tabs"][1]), (Keys{"kind", "title", "sidebarCollapsed", "sidebarWidth", "activityState"}));
}

TEST(ModularDocument, DefaultActivityStateShape) {
    Doc d;
    d.activityState = Doc::defaultActivityState();
    const auto j = parsedJSON(Doc::encode(d).valueOr(""));
    // Comparing the whole object also proves that the optional keys are left out. The masks are
    // the defaults in decimal: 0x7FFFF is 524287 and 0xFFFF is 65535.
    EXPECT_EQ(j["activityState"], parsedJSON(R"({"appMode": "activity", "selectedSourceIDs": [],
        "selectedListenerDestinationIDs": [], "filterTypeMask": 524287, "filterChannelMask": 65535,
        "filterMPEZone": 3})"));
}

TEST(ModularDocument, PatchWriterShape) {
    auto rich = testing::richDocument();
    // The sample itself has tabs and an activity state, so their absence below is the work of
    // patch() and not of a bare source document.
    const auto j = parsedJSON(Doc::encode(Doc::patch(rich.modulars[0])).valueOr(""));
    EXPECT_EQ(keysOf(j), (Keys{"version", "modulars", "currentModularID"}));
    ASSERT_EQ(j["modulars"].size(), 1u);
    EXPECT_EQ(j["currentModularID"], j["modulars"][0]["id"]);
}

TEST(ModularDocument, RichDocumentRoundTripsByteForByte) {
    const auto original = testing::richDocument(9);
    auto first = Doc::encode(original);
    ASSERT_TRUE(first.ok());
    auto read = Doc::decode(*first);
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Equality of the documents shows that nothing was lost between writing and reading; equality
    // of the texts below shows that saving an unchanged document again changes no byte.
    EXPECT_EQ(*read, original);
    auto second = Doc::encode(*read);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, *first);
}

TEST(ModularDocument, NonFiniteNumbersFailEncoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each text serves as the label of its case and as the part of the path that the error message
    // must contain. The lambdas capture nan and inf by reference, which works because the list
    // does not outlive them.
    const std::vector<std::pair<const char*, std::function<void(Doc&)>>> cases = {
        {"modulars[0].canvasZoom", [&](Doc& d) { d.modulars[0].canvasZoom = nan; }},
        {"modulars[1].canvasPanY", [&](Doc& d) { d.modulars[1].canvasPanY = -inf; }},
        {"modulars[0].nodes[2].positionX", [&](Doc& d) { d.modulars[0].nodes[2].positionX = inf; }},
        {"modulars[0].nodes[0].sizeHeight", [&](Doc& d) { d.modulars[0].nodes[0].sizeHeight = nan; }},
        {"ccBindings.semitones.rangeHigh",
         [&](Doc& d) { d.modulars[0].nodes[1].ccBindings->at("semitones").rangeHigh = nan; }},
        {"tabs[1].sidebarWidth", [&](Doc& d) { d.tabs->at(1).sidebarWidth = inf; }},
    };
    for (const auto& [where, mutate] : cases) {
        SCOPED_TRACE(where);
        // A fresh sample for each case, so that exactly one number is bad and the path in the
        // message can only come from that one.
        auto d = testing::richDocument();
        mutate(d);
        auto text = Doc::encode(d);
        ASSERT_FALSE(text.ok());
        EXPECT_NE(text.error().message.find(where), std::string::npos) << text.error().message;
    }
}

// Gives each test a new folder under /tmp and points XDG_DATA_HOME into it, so that support files
// are created there and not in the user's own data folder.
class ModularDocumentFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, not a pointer to a literal: mkdtemp overwrites the six X
        // characters in place with the name it has chosen.
        char pattern[] = "/tmp/qv-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The variable holds for the whole process, so it has to be set before a test asks for a
        // support path. The "data" folder is not created here; making it is left to the code under
        // test.
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // Reads raw bytes, so two calls can prove that a file did not change at all. A file that
    // cannot be opened gives an empty string.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::filesystem::path root_;
};

TEST_F(ModularDocumentFiles, SupportFilesLiveInTheCreatedSupportFolder) {
    const auto state = Doc::stateFileURL();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, (root_ / "data" / "Quorvane" / "state.quorvane").string());
    // Nothing has been written yet: asking for the path is enough to create the folder, including
    // the missing "data" level above it.
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "data" / "Quorvane"));
    EXPECT_EQ(*Doc::initTemplateURL(), (root_ / "data" / "Quorvane" / "init.quorvane").string());
}

TEST_F(ModularDocumentFiles, WriteThenReadAndFailedWriteKeepsTheOldFile) {
    const auto path = *Doc::stateFileURL();
    const auto doc = testing::richDocument();
    ASSERT_TRUE(Doc::write(doc, path).ok());
    auto back = Doc::read(path);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, doc);

    // Kept as bytes instead of a decoded document, so that even a rewrite with equal content but
    // another layout would be noticed.
    const std::string before = contents(path);
    auto broken = doc;
    // A non-finite number makes encoding fail, and encoding comes before the file is replaced, so
    // the old file must survive.
    broken.modulars[0].nodes[0].positionY = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Doc::write(broken, path).ok());
    EXPECT_EQ(contents(path), before);
    // Counts all entries of the folder after one good and one failed write. Only the document
    // itself may be there, so a leftover under any name would raise the count to 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "data" / "Quorvane"), {}), 1)
        << "no temporary file left behind";

    // A missing file is an error, not an empty document, so a caller can tell the two apart.
    EXPECT_FALSE(Doc::read((root_ / "missing.quorvane").string()).ok());
}

// A document kept elsewhere through a link: the save updates the file it
// points to, keeps the link and the file's mode.
TEST_F(ModularDocumentFiles, ASaveThroughALinkUpdatesTheFileItPointsTo) {
    namespace fs = std::filesystem;
    const auto doc = testing::richDocument();
    fs::create_directories(root_ / "synced");
    const auto target = root_ / "synced" / "rig.quorvane";
    // The target starts out as an empty document, so finding the rich one in it later proves that
    // the save reached this file.
    ASSERT_TRUE(Doc::write(Doc{}, target.string()).ok());
    // Sets mode 0644 explicitly so that the check does not depend on the umask. Replacing a file
    // puts a new one in its place, whose mode has to be carried over from the old.
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Relative links, one through another.
    fs::create_symlink("synced/rig.quorvane", root_ / "middle.quorvane");
    // A relative link is resolved against the folder that holds the link, not the working
    // directory. Here rig leads to middle, and middle to synced/rig.quorvane.
    fs::create_symlink("middle.quorvane", root_ / "rig.quorvane");
    ASSERT_TRUE(Doc::write(doc, (root_ / "rig.quorvane").string()).ok());
    // Renaming a new file onto the path as given would replace the link itself with a regular
    // file; both links in the chain must still be links.
    EXPECT_TRUE(fs::is_symlink(root_ / "rig.quorvane"));
    EXPECT_TRUE(fs::is_symlink(root_ / "middle.quorvane"));
    // Read through the real path, so the check does not rely on the links.
    EXPECT_EQ(*Doc::read(target.string()), doc);
    // The mask keeps the nine read, write and execute bits and drops the set-id and sticky bits.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A link to a file still to be made makes it; a loop is an error.
    fs::create_symlink("synced/new.quorvane", root_ / "new.quorvane");
    // The link's target does not exist yet, but its folder does, so the save creates the file
    // where the link points.
    ASSERT_TRUE(Doc::write(doc, (root_ / "new.quorvane").string()).ok());
    EXPECT_TRUE(fs::is_regular_file(root_ / "synced" / "new.quorvane"));
    // A link that names itself has no end to follow, so the write must report failure and not go
    // round for ever.
    fs::create_symlink("loop.quorvane", root_ / "loop.quorvane");
    EXPECT_FALSE(Doc::write(doc, (root_ / "loop.quorvane").string()).ok());
}

TEST(ModularDocument, UnknownToolKindSurvivesRestoreAndSave) {
    // A node of a kind from a newer build, wired to a known node.
    const std::string text = std::string(R"({"version": 1, "modulars": [{"id": ")") + kID1 +
                             R"(", "name": "S", "nodes": [{"id": ")" + kID2 +
                             R"(", "toolType": "Transpose", "name": "T", "isEnabled": true, "positionX": 1, )"
                             R"("positionY": 2, "sizeWidth": 200, "sizeHeight": 97}, )"
                             R"({"id": "AAAAAAAA-0000-4000-8000-000000000001", "toolType": "Granulator", "name": "G", )"
                             R"("isEnabled": false, "positionX": 5, "positionY": 6, "sizeWidth": 7, "sizeHeight": 8, )"
                             R"("configData": "AAEC/w==", "ccBindings": {}}], "connections": [], )"
                             R"("valueConnections": [{"id": "AAAAAAAA-0000-4000-8000-000000000003", )"
                             R"("sourceNodeID": "AAAAAAAA-0000-4000-8000-000000000001", "targetNodeID": ")" +
                             kID2 + R"(", "targetPortID": "semitones"}]}]})";
    auto read = Doc::decode(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    // A reference into the decoded document, which therefore has to stay alive and unchanged while
    // the snapshot is compared with it.
    const auto& saved = read->modulars[0];
    ASSERT_EQ(saved.nodes.size(), 2u);

    auto studio = restoredModular(saved);
    // The value wire is set aside together with the unknown node, although its other end is a
    // known Transpose node: a canvas without the source node could not hold the wire.
    ASSERT_EQ(studio->unrecognisedParts().nodes.size(), 1u);
    EXPECT_EQ(studio->unrecognisedParts().valueConnections.size(), 1u);

    // The canvas holds only the node it knows; the snapshot brings the other back.
    auto canvas = std::make_shared<testing::FakeStudioCanvas>();
    // The fake canvas reports just the first node and no wires, so whatever else appears in the
    // snapshot must come from the parts set aside.
    canvas->saved.nodes = {saved.nodes[0]};
    studio->attach(canvas, std::make_shared<testing::FakeStudioEngine>());
    auto snapshot = modularSnapshot(*studio);
    ASSERT_TRUE(snapshot.ok());
    ASSERT_EQ(snapshot->nodes.size(), 2u);
    // Parts set aside are appended after the canvas's own nodes, hence index 1. The comparison
    // covers the whole node, including its disabled state, position and size.
    EXPECT_EQ(snapshot->nodes[1], saved.nodes[1]);
    EXPECT_EQ(snapshot->nodes[1].configData, (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(snapshot->valueConnections, saved.valueConnections);

    // Carries the node on to the written text: the tool kind keeps its original spelling, and
    // bytes 0, 1, 2, 255 give the same Base64 text as before.
    const auto j = parsedJSON(Doc::encode(Doc::patch(*snapshot)).valueOr(""));
    EXPECT_EQ(j["modulars"][0]["nodes"][1]["toolType"], "Granulator");
    EXPECT_EQ(j["modulars"][0]["nodes"][1]["configData"], "AAEC/w==");
}

TEST(ModularDocument, SnapshotOfAStudioTakesIdNameAndViewSettingsFromTheStudio) {
    auto studio = Modular::make(fixedID(5), "Live");
    // The canvas supplies the nodes and wires, so a snapshot taken before attach() fails rather
    // than describe an empty studio.
    EXPECT_FALSE(modularSnapshot(*studio).ok()) << "no canvas yet";

    auto canvas = std::make_shared<testing::FakeStudioCanvas>();
    // Id and name differ on purpose from the studio's own, to show which side wins. Zoom and pan
    // are set here and are expected to come through.
    canvas->saved.id = fixedID(6);
    canvas->saved.name = "canvas name";
    canvas->saved.canvasZoom = 1.5;
    canvas->saved.canvasPanX = 3;
    canvas->saved.canvasPanY = 4;
    studio->attach(canvas, std::make_shared<testing::FakeStudioEngine>());
    auto modular = modularSnapshot(*studio);
    ASSERT_TRUE(modular.ok());
    EXPECT_EQ(modular->id, fixedID(5));
    EXPECT_EQ(modular->name, "Live");
    EXPECT_EQ(modular->displayMode, ModularDisplayMode::modular);
    EXPECT_EQ(modular->canvasZoom, 1.5);

    studio->setDisplayMode(ModularDisplayMode::chains);
    // The ids are given in descending order, so a writer that sorted them would fail the check
    // below.
    studio->setChainOrder({fixedID(9), fixedID(8)});
    studio->setExpandedNodeIDs({fixedID(7)});
    auto chains = modularSnapshot(*studio);
    EXPECT_EQ(chains->displayMode, ModularDisplayMode::chains);
    EXPECT_EQ(chains->chainOrder, (std::vector<UUID>{fixedID(9), fixedID(8)}));
    // The studio keeps expanded ids as a set and the record as a list. With one id, the check does
    // not depend on the order in which the set is written.
    EXPECT_EQ(chains->expandedNodeIDs, std::vector<UUID>{fixedID(7)});

    // And back: restoring gives the same view settings.
    auto restored = restoredModular(*chains);
    // Closes the circle: pan and zoom that came from the canvas are now held by a studio that has
    // no canvas attached.
    EXPECT_EQ(restored->canvasPan(), (CanvasPoint{3, 4}));
    EXPECT_EQ(restored->canvasZoom(), 1.5);
    EXPECT_EQ(restored->displayMode(), ModularDisplayMode::chains);
    EXPECT_EQ(restored->expandedNodeIDs(), std::set<UUID>{fixedID(7)});
}

// A save killed half-way leaves its hidden temporary beside the document; the
// next save of that document removes ours, and nothing else.
TEST_F(ModularDocumentFiles, TheNextSaveRemovesTheTemporariesThatKilledSavesLeft) {
    namespace fs = std::filesystem;
    const fs::path folder = root_ / "songs";
    fs::create_directories(folder);
    const std::string path = (folder / "set.quorvane").string();
    // Writes a cut-off JSON text under the given name and sets its modification time back, since
    // the clean-up goes by age as well as by name.
    const auto leave = [&](const std::string& name, int ageSeconds) {
        const fs::path p = folder / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Were it still open, a later flush would renew the modification time set on the next
        // line.
        std::ofstream(p) << R"({"version": 1, "modul)";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
        return p;
    };
    const auto stale = leave(".set.quorvane.tmp-k3x9q0ab7z", 3600);
    // An age of two minutes is already enough for removal, while an age of zero is not.
    const auto staleToo = leave(".set.quorvane.tmp-0000000000", 120);
    const auto fresh = leave(".set.quorvane.tmp-a1b2c3d4e5", 0);  // a writer may still fill it
    // Matches in form and age, but belongs to another document in the same folder.
    const auto otherDocument = leave(".other.quorvane.tmp-k3x9q0ab7z", 3600);
    // The suffix has 5 characters where the removed files have 10, so age and prefix alone must
    // not be enough.
    const auto notOurs = leave(".set.quorvane.tmp-short", 3600);
    const auto userFile = leave("set.quorvane.tmp-k3x9q0ab7z", 3600);  // not hidden: the user's
    // The name fits the pattern in full, yet it is a folder and has to stay.
    fs::create_directory(folder / ".set.quorvane.tmp-dirdirdir0");

    ASSERT_TRUE(Doc::write(testing::richDocument(), path).ok());
    EXPECT_TRUE(Doc::read(path).ok());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staleToo));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(otherDocument));
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_TRUE(fs::exists(userFile));
    EXPECT_TRUE(fs::is_directory(folder / ".set.quorvane.tmp-dirdirdir0"));
    // And the write left no temporary of its own.
    std::size_t temporaries = 0;
    // The prefix skips the other document's temporary and the file without a leading dot. A
    // temporary left by the write itself would make the count 4.
    for (const auto& e : fs::directory_iterator(folder))
        temporaries += e.path().filename().string().starts_with(".set.quorvane.tmp-") ? 1 : 0;
    EXPECT_EQ(temporaries, 3u);  // fresh, short and the folder
}

}  // namespace
}  // namespace qv
