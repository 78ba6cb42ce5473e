// ActivityViewModel: the one root model of the running application. It owns
// the MIDI manager, the virtual ports and the studio list, the window tabs
// and their selection, the canvas selection of the current studio, the
// session's unsaved-changes flag and the automatic session file, the activity
// tabs' monitor runtimes and the display and heartbeat timers.
//
// Main thread only. Every closure it hands to another object (handlers,
// hooks, timers, observers) holds it weakly and does nothing once it is gone.
// Observed fields notify only when a write changes them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/session/ModularDocument.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/NodePlacement.h"
#include "Quorvane/session/root/AppTab.h"
#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/clock/HostClock.h"

namespace qv {

class ActivityTabRuntime;
class ActivityTabState;
class CanvasState;
class EngineThread;
struct PresetTemplate;
class AppendOnlyLogFile;
class ChannelActivityTracker;
class Defaults;
class DiagnosticLog;
class MIDIManager;
class MIDIMessageFilter;
class Modular;
class ModularEngine;
class NRPNAssembler;
class SystemMapState;
class VirtualPortManager;
struct EngineCommand;
enum class ToolType : std::uint8_t;
namespace midi {
class MidiBackend;
}
namespace runtime {
class RunLoop;
}
namespace ui {
struct Alert;
class Alerts;
class FilePanels;
}  // namespace ui

// The names of the known digital audio workstations found installed and
// running. The default provider knows no workstation and answers empty lists.
struct WorkstationNames {
    std::function<std::vector<std::string>()> installed;
    std::function<std::vector<std::string>()> running;
};

class ActivityViewModel : public std::enable_shared_from_this<ActivityViewModel> {
    struct Token {};

public:
    static constexpr std::int64_t kDefaultMaxMessages = 1000;
    static constexpr std::int64_t kMaxMaxMessages = 200'000;
    static constexpr double kDisplayInterval = 0.1;
    static constexpr double kFirstHeartbeatDelay = 900.0;
    static constexpr double kHeartbeatInterval = 43'200.0;
    // In the user's logs folder (paths::userLogFile).
    static constexpr const char* kTraceFileName = "activity_table_scroll.log";

    // What the model reaches outside itself. Unset members take the process's
    // own: the shared MIDI back end and diagnostic log, the standard defaults,
    // the main run loop, the driver installer, the support folder's session
    // file, the desktop's installed and running workstations, no launch
    // arguments or environment.
    struct Services {
        std::shared_ptr<midi::MidiBackend> backend;
        DiagnosticLog* diagnosticLog = nullptr;
        std::shared_ptr<Defaults> defaults;
        std::shared_ptr<runtime::RunLoop> mainLoop;
        // Made here when null (tests hand in ones over their own server).
        std::shared_ptr<MIDIManager> midiManager;
        std::shared_ptr<VirtualPortManager> virtualPortManager;
        // Installs or updates the driver plug-in; its failure is ignored.
        std::function<void()> installDriverPlugIn;
        std::function<std::optional<std::string>()> stateFileURL;
        WorkstationNames workstations;
        // Empty: kTraceFileName in the user's logs folder.
        std::string traceFilePath;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        // Reopens the last saved document and a "--document" file, given the
        // launch arguments; run by set-up unless this is a UI-test run or a
        // test host started the process. None: the model's own reopening.
        std::function<void(const std::vector<std::string>& arguments)> reopenAtLaunch;
        // Told after each heartbeat's events went out; none tells nobody.
        std::function<void()> usageHeartbeat;
        // The modal alerts and file panels of the document commands. Without
        // alerts every question is answered as Esc would; without panels
        // every panel is cancelled.
        std::shared_ptr<ui::Alerts> alerts;
        std::shared_ptr<ui::FilePanels> filePanels;
    };

    static std::shared_ptr<ActivityViewModel> create();
    static std::shared_ptr<ActivityViewModel> create(Services services);
    ActivityViewModel(Token, Services services);
    ~ActivityViewModel();
    ActivityViewModel(const ActivityViewModel&) = delete;
    ActivityViewModel& operator=(const ActivityViewModel&) = delete;

    // The process-wide model while set up; null otherwise.
    static std::shared_ptr<ActivityViewModel> current();

    // --- life cycle -------------------------------------------------------------
    void setUp();
    void tearDown();
    void suspendAll();
    void resumeAll();
    void startDisplayTimer();
    void displayTick();
    // Every activity tab's history capacity from "maxMessages": 1 to 200,000,
    // below 1 or not an integer read as 1000.
    void applyMaxMessagesSetting();
    std::int64_t maxMessagesSetting() const;

    // --- owned objects ------------------------------------------------------------
    const std::shared_ptr<MIDIManager>& midiManager() const { return midiManager_; }
    const std::shared_ptr<VirtualPortManager>& virtualPortManager() const { return virtualPortManager_; }
    ModularEngine& modularEngine() const { return *modularEngine_; }
    ChannelActivityTracker& fallbackChannelActivity() const { return *fallbackChannelActivity_; }
    NRPNAssembler& fallbackNRPNAssembler() const { return *fallbackNRPNAssembler_; }
    MIDIMessageFilter& fallbackFilter() const { return *fallbackFilter_; }

    // --- observed state -------------------------------------------------------------
    using TabList = std::vector<std::shared_ptr<AppTab>>;
    const TabList& tabs() const { return tabs_.get(); }
    void setTabs(TabList tabs) { tabs_.set(std::move(tabs)); }
    [[nodiscard]] Subscription observeTabs(std::function<void(const TabList&)> f) {
        return tabs_.subscribe(std::move(f));
    }
    const std::optional<UUID>& selectedTabID() const { return selectedTabID_.get(); }
    void setSelectedTabID(std::optional<UUID> id) { selectedTabID_.set(id); }
    [[nodiscard]] Subscription observeSelectedTabID(std::function<void(const std::optional<UUID>&)> f) {
        return selectedTabID_.subscribe(std::move(f));
    }
    const std::shared_ptr<Modular>& currentModular() const { return currentModular_.get(); }
    void setCurrentModular(std::shared_ptr<Modular> m) { currentModular_.set(std::move(m)); }
    const std::optional<UUID>& primarySelectedModularNodeID() const { return primarySelectedNodeID_.get(); }
    void setPrimarySelectedModularNodeID(std::optional<UUID> id) { primarySelectedNodeID_.set(id); }
    const std::set<UUID>& selectedNodeIDs() const { return selectedNodeIDs_.get(); }
    void setSelectedNodeIDs(std::set<UUID> ids) { selectedNodeIDs_.set(std::move(ids)); }
    const std::optional<UUID>& selectedConnectionID() const { return selectedConnectionID_.get(); }
    void setSelectedConnectionID(std::optional<UUID> id) { selectedConnectionID_.set(id); }
    bool isDirty() const { return isDirty_.get(); }
    void setIsDirty(bool dirty) { isDirty_.set(dirty); }
    [[nodiscard]] Subscription observeIsDirty(std::function<void(const bool&)> f) {
        return isDirty_.subscribe(std::move(f));
    }
    const std::optional<std::string>& currentFileURL() const { return currentFileURL_.get(); }
    void setCurrentFileURL(std::optional<std::string> url) { currentFileURL_.set(std::move(url)); }
    [[nodiscard]] Subscription observeCurrentFileURL(std::function<void(const std::optional<std::string>&)> f) {
        return currentFileURL_.subscribe(std::move(f));
    }
    bool isSetUp() const { return isSetUp_.get(); }
    const std::set<std::int32_t>& previousSourceIDs() const { return previousSourceIDs_.get(); }
    const std::set<std::int32_t>& previousDestinationIDs() const { return previousDestinationIDs_.get(); }

    // Main-window view state, kept here for the views.
    bool showSourcesPopover = false;
    std::optional<UUID> renamingNodeID;
    std::string renamingNodeText;
    bool isTextFieldFocused = false;
    std::set<UUID> templatePickerDismissedIDs;
    bool isFilterPanelVisible = true;
    bool isDemoMode = false;
    bool isInspectorVisible = false;
    bool isPaused = false;
    bool isShowingCloseAlert = false;
    std::map<UUID, bool> lastKnownTabEnabled;
    std::map<UUID, std::map<UUID, bool>> preDisableCanvasNodeEnabledState;

    bool hasDisplayTimer() const { return displayTimer_.has_value(); }
    bool hasAliveTimer() const { return aliveTimer_.has_value(); }
    bool hasDefaultsObserver() const { return defaultsObserver_.has_value(); }

    // --- read-only properties -----------------------------------------------------------
    std::shared_ptr<AppTab> selectedTab() const;
    TabList activityTabs() const;
    bool canUndo() const;
    bool canRedo() const;
    // The selected tab's state and runtime (made on demand); null unless the
    // selected tab is an activity tab.
    std::shared_ptr<ActivityTabState> selectedActivityState() const;
    ActivityTabRuntime* selectedActivityRuntime() const;
    // The selected activity tab's loop detector; with a studio in front, that
    // of the activity tab watching behind it.
    std::shared_ptr<SystemMapState> systemMapState() const;
    std::vector<MessagePtr> displayedMessages() const;
    std::set<const Message*> selectedMessageIDs() const;

    // --- tabs and nodes --------------------------------------------------------------------
    std::shared_ptr<AppTab> createTab(bool select, bool forceModular);
    void selectTab(const std::shared_ptr<AppTab>& tab);
    void addNode(ToolType type, const std::shared_ptr<Modular>& modular, bool select, double x, double y);
    // Activates the studio when it has no canvas or engine, and lets its
    // canvas edits mark the session changed.
    void activateModular(Modular& modular);
    // Lets the studio's canvas edits, undo and redo mark the session and the
    // studio's tab changed (no file is written).
    void watchCanvasEdits(Modular& modular);

    // --- monitor runtimes and endpoints --------------------------------------------------
    void refreshTabRuntimes();
    // The MIDI Out nodes (switched on, in studios switched on) of the studios
    // that read the endpoint named `from` with a MIDI In and write the one
    // named `to`: the program's own half of a loop between the two.
    std::vector<std::pair<std::shared_ptr<Modular>, UUID>> studioOutsCarrying(const std::string& from,
                                                                              const std::string& to) const;
    // Gives a loop watch the studios' half of a loop and the way to stop it.
    void watchStudioLoops(SystemMapState& map);
    void routeVirtualInputBatch(const std::vector<MessagePtr>& messages);
    void handleEndpointsChanged();
    void rememberEndpointNames();
    void updateEnvironmentProperties();
    std::set<std::int32_t> virtualOutputUniqueIDs() const;
    std::set<std::int32_t> virtualInputUniqueIDs() const;
    std::set<std::int32_t> allSourceIDs() const;
    std::set<std::int32_t> allDestinationIDs() const;

    // --- activity tabs ------------------------------------------------------------------------
    std::shared_ptr<AppTab> createActivityTab(bool select);
    void toggleSourceSelection(std::int32_t uniqueID);
    bool isSourceSelected(std::int32_t uniqueID) const;
    void toggleListenerDestinationSelection(std::int32_t uniqueID);
    bool isListenerDestinationSelected(std::int32_t uniqueID) const;
    void toggleVirtualInputSelection(const std::string& inputName);
    bool isVirtualInputSelected(const std::string& inputName) const;
    void syncEndpointDashboard();
    bool isListenerAvailable() const;
    static void applyActivityState(const ModularDocument::ActivityState& saved, ActivityTabState& state);
    // The lists come out sorted, so equal sessions give equal files.
    static ModularDocument::ActivityState makeActivityState(const ActivityTabState& state);
    bool showRadarStrip() const;

    // --- virtual ports ----------------------------------------------------------------------------
    void handleVirtualOutputRenamed(std::int32_t uniqueID, const std::string& name);
    void handleVirtualOutputRemoved(std::int32_t uniqueID);
    // The engines' hooks. Any thread: they read the inputs' snapshot, never
    // the list the main thread edits. Returns whether an input took the callback.
    using PacketCallback = std::function<void(const std::uint8_t*, std::int64_t, clock::HostTime, bool)>;
    static bool registerVirtualInputChain(const VirtualPortManager& ports, const UUID& node, const std::string& idText,
                                          PacketCallback callback);
    static void unregisterVirtualInputChain(const VirtualPortManager& ports, const UUID& node,
                                            const std::optional<std::string>& idText);
    // The ports are named by their unique IDs, which are theirs for life.
    void removeVirtualInput(std::int32_t uniqueID);
    void renameVirtualInput(std::int32_t uniqueID, const std::string& newName);
    void removeVirtualOutput(std::int32_t uniqueID);

    // --- the automatic session file ---------------------------------------------------------
    // The autosave follows canvas edits this long after the last one.
    static constexpr double kAutosaveDelay = 0.5;
    // Whether the autosave holds changes no document has (a run that ends
    // without settling them leaves it true), and the document it belongs to.
    static constexpr const char* kAutosaveUnsavedKey = "autosaveHasUnsavedChanges";
    static constexpr const char* kAutosaveDocumentKey = "autosaveDocumentPath";
    // Set while the autosave cannot be written: the file holds less than the session.
    static constexpr const char* kAutosaveBehindKey = "autosaveIsBehind";
    ModularDocument makeSessionDocument() const;
    void markDirty();
    void markSelectedTabDirty();
    // Rewrites the autosave now, flag untouched; a pending delayed write goes.
    void writeAutosave();
    // One delayed rewrite, however many edits ask for it meanwhile.
    void scheduleAutosave();
    bool hasPendingAutosave() const { return autosaveTimer_.has_value(); }
    // Writes a pending autosave now (a quit that asks nothing).
    void flushAutosave();
    // The run ends with its changes saved or discarded: the next launch
    // reopens the last document, not the autosave.
    void noteSessionEndedCleanly();

    // One-line notices for the user (a session restored, a document that did
    // not reopen). Each is logged too; those raised before a handler is set
    // reach it when it is set.
    void setNoticeHandler(std::function<void(const std::string&)> handler);
    // "<subject> could not be <verb>: <reason>." — every document that does not
    // read is said in these words, whichever way it was opened.
    static std::string unreadableDocumentNotice(const std::string& subject, const std::string& verb,
                                                const std::string& reason);

    // Registered with the diagnostic log; none until the state snapshot exists.
    std::optional<std::vector<std::uint8_t>> makeStateSnapshot() const;
    void sendUsageHeartbeat();

    // --- Documents ---------------------------------------------------------------------------
    // Replaces tabs, studios and selection by the document's. Leaves the
    // unsaved-changes flag and the current file alone and writes nothing.
    void restoreDocument(const ModularDocument& document);
    // Tells the studio's engine which endpoint or virtual port each MIDI In and
    // MIDI Out node uses; a stale unique ID is repaired by the endpoint's name.
    void rebindMidiEndpoints(Modular& modular);
    // New…: the unsaved-changes question, then loadInitTemplate.
    void newDocument();
    // A new session: the init template when it reads, else the default tabs.
    void loadInitTemplate();
    void clearSelectedTabMessages();
    // Open…: the open panel, the unsaved-changes question, then the load.
    void openDocument();
    // Where the document panels start: the current document's folder, or
    // empty (the panel's own last folder, then Documents) before any save.
    std::string currentDocumentFolder() const;
    // Asks about unsaved changes before another document replaces the
    // session; calls the completion exactly once: true to go ahead.
    void confirmUnsavedChanges(std::function<void(bool)> completion);
    // Replaces the session by the regular file's document; false, with
    // nothing changed, when it cannot be read or is no document.
    bool loadDocument(const std::string& path);
    // Writes the session document to the path. A failure returns false and
    // says why in one alert; the session stays as it was.
    bool saveDocument(const std::string& path);
    // The save panel, then saveDocument; the completion gets the save's
    // result, or false when the panel is cancelled.
    void saveDocumentAs(std::function<void(bool)> completion = nullptr);
    // Save: to the current file when there is one, else Save As.
    void saveCurrentDocument();
    static constexpr const char* kSaveFailedMessage = "The document could not be saved.";
    // "Save as Init…": the template file; false (after an alert saying why)
    // when it could not be written.
    bool saveInitTemplate();
    // The command: saveInitTemplate, then the confirmation on success.
    void saveAsInitTemplate();

    // --- Patches ------------------------------------------------------------------------------
    // The tab's studio in a file of its own; nothing for an activity tab.
    void exportPatch(const AppTab& tab);
    // The open panel, then importPatch with the file's first studio.
    void importPatchFile();
    // The studio as a new one, with fresh studio, node and wire ids, in a new
    // selected tab.
    void importPatch(const ModularDocument::ModularSnapshot& patch);

    // --- Closing and moving tabs ------------------------------------------------------------
    // Closing the only tab replaces it by a fresh one of its kind.
    void closeTab(const std::shared_ptr<AppTab>& tab, bool skipConfirmation);
    // Out-of-range or equal indexes do nothing.
    void moveTab(std::int64_t from, std::int64_t to);

    // --- Launch and heartbeat ---------------------------------------------------------------
    void reopenLastSavedDocument();
    // What the heartbeat reports of one studio: its nodes' and wires' kinds.
    struct StudioSummary {
        struct Connection {
            std::string from;
            std::string to;
            bool operator==(const Connection&) const = default;
        };
        std::string name;
        std::vector<std::string> nodeTypes;
        std::vector<Connection> connections;
        bool operator==(const StudioSummary&) const = default;
    };
    static StudioSummary studioSummary(const Modular& modular);

    // --- Viewport ----------------------------------------------------------------------------
    struct CanvasTransform {
        double panX = 0.0;
        double panY = 0.0;
        double zoom = 1.0;
        bool operator==(const CanvasTransform&) const = default;
    };
    static constexpr double kMinCanvasZoom = 0.01;
    static constexpr double kSidebarClearance = 26.0;
    // The live canvas's pan and zoom when the studio has one, else its stored
    // copy; the zoom never below 0.01.
    static CanvasTransform canvasTransform(const Modular& modular);
    // Pans the canvas right, only as far as needed, so that no node starts
    // under the tab's open sidebar.
    static void clearSidebarOverlap(Modular& modular, const AppTab& tab);

    // --- Chains editing ---------------------------------------------------------------------
    // Each compound edit is one undo step on the studio's canvas. The chains
    // view re-syncs and marks the session dirty itself afterwards.
    void addChain(const std::shared_ptr<Modular>& modular);
    void deleteChain(const UUID& anchor, const std::shared_ptr<Modular>& modular);
    // Position counts user tools: 0 is right after the input (or its filter);
    // past the end appends before the router. None when nothing was inserted.
    std::optional<UUID> insertChainTool(ToolType type, std::int64_t position, const UUID& anchor,
                                        const std::shared_ptr<Modular>& modular);
    // The input and the output are never removed; the others keep their x.
    void removeChainTool(const UUID& node, const UUID& anchor, const std::shared_ptr<Modular>& modular,
                         bool recordUndo);
    // Nodes 200 apart from the input, on its y; plain moves, no undo record.
    void respaceChain(const UUID& anchor, const std::shared_ptr<Modular>& modular);
    // 0xFFFF means no filter node at all.
    void setChainInputChannels(std::uint16_t mask, const UUID& anchor, const std::shared_ptr<Modular>& modular);
    // 1-16 forces that channel through a router; 0, and anything outside
    // 1-16, means no router.
    void setChainOutputChannel(std::int64_t forced, const UUID& anchor, const std::shared_ptr<Modular>& modular);
    // Not undoable.
    void setChainEnabled(const UUID& anchor, bool enabled, const std::shared_ptr<Modular>& modular);
    void syncChainsNode(const UUID& node, const std::shared_ptr<Modular>& modular);
    void syncChainsCanvas(const std::shared_ptr<Modular>& modular, bool rebuild);

    // --- Chains mode upkeep --------------------------------------------------------------------
    void switchChainsToModular(const std::shared_ptr<Modular>& modular);
    // In chains mode: the chain order rebuilt from the graph by position
    // (rows by input y, within 0.5 by x), expansions of gone nodes dropped.
    void normalizeChainState(const std::shared_ptr<Modular>& modular);

    // --- Templates ------------------------------------------------------------------------------
    // Appends the template as one more chain, as one undo step.
    void applyChainTemplate(const PresetTemplate& preset, const std::shared_ptr<Modular>& modular);
    // Replaces the studio's whole graph by the template's chain, centred in
    // view, with a fresh undo history.
    void applyTemplateToStudio(const PresetTemplate& preset, const std::shared_ptr<Modular>& modular);

    // --- Free-spot placement -------------------------------------------------------------------
    // The window sizes placement reads; none: no application windows.
    void setWindowMetrics(std::shared_ptr<const WindowMetrics> metrics) { windowMetrics_ = std::move(metrics); }
    const std::shared_ptr<const WindowMetrics>& windowMetrics() const { return windowMetrics_; }
    void addToolAtFreeSpot(ToolType type, const std::shared_ptr<Modular>& modular);
    // The first tab showing the studio: its sidebar width + 12 when open, else 0.
    double sidebarInset(const Modular& modular) const;
    // The node with most neighbours within 420 among those near the visible area.
    std::optional<ModularGraphNodeSnapshot> fallbackAnchor(const Modular& modular, const CanvasRect& visible) const;
    // None when the spot overlaps a node (grown by 36 x 30) or scores no number.
    static std::optional<double> scoreCandidate(CanvasPoint candidate, ToolType type, std::int8_t side,
                                                const std::optional<ModularGraphNodeSnapshot>& anchor,
                                                const std::vector<CanvasRect>& nodeRects, double width, double height,
                                                const CanvasRect& visible);
    // Which side of the node it works on a tool of this kind prefers (0 left,
    // 1 and 3 right, 2 below, 4 any).
    static std::int8_t placementSide(ToolType type);

    // --- Undo ------------------------------------------------------------------------------------
    void undo();
    void redo();
    void performUndoRedo(const std::string& eventName,
                         const std::function<void(CanvasState& canvas, EngineThread* engine)>& operation);

    // --- Applying a document ---------------------------------------------------------------------
    // The first studio's nodes and wires replace the target's; the target
    // keeps its id, name, view settings and tab.
    void applyDocument(const ModularDocument& document, const std::shared_ptr<Modular>& modular);

    // --- Enabling tabs ---------------------------------------------------------------------------
    void applyTabEnabledChanges();
    void setStudioEnabled(bool enabled, Modular& modular, CanvasState& canvas);

private:
    // Tears every studio down and empties the list.
    void removeAllModulars();
    void stopActivityRuntimes(const TabList& tabs);
    void runLaunchReopening(const std::vector<std::string>& arguments);
    // The last run's unsaved session from the autosave, when it left one;
    // false when there was none or it could not be read.
    bool restoreUnsavedSession();
    void keepAutosaveFlagsCurrent();
    void notice(const std::string& text);
    // The answer's button index; without alerts, the Esc answer.
    std::size_t ask(const ui::Alert& alert) const;
    void showFailure(const std::string& message, const std::string& reason) const;
    ActivityTabRuntime& runtimeOf(ActivityTabState& state) const;
    std::shared_ptr<AppTab> tabShowing(const Modular& modular) const;
    void appendTraceLine(const std::string& text);
    static void postToEngine(Modular& modular, EngineCommand command);
    template <typename Edit>
    void rewriteMidiOutNodes(std::int32_t uniqueID, Edit edit);
    DiagnosticLog& log() const;

    Services services_;
    std::shared_ptr<runtime::RunLoop> mainLoop_;
    std::shared_ptr<Defaults> defaults_;
    const std::shared_ptr<MIDIManager> midiManager_;
    const std::shared_ptr<ModularEngine> modularEngine_;
    const std::shared_ptr<VirtualPortManager> virtualPortManager_;
    std::shared_ptr<ChannelActivityTracker> fallbackChannelActivity_;
    std::shared_ptr<NRPNAssembler> fallbackNRPNAssembler_;
    std::shared_ptr<MIDIMessageFilter> fallbackFilter_;

    BasicObservable<TabList, true> tabs_;
    Observable<std::optional<UUID>> selectedTabID_;
    Observable<std::shared_ptr<Modular>> currentModular_;
    Observable<std::optional<UUID>> primarySelectedNodeID_;
    Observable<std::set<UUID>> selectedNodeIDs_;
    Observable<std::optional<UUID>> selectedConnectionID_;
    Observable<bool> isDirty_{false};
    Observable<std::optional<std::string>> currentFileURL_;
    Observable<bool> isSetUp_{false};
    Observable<std::set<std::int32_t>> previousSourceIDs_;
    Observable<std::set<std::int32_t>> previousDestinationIDs_;
    std::set<std::uint32_t> previousEndpointRefs_;  // of the last endpoint change
    // The names the tabs' history knows each endpoint by, at the last change:
    // a source's name, a destination's with the listener suffix.
    // The activity tab last in front, which watches for loops behind a studio.
    std::weak_ptr<AppTab> lastActivityTab_;
    std::map<std::int32_t, std::string> previousSourceNames_;
    std::map<std::int32_t, std::string> previousListenerNames_;

    std::optional<std::uint64_t> displayTimer_;
    std::optional<std::uint64_t> aliveTimer_;
    std::optional<std::uint64_t> autosaveTimer_;
    bool autosaveFailing_ = false;
    Subscription autosaveDirtyWatch_;
    Subscription autosaveFileWatch_;
    std::function<void(const std::string&)> noticeHandler_;
    std::vector<std::string> pendingNotices_;
    std::optional<std::uint64_t> defaultsObserver_;
    std::shared_ptr<AppendOnlyLogFile> traceFile_;

    // Free-spot placement
    std::shared_ptr<const WindowMetrics> windowMetrics_;
};

}  // namespace qv
