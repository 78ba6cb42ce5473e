// ModularDocument: the one saved form of a session or of a single studio.
// Session documents ("*.quorvane", among them "state.quorvane" and
// "init.quorvane") and patch files ("*.qvpatch") are all this JSON record.
//
// Reading is strict: a missing required key, a wrong type, an out-of-range
// integer, an unparsable UUID or invalid Base64 fails the whole document with
// a message naming where. Optional keys read as absent when missing or null;
// unknown keys are ignored. Writing fails on a non-finite number rather than
// emit a file nobody could read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/WireSnapshot.h"
#include "Quorvane/midi/MIDILearnBinding.h"
#include "platform/base/Result.h"
#include "platform/base/UUID.h"

namespace qv {

// How a studio is shown. The raw texts are stored in documents.
enum class ModularDisplayMode : std::uint8_t { chains, modular };
std::string_view rawValue(ModularDisplayMode mode);
std::optional<ModularDisplayMode> modularDisplayModeFromRawValue(std::string_view text);

struct ModularDocument {
    struct NodeSnapshot {
        UUID id;
        // Kept as text so a node of a kind this build does not know survives
        // a read-write cycle unchanged.
        std::string toolType;
        std::string name;
        bool isEnabled = true;
        double positionX = 0.0;
        double positionY = 0.0;
        double sizeWidth = 0.0;
        double sizeHeight = 0.0;
        std::optional<std::vector<std::uint8_t>> configData;  // the tool's own configuration JSON
        std::optional<CCBindingMap> ccBindings;               // keyed by value-port id

        bool operator==(const NodeSnapshot&) const = default;
    };

    // The same records the engine loads.
    using ConnectionSnapshot = WireSnapshot;
    using ValueConnectionSnapshot = ValueWireSnapshot;

    struct ModularSnapshot {
        UUID id;
        std::string name;
        std::vector<NodeSnapshot> nodes;
        std::vector<ConnectionSnapshot> connections;
        std::vector<ValueConnectionSnapshot> valueConnections;  // written only when non-empty
        std::optional<double> canvasPanX;
        std::optional<double> canvasPanY;
        // A saved zoom that is not a positive finite number reads as 1.
        std::optional<double> canvasZoom;
        // Written only as "chains"; absent, or any text but the two raw
        // values, reads as the modular canvas.
        ModularDisplayMode displayMode = ModularDisplayMode::modular;
        std::vector<UUID> chainOrder;       // written only when non-empty
        std::vector<UUID> expandedNodeIDs;  // a set; written only when non-empty

        bool operator==(const ModularSnapshot&) const = default;
    };

    enum class ViewMode : std::uint8_t { table, dashboard };

    struct ActivityState {
        std::string appMode = "activity";
        std::vector<std::int32_t> selectedSourceIDs;
        std::vector<std::int32_t> selectedListenerDestinationIDs;
        std::optional<std::vector<std::string>> selectedVirtualInputNames;
        std::uint32_t filterTypeMask = 0x7FFFF;
        std::uint16_t filterChannelMask = 0xFFFF;
        std::uint8_t filterMPEZone = 3;
        std::optional<ViewMode> viewMode;  // any other text reads as absent
        std::optional<bool> showTable;
        std::optional<bool> showDashboard;
        std::optional<bool> isPaused;

        bool operator==(const ActivityState&) const = default;
    };

    struct TabSpec {
        // Writers produce activity and modular only; the other four read and
        // make no tab.
        enum class Kind : std::uint8_t { activity, modular, system, scope, metrics, daw };

        Kind kind = Kind::modular;
        std::optional<UUID> modularID;
        std::string title;
        std::optional<bool> sidebarCollapsed;
        std::optional<double> sidebarWidth;
        std::optional<ActivityState> activityState;

        bool operator==(const TabSpec&) const = default;
    };

    // "version" is always written as 1; any integer reads.
    std::vector<ModularSnapshot> modulars;
    std::optional<UUID> currentModularID;
    std::optional<ActivityState> activityState;
    std::optional<std::vector<TabSpec>> tabs;
    std::optional<std::int64_t> selectedTabIndex;

    bool operator==(const ModularDocument&) const = default;

    // The state written by writers that have none of their own.
    static ActivityState defaultActivityState() { return {}; }
    // A patch file: exactly this studio, its id current, no tabs or activity state.
    static ModularDocument patch(ModularSnapshot studio);

    // Pretty-printed UTF-8 JSON, keys in the order of the records above.
    static Result<std::string> encode(const ModularDocument& document);
    static Result<ModularDocument> decode(std::string_view bytes);

    // Encodes, then replaces the file atomically; on any failure the previous
    // file stays as it was. A success also removes the temporaries that
    // earlier writes of this path left when they were killed half-way.
    static Status write(const ModularDocument& document, const std::string& path);
    static Result<ModularDocument> read(const std::string& path);

    // <support folder>/<name>, creating the folder (a failure to create it
    // surfaces in the later read or write). None without a support folder.
    static std::optional<std::string> supportFileURL(std::string_view name);
    static std::optional<std::string> stateFileURL() { return supportFileURL("state.quorvane"); }
    static std::optional<std::string> initTemplateURL() { return supportFileURL("init.quorvane"); }
};

std::string_view rawValue(ModularDocument::TabSpec::Kind kind);
std::string_view rawValue(ModularDocument::ViewMode mode);

// The parts of a saved studio that a canvas cannot hold because this build
// does not know their tool kind: such nodes and the wires touching them. The
// studio keeps them aside and writes them back with its next snapshot.
struct UnrecognisedStudioParts {
    std::vector<ModularDocument::NodeSnapshot> nodes;
    std::vector<ModularDocument::ConnectionSnapshot> connections;
    std::vector<ModularDocument::ValueConnectionSnapshot> valueConnections;

    bool empty() const { return nodes.empty() && connections.empty() && valueConnections.empty(); }
    bool operator==(const UnrecognisedStudioParts&) const = default;

    static UnrecognisedStudioParts of(const ModularDocument::ModularSnapshot& studio);
    // Appends what the snapshot lacks (matched by id), keeping the snapshot's own entries.
    void mergeInto(ModularDocument::ModularSnapshot& studio) const;
};

}  // namespace qv
