/*
 * Turns a ModularDocument into JSON text and back, and loads and stores that text as a file.
 * decode parses the bytes and walks down through one decoder per kind of record; the first error
 * stops the walk and travels up with the path of the record it arose in. encode builds the whole
 * JSON tree with matching encoders, refuses non-finite numbers, and then produces the text that
 * write puts on disk. UnrecognisedStudioParts sets aside nodes of unknown tool kinds, with their
 * wires, and adds them back to a later snapshot.
 */
#include "Quorvane/session/ModularDocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDILearnBindingJson.h"
#include "platform/base/Base64.h"
#include "platform/json/Json.h"
#include "platform/paths/Paths.h"

namespace qv {

using Doc = ModularDocument;
using json::Json;

namespace {

// ---- raw values -------------------------------------------------------------

constexpr std::string_view kTabKinds[] = {"activity", "modular", "system", "scope", "metrics", "daw"};

// The position in kTabKinds is cast straight to the enumerator, so the table must keep the order
// of Kind's values: "system" at index 2 becomes the kind with value 2.
std::optional<Doc::TabSpec::Kind> tabKindFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kTabKinds); ++i)
        if (kTabKinds[i] == text) return static_cast<Doc::TabSpec::Kind>(i);
    return std::nullopt;
}

std::optional<Doc::ViewMode> viewModeFromRawValue(std::string_view text) {
    if (text == "table") return Doc::ViewMode::table;
    if (text == "dashboard") return Doc::ViewMode::dashboard;
    return std::nullopt;
}

// ---- reading ----------------------------------------------------------------

// Errors carry the path of the offending record, e.g. "modulars[0].nodes[2]: missing key "name"".
Error at(const std::string& where, const Error& e) {
    // The error code passes through unchanged; only the message gains the path. At the top level
    // the path is empty and no prefix is added.
    return Error{where.empty() ? e.message : where + ": " + e.message, e.code};
}

// With where "modulars[0]", key "nodes" and i 2 this gives "modulars[0].nodes[2]"; an empty where
// gives no leading dot.
std::string indexed(const std::string& where, std::string_view key, std::size_t i) {
    std::string out = where;
    if (!out.empty()) out += '.';
    out += key;
    out += '[' + std::to_string(i) + ']';
    return out;
}

std::string member(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

Status requireObject(const Json& v, const std::string& where) {
    if (!v.is_object()) return at(where, Error{"expected a JSON object"});
    return {};
}

// The argument what is a finished phrase for the message, such as key "id" or an element of
// "chainOrder".
Result<UUID> uuidFrom(const Json& v, std::string_view what) {
    if (!v.is_string()) return Result<UUID>::failure("wrong type for " + std::string(what));
    if (auto id = UUID::parse(v.get_ref<const std::string&>())) return *id;
    return Result<UUID>::failure("invalid UUID for " + std::string(what));
}

// An explicit null counts as present here, so it is reported as a wrong type and not as a missing
// key.
Result<UUID> requireUUID(const Json& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end()) return Result<UUID>::failure("missing key \"" + std::string(key) + "\"");
    return uuidFrom(*it, "key \"" + std::string(key) + "\"");
}

// There are two levels of result: a missing or null key succeeds with an empty optional, while a
// malformed id is an error. Callers have to test both.
Result<std::optional<UUID>> optionalUUID(const Json& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<UUID>{};
    auto id = uuidFrom(*it, "key \"" + std::string(key) + "\"");
    if (!id) return id.error();
    return std::optional<UUID>(*id);
}

// The array under key: required ones must be present and non-null.
Result<const Json*> arrayAt(const Json& o, std::string_view key, bool required) {
    // The returned pointer refers into o, so o must outlive its use. A null pointer is a success
    // and means an optional array was absent; with required set, success implies a non-null
    // pointer.
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) {
        if (required) return Result<const Json*>::failure("missing key \"" + std::string(key) + "\"");
        return static_cast<const Json*>(nullptr);
    }
    if (!it->is_array()) return Result<const Json*>::failure("wrong type for key \"" + std::string(key) + "\"");
    return &*it;
}

// One element that does not convert to T rejects the whole array. The key is used just for the
// error text.
template <typename T>
Result<std::vector<T>> scalarArray(const Json& array, std::string_view key) {
    std::vector<T> out;
    out.reserve(array.size());
    for (const auto& e : array) {
        auto v = json::as<T>(e);
        if (!v) return Result<std::vector<T>>::failure("wrong type or range in array \"" + std::string(key) + "\"");
        out.push_back(std::move(*v));
    }
    return out;
}

// Keeps the order and any duplicates of the saved list, since chain order depends on position.
Result<std::vector<UUID>> uuidArray(const Json& array, std::string_view key) {
    std::vector<UUID> out;
    out.reserve(array.size());
    for (const auto& e : array) {
        auto id = uuidFrom(e, "an element of \"" + std::string(key) + "\"");
        if (!id) return id.error();
        out.push_back(*id);
    }
    return out;
}

// Unwraps a Result into a new local, or returns its error from the enclosing function with the
// path put in front. It needs a variable named where in scope and expands to several statements,
// so it cannot be the sole body of an unbraced if. Calls whose errors already carry a path are
// tested by hand instead, as the macro would add the path twice.
#define QV_TRY(decl, expr)                             \
    auto decl##_r = (expr);                            \
    if (!decl##_r) return at(where, decl##_r.error()); \
    auto decl = std::move(decl##_r).value()

// The keys of the object are port names, and each becomes part of the error path, as in
// "modulars[0].nodes[2].ccBindings." followed by the port.
Result<CCBindingMap> decodeBindings(const Json& o, const std::string& where) {
    if (!o.is_object()) return at(where, Error{"expected a JSON object"});
    CCBindingMap out;
    for (const auto& [port, value] : o.items()) {
        const std::string w = member(where, port);
        if (!value.is_object()) return at(w, Error{"expected a JSON object"});
        // A null trigger mode is as good as a missing one.
        const Json* source = &value;
        // Declared outside the if because source may point to it until decodeCCBinding has run. It
        // is filled just when a null has to be removed, so other bindings are decoded without a
        // copy.
        Json copy;
        if (auto it = value.find("triggerMode"); it != value.end() && it->is_null()) {
            copy = value;
            copy.erase("triggerMode");
            source = &copy;
        }
        auto binding = decodeCCBinding(*source);
        if (!binding) return at(w, binding.error());
        out.emplace(port, std::move(binding).value());
    }
    return out;
}

// The tool type stays as text and is not checked here, so a node of an unknown kind still decodes;
// UnrecognisedStudioParts::of sorts those out later.
Result<Doc::NodeSnapshot> decodeNode(const Json& o, const std::string& where) {
    if (auto s = requireObject(o, where); !s) return s.error();
    Doc::NodeSnapshot n;
    QV_TRY(id, requireUUID(o, "id"));
    QV_TRY(toolType, json::require<std::string>(o, "toolType"));
    QV_TRY(name, json::require<std::string>(o, "name"));
    QV_TRY(isEnabled, json::require<bool>(o, "isEnabled"));
    QV_TRY(px, json::require<double>(o, "positionX"));
    QV_TRY(py, json::require<double>(o, "positionY"));
    QV_TRY(sw, json::require<double>(o, "sizeWidth"));
    QV_TRY(sh, json::require<double>(o, "sizeHeight"));
    QV_TRY(config, json::optional<std::string>(o, "configData"));
    n.id = id;
    n.toolType = std::move(toolType);
    n.name = std::move(name);
    n.isEnabled = isEnabled;
    n.positionX = px;
    n.positionY = py;
    n.sizeWidth = sw;
    n.sizeHeight = sh;
    // A missing or null configData leaves the field unset, while text that is not valid Base64
    // fails the node.
    if (config) {
        auto bytes = base64Decode(*config);
        if (!bytes) return at(where, Error{"invalid Base64 for key \"configData\""});
        n.configData = std::move(*bytes);
    }
    if (auto it = o.find("ccBindings"); it != o.end() && !it->is_null()) {
        auto bindings = decodeBindings(*it, member(where, "ccBindings"));
        // decodeBindings has already written the path into its errors, so this one is returned as
        // it is.
        if (!bindings) return bindings.error();
        n.ccBindings = std::move(bindings).value();
    }
    return n;
}

// Checks the form of the ids but not whether nodes with those ids exist in the studio.
Result<Doc::ConnectionSnapshot> decodeConnection(const Json& o, const std::string& where) {
    if (auto s = requireObject(o, where); !s) return s.error();
    QV_TRY(id, requireUUID(o, "id"));
    QV_TRY(source, requireUUID(o, "sourceNodeID"));
    QV_TRY(target, requireUUID(o, "targetNodeID"));
    return Doc::ConnectionSnapshot{id, source, target};
}

Result<Doc::ValueConnectionSnapshot> decodeValueConnection(const Json& o, const std::string& where) {
    if (auto s = requireObject(o, where); !s) return s.error();
    QV_TRY(id, requireUUID(o, "id"));
    QV_TRY(source, requireUUID(o, "sourceNodeID"));
    QV_TRY(target, requireUUID(o, "targetNodeID"));
    QV_TRY(port, json::require<std::string>(o, "targetPortID"));
    return Doc::ValueConnectionSnapshot{id, source, target, std::move(port)};
}

// Decodes the records in order and stops at the first that fails, returning its error unchanged
// because decodeOne received the full path. A missing optional array and an empty one both give an
// empty vector, so a caller that must tell them apart has to call arrayAt itself.
template <typename T, typename F>
Result<std::vector<T>> recordArray(const Json& o, std::string_view key, bool required, const std::string& where,
                                   F decodeOne) {
    auto array = arrayAt(o, key, required);
    if (!array) return at(where, array.error());
    std::vector<T> out;
    if (!*array) return out;
    out.reserve((*array)->size());
    for (std::size_t i = 0; i < (*array)->size(); ++i) {
        auto r = decodeOne((**array)[i], indexed(where, key, i));
        if (!r) return r.error();
        out.push_back(std::move(r).value());
    }
    return out;
}

// Nodes and connections must be present, though they may be empty; the view settings and value
// connections may be left out. The arrays of records are tested by hand because their errors
// already name the path.
Result<Doc::ModularSnapshot> decodeModular(const Json& o, const std::string& where) {
    if (auto s = requireObject(o, where); !s) return s.error();
    Doc::ModularSnapshot m;
    QV_TRY(id, requireUUID(o, "id"));
    QV_TRY(name, json::require<std::string>(o, "name"));
    m.id = id;
    m.name = std::move(name);
    auto nodes = recordArray<Doc::NodeSnapshot>(o, "nodes", true, where, decodeNode);
    if (!nodes) return nodes.error();
    m.nodes = std::move(nodes).value();
    auto wires = recordArray<Doc::ConnectionSnapshot>(o, "connections", true, where, decodeConnection);
    if (!wires) return wires.error();
    m.connections = std::move(wires).value();
    auto valueWires =
        recordArray<Doc::ValueConnectionSnapshot>(o, "valueConnections", false, where, decodeValueConnection);
    if (!valueWires) return valueWires.error();
    m.valueConnections = std::move(valueWires).value();

    QV_TRY(panX, json::optional<double>(o, "canvasPanX"));
    QV_TRY(panY, json::optional<double>(o, "canvasPanY"));
    m.canvasPanX = panX;
    m.canvasPanY = panY;
    // A zoom of 0 or below would make the canvas unusable.
    QV_TRY(zoom, json::optional<double>(o, "canvasZoom"));
    // A saved 0, -2 or infinity becomes 1.0, while a missing zoom leaves the field untouched, so
    // restoredModular then keeps the studio's own starting zoom.
    if (zoom) m.canvasZoom = (std::isfinite(*zoom) && *zoom > 0.0) ? *zoom : 1.0;
    QV_TRY(mode, json::optional<std::string>(o, "displayMode"));
    // An unknown mode falls back to the modular view, so a display setting alone cannot make the
    // document unreadable.
    if (mode) m.displayMode = modularDisplayModeFromRawValue(*mode).value_or(ModularDisplayMode::modular);

    QV_TRY(orderArray, arrayAt(o, "chainOrder", false));
    // orderArray is a pointer, null when the key is missing or null; the field then keeps its
    // default.
    if (orderArray) {
        QV_TRY(order, uuidArray(*orderArray, "chainOrder"));
        m.chainOrder = std::move(order);
    }
    QV_TRY(expandedArray, arrayAt(o, "expandedNodeIDs", false));
    if (expandedArray) {
        QV_TRY(expanded, uuidArray(*expandedArray, "expandedNodeIDs"));
        m.expandedNodeIDs = std::move(expanded);
    }
    return m;
}

Result<Doc::ActivityState> decodeActivityState(const Json& o, const std::string& where) {
    if (auto s = requireObject(o, where); !s) return s.error();
    Doc::ActivityState a;
    QV_TRY(appMode, json::require<std::string>(o, "appMode"));
    a.appMode = std::move(appMode);
    // Passing true rules out a null pointer, which is why the next line dereferences without a
    // test. The virtual input names below are optional and need one.
    QV_TRY(sources, arrayAt(o, "selectedSourceIDs", true));
    QV_TRY(sourceIDs, scalarArray<std::int32_t>(*sources, "selectedSourceIDs"));
    a.selectedSourceIDs = std::move(sourceIDs);
    QV_TRY(listeners, arrayAt(o, "selectedListenerDestinationIDs", true));
    QV_TRY(listenerIDs, scalarArray<std::int32_t>(*listeners, "selectedListenerDestinationIDs"));
    a.selectedListenerDestinationIDs = std::move(listenerIDs);
    QV_TRY(virtualInputs, arrayAt(o, "selectedVirtualInputNames", false));
    if (virtualInputs) {
        QV_TRY(names, scalarArray<std::string>(*virtualInputs, "selectedVirtualInputNames"));
        a.selectedVirtualInputNames = std::move(names);
    }
    QV_TRY(typeMask, json::require<std::uint32_t>(o, "filterTypeMask"));
    QV_TRY(channelMask, json::require<std::uint16_t>(o, "filterChannelMask"));
    QV_TRY(zone, json::require<std::uint8_t>(o, "filterMPEZone"));
    a.filterTypeMask = typeMask;
    a.filterChannelMask = channelMask;
    a.filterMPEZone = zone;
    QV_TRY(viewMode, json::optional<std::string>(o, "viewMode"));
    // Text that names no known view mode leaves the field empty instead of failing the record.
    if (viewMode) a.viewMode = viewModeFromRawValue(*viewMode);
    QV_TRY(showTable, json::optional<bool>(o, "showTable"));
    QV_TRY(showDashboard, json::optional<bool>(o, "showDashboard"));
    QV_TRY(isPaused, json::optional<bool>(o, "isPaused"));
    a.showTable = showTable;
    a.showDashboard = showDashboard;
    a.isPaused = isPaused;
    return a;
}

// Shared by the document and its tabs. It extends the path itself, so callers return its errors
// without wrapping them.
Result<std::optional<Doc::ActivityState>> optionalActivityState(const Json& o, const std::string& where) {
    auto it = o.find("activityState");
    if (it == o.end() || it->is_null()) return std::optional<Doc::ActivityState>{};
    auto state = decodeActivityState(*it, member(where, "activityState"));
    if (!state) return state.error();
    return std::optional<Doc::ActivityState>(std::move(state).value());
}

Result<Doc::TabSpec> decodeTab(const Json& o, const std::string& where) {
    if (auto s = requireObject(o, where); !s) return s.error();
    Doc::TabSpec t;
    QV_TRY(kindText, json::require<std::string>(o, "kind"));
    auto kind = tabKindFromRawValue(kindText);
    // Unlike an unknown display mode, an unknown tab kind is an error, and it fails the whole
    // document because recordArray and decode both pass it up.
    if (!kind) return at(where, Error{"unknown tab kind \"" + kindText + "\""});
    t.kind = *kind;
    QV_TRY(modularID, optionalUUID(o, "modularID"));
    QV_TRY(title, json::require<std::string>(o, "title"));
    QV_TRY(collapsed, json::optional<bool>(o, "sidebarCollapsed"));
    QV_TRY(width, json::optional<double>(o, "sidebarWidth"));
    t.modularID = modularID;
    t.title = std::move(title);
    t.sidebarCollapsed = collapsed;
    t.sidebarWidth = width;
    // The helper's errors already start with this tab's path, so QV_TRY would repeat it.
    auto state = optionalActivityState(o, where);
    if (!state) return state.error();
    t.activityState = std::move(state).value();
    return t;
}

#undef QV_TRY

// ---- writing ----------------------------------------------------------------

Json uuidArrayJson(const std::vector<UUID>& ids) {
    Json a = Json::array();
    for (const auto& id : ids) a.push_back(id.string());
    return a;
}

// Writes the keys that decodeNode reads, so a change to one needs the same change in the other.
// The required keys are written even when their values are defaults.
Json encodeNode(const Doc::NodeSnapshot& n) {
    Json o = Json::object();
    o["id"] = n.id.string();
    o["toolType"] = n.toolType;
    o["name"] = n.name;
    o["isEnabled"] = n.isEnabled;
    o["positionX"] = n.positionX;
    o["positionY"] = n.positionY;
    o["sizeWidth"] = n.sizeWidth;
    o["sizeHeight"] = n.sizeHeight;
    if (n.configData) o["configData"] = base64Encode(*n.configData);
    // A map that is set but empty is written as {} and read back as set, which keeps it distinct
    // from an absent one.
    if (n.ccBindings) {
        Json b = Json::object();
        for (const auto& [port, binding] : *n.ccBindings) b[port] = encodeBinding(binding);
        o["ccBindings"] = std::move(b);
    }
    return o;
}

Json encodeModular(const Doc::ModularSnapshot& m) {
    Json o = Json::object();
    o["id"] = m.id.string();
    o["name"] = m.name;
    // Starting from Json::array() makes a studio without nodes write [], which decodeModular
    // accepts; a default Json value would be null and count as a missing key.
    Json nodes = Json::array();
    for (const auto& n : m.nodes) nodes.push_back(encodeNode(n));
    o["nodes"] = std::move(nodes);
    Json wires = Json::array();
    for (const auto& c : m.connections)
        wires.push_back(Json{{"id", c.id.string()},
                             {"sourceNodeID", c.sourceNodeID.string()},
                             {"targetNodeID", c.targetNodeID.string()}});
    o["connections"] = std::move(wires);
    // An empty list is left out, and decodeModular reads the missing key as an empty list again.
    if (!m.valueConnections.empty()) {
        Json valueWires = Json::array();
        for (const auto& c : m.valueConnections)
            valueWires.push_back(Json{{"id", c.id.string()},
                                      {"sourceNodeID", c.sourceNodeID.string()},
                                      {"targetNodeID", c.targetNodeID.string()},
                                      {"targetPortID", c.targetPortID}});
        o["valueConnections"] = std::move(valueWires);
    }
    json::setOptional(o, "canvasPanX", m.canvasPanX);
    json::setOptional(o, "canvasPanY", m.canvasPanY);
    json::setOptional(o, "canvasZoom", m.canvasZoom);
    // The modular canvas is the default and is never written.
    if (m.displayMode == ModularDisplayMode::chains)
        o["displayMode"] = std::string(rawValue(ModularDisplayMode::chains));
    // Empty lists are left out here too, since both keys are optional when read.
    if (!m.chainOrder.empty()) o["chainOrder"] = uuidArrayJson(m.chainOrder);
    if (!m.expandedNodeIDs.empty()) o["expandedNodeIDs"] = uuidArrayJson(m.expandedNodeIDs);
    return o;
}

Json encodeActivityState(const Doc::ActivityState& a) {
    Json o = Json::object();
    o["appMode"] = a.appMode;
    // Both id lists are written even when empty, because decodeActivityState requires the keys.
    o["selectedSourceIDs"] = a.selectedSourceIDs;
    o["selectedListenerDestinationIDs"] = a.selectedListenerDestinationIDs;
    json::setOptional(o, "selectedVirtualInputNames", a.selectedVirtualInputNames);
    o["filterTypeMask"] = a.filterTypeMask;
    o["filterChannelMask"] = a.filterChannelMask;
    o["filterMPEZone"] = a.filterMPEZone;
    if (a.viewMode) o["viewMode"] = std::string(rawValue(*a.viewMode));
    json::setOptional(o, "showTable", a.showTable);
    json::setOptional(o, "showDashboard", a.showDashboard);
    json::setOptional(o, "isPaused", a.isPaused);
    return o;
}

Json encodeTab(const Doc::TabSpec& t) {
    Json o = Json::object();
    // The text comes from the same table that decodeTab searches, so the two directions agree.
    o["kind"] = std::string(rawValue(t.kind));
    if (t.modularID) o["modularID"] = t.modularID->string();
    o["title"] = t.title;
    json::setOptional(o, "sidebarCollapsed", t.sidebarCollapsed);
    json::setOptional(o, "sidebarWidth", t.sidebarWidth);
    if (t.activityState) o["activityState"] = encodeActivityState(*t.activityState);
    return o;
}

// Visits the whole tree and stops at the first bad number. Only floating-point values can be
// infinite or NaN, so integers, text, booleans and nulls pass.
bool allFinite(const Json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_object() || v.is_array()) {
        for (const auto& child : v)
            if (!allFinite(child)) return false;
    }
    return true;
}

// The path of the first non-finite number; run only once one is known to exist.
std::string firstNonFinite(const Json& v, const std::string& where) {
    // An empty string means nothing was found below this value. From the document root the result
    // reads like "modulars[0].nodes[2].positionX".
    if (v.is_number_float()) return std::isfinite(v.get<double>()) ? std::string() : where;
    if (v.is_object()) {
        for (const auto& [key, child] : v.items())
            if (auto found = firstNonFinite(child, member(where, key)); !found.empty()) return found;
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto found = firstNonFinite(v[i], where + '[' + std::to_string(i) + ']'); !found.empty()) return found;
    }
    return {};
}

}  // namespace

std::string_view rawValue(ModularDisplayMode mode) {
    return mode == ModularDisplayMode::chains ? "chains" : "modular";
}

// Returns nothing for unknown text and leaves the fallback to the caller; decodeModular chooses
// the modular view.
std::optional<ModularDisplayMode> modularDisplayModeFromRawValue(std::string_view text) {
    if (text == "chains") return ModularDisplayMode::chains;
    if (text == "modular") return ModularDisplayMode::modular;
    return std::nullopt;
}

std::string_view rawValue(Doc::TabSpec::Kind kind) {
    // A value outside the table, including a negative one that wraps to a huge index, gives
    // "modular" at index 1 instead of reading past the end.
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kTabKinds) ? kTabKinds[i] : kTabKinds[1];
}

std::string_view rawValue(Doc::ViewMode mode) {
    return mode == Doc::ViewMode::table ? "table" : "dashboard";
}

Doc Doc::patch(ModularSnapshot studio) {
    Doc d;
    // The id has to be copied before the next line moves the studio away.
    d.currentModularID = studio.id;
    d.modulars.push_back(std::move(studio));
    return d;
}

// Builds the complete tree before checking and dumping it, so a failure yields an error and no
// partial text.
Result<std::string> Doc::encode(const Doc& d) {
    Json o = Json::object();
    o["version"] = 1;
    Json modulars = Json::array();
    for (const auto& m : d.modulars) modulars.push_back(encodeModular(m));
    o["modulars"] = std::move(modulars);
    if (d.currentModularID) o["currentModularID"] = d.currentModularID->string();
    if (d.activityState) o["activityState"] = encodeActivityState(*d.activityState);
    // Tabs that are set but empty are written as [], while unset tabs write no key; decode keeps
    // the same distinction.
    if (d.tabs) {
        Json tabs = Json::array();
        for (const auto& t : *d.tabs) tabs.push_back(encodeTab(t));
        o["tabs"] = std::move(tabs);
    }
    json::setOptional(o, "selectedTabIndex", d.selectedTabIndex);
    // The JSON library would write a non-finite number as null, which no
    // reader accepts; refuse and name the place instead.
    if (!allFinite(o))
        return Result<std::string>::failure("cannot encode a non-finite number at " + firstNonFinite(o, ""));
    return json::dump(o, /*pretty=*/true);
}

// Reads in the order version, studios, current studio, activity state, tabs and selected index,
// and returns the first error, so a document with several faults reports just one.
Result<Doc> Doc::decode(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed) return Result<Doc>::failure("the document is not valid JSON (" + parsed.error().message + ")");
    const Json& o = *parsed;
    const std::string where;
    if (!o.is_object()) return Result<Doc>::failure("the document is not a JSON object");
    // The version must be present and readable as an integer; its value is not used after that.
    if (auto v = json::require<std::int64_t>(o, "version"); !v) return v.error();

    Doc d;
    auto modulars = recordArray<ModularSnapshot>(o, "modulars", true, where, decodeModular);
    if (!modulars) return modulars.error();
    d.modulars = std::move(modulars).value();
    auto current = optionalUUID(o, "currentModularID");
    if (!current) return current.error();
    d.currentModularID = *current;
    auto state = optionalActivityState(o, where);
    if (!state) return state.error();
    d.activityState = std::move(state).value();
    // Looked up separately because recordArray returns an empty vector for a missing key as well;
    // this test leaves d.tabs unset when the document has none.
    auto tabsArray = arrayAt(o, "tabs", false);
    if (!tabsArray) return tabsArray.error();
    if (*tabsArray) {
        auto tabs = recordArray<TabSpec>(o, "tabs", false, where, decodeTab);
        if (!tabs) return tabs.error();
        d.tabs = std::move(tabs).value();
    }
    auto selected = json::optional<std::int64_t>(o, "selectedTabIndex");
    if (!selected) return selected.error();
    d.selectedTabIndex = *selected;
    return d;
}

Status Doc::write(const Doc& d, const std::string& path) {
    // Encoding comes first, so a document that cannot be encoded leaves the file on disk
    // untouched.
    auto bytes = encode(d);
    if (!bytes) return bytes.error();
    // A document opened through a link is saved into the file it points to,
    // which keeps its mode (a new file is the user's alone).
    auto target = paths::linkTarget(path);
    if (!target) return target.error();
    mode_t mode = 0600;
    // The mask strips the file type and keeps the permission and special bits: 0100644 becomes
    // 0644. If the target is missing or is not a regular file, 0600 stands.
    if (struct stat st {}; ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    auto written = paths::writeFileAtomically(*target, *bytes, mode);
    // Cleans up just after a successful write, and the returned status is that of the write alone.
    if (written) paths::removeStaleTemporaries(*target);
    return written;
}

Result<Doc> Doc::read(const std::string& path) {
    auto bytes = paths::readFile(path);
    if (!bytes) return bytes.error();
    // The view borrows the buffer without copying; bytes lives until decode has returned.
    return decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Returns a plain file path, not a URL, or nothing when there is no support directory. The result
// of creating the folder is dropped, so a returned path does not prove that the folder exists.
std::optional<std::string> Doc::supportFileURL(std::string_view name) {
    auto folder = paths::applicationSupportDirectory();
    if (!folder) return std::nullopt;
    (void)paths::createDirectories(*folder);
    return *folder + "/" + std::string(name);
}

// Copies the parts and leaves the studio unchanged, so the unknown nodes are still in saved after
// restoredModular calls this.
UnrecognisedStudioParts UnrecognisedStudioParts::of(const Doc::ModularSnapshot& studio) {
    UnrecognisedStudioParts parts;
    std::unordered_set<UUID> unknown;
    for (const auto& n : studio.nodes) {
        if (toolTypeFromRawValue(n.toolType)) continue;
        parts.nodes.push_back(n);
        unknown.insert(n.id);
    }
    // With no unknown node, no wire can touch one, so both wire scans are skipped.
    if (unknown.empty()) return parts;
    auto touches = [&](const auto& wire) {
        // One unknown end is enough: a wire from a known node to an unknown one is kept aside too.
        return unknown.contains(wire.sourceNodeID) || unknown.contains(wire.targetNodeID);
    };
    for (const auto& c : studio.connections)
        if (touches(c)) parts.connections.push_back(c);
    for (const auto& c : studio.valueConnections)
        if (touches(c)) parts.valueConnections.push_back(c);
    return parts;
}

// Matches by id, and an entry already in the studio wins: merging B and C into A and B gives A, B,
// C. Added entries go to the end, and merging again adds nothing.
void UnrecognisedStudioParts::mergeInto(Doc::ModularSnapshot& studio) const {
    auto appendMissing = [](auto& into, const auto& from) {
        std::unordered_set<UUID> present;
        for (const auto& e : into) present.insert(e.id);
        for (const auto& e : from)
            if (!present.contains(e.id)) into.push_back(e);
    };
    // Nodes and both kinds of wire are compared separately, each against the ids of its own list.
    appendMissing(studio.nodes, nodes);
    appendMissing(studio.connections, connections);
    appendMissing(studio.valueConnections, valueConnections);
}

}  // namespace qv
