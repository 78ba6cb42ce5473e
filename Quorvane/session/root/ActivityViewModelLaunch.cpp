// What the model does by itself once set up: reopening the last document at
// launch, the usage heartbeat, and the diagnostic snapshot of where MIDI goes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/SystemLog.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

// Sorted keys at every level: equal states give equal text.
using SortedJson = nlohmann::json;

// The log is built on the first call and shared by later ones, so nothing is constructed before it
// is needed.
const SystemLog& sessionLog() {
    static const SystemLog log("com.velmorra.quorvane", "session");
    return log;
}

// The replace handler swaps invalid UTF-8 for the replacement character. With the default handler,
// dump would throw on such a byte, and names reach this function as they are. An indent of -1 puts
// everything on one line.
std::string dumpText(const SortedJson& value, bool pretty) {
    return value.dump(pretty ? 2 : -1, ' ', false, SortedJson::error_handler_t::replace);
}

// Nodes carry only their type. Starting from array() keeps an empty list as []; a default value
// would be written as null.
SortedJson summaryJson(const ActivityViewModel::StudioSummary& s) {
    SortedJson nodes = SortedJson::array();
    for (const auto& type : s.nodeTypes) nodes.push_back({{"type", type}});
    SortedJson connections = SortedJson::array();
    for (const auto& c : s.connections) connections.push_back({{"from", c.from}, {"to", c.to}});
    return {{"name", s.name}, {"nodes", std::move(nodes)}, {"connections", std::move(connections)}};
}

// Works for input and output ports alike, since both offer the same four calls. Null entries are
// skipped, so the array can be shorter than the list.
template <typename Port>
SortedJson portsJson(const std::vector<Port>& ports) {
    SortedJson out = SortedJson::array();
    for (const auto& p : ports) {
        if (!p) continue;
        // The reference is asked for only while the port is active; an inactive port is listed
        // with 0.
        out.push_back({{"name", p->name()},
                       {"uniqueID", p->uniqueID()},
                       {"isActive", p->isActive()},
                       {"endpointRef", p->isActive() ? p->endpointRef() : 0u}});
    }
    return out;
}

template <typename Info>
SortedJson endpointsJson(const std::vector<Info>& list) {
    SortedJson out = SortedJson::array();
    for (const auto& e : list) out.push_back({{"name", e.displayName}, {"uniqueID", e.uniqueID}});
    return out;
}

// " at 2026-01-02 03:04" in local time, from the file's modification time;
// empty when it cannot be read.
std::string modificationTimeText(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // The text needs 16 characters and a terminator, so 32 is ample. A failed conversion or a
    // strftime result of 0 gives the same empty text as a failed stat, and the notice then simply
    // shows no time.
    const std::time_t t = st.st_mtim.tv_sec;
    std::tm tm{};
    char text[32];
    if (!localtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) == 0) return {};
    return std::string(" at ") + text;
}

// An unset ID becomes null instead of a missing key, so readers find the same keys in each entry.
SortedJson optionalID(const std::optional<std::int32_t>& id) {
    return id ? SortedJson(*id) : SortedJson(nullptr);
}

}  // namespace

// --- launch ------------------------------------------------------------------------

void ActivityViewModel::reopenLastSavedDocument() {
    const auto path = defaults_->string("lastSavedFileURL");
    if (!path) return;
    auto document = ModularDocument::read(*path);
    if (!document) {
        // The launch goes on without it; the file stays as it is.
        notice(unreadableDocumentNotice("The last document, " + *path + ",", "reopened", document.error().message));
        return;
    }
    // The path and the clean flag are set after the restore, and the autosave is written last, so
    // that it is taken once all three belong to the reopened document.
    restoreDocument(*document);
    currentFileURL_.set(*path);
    isDirty_.set(false);
    writeAutosave();
}

// True means the session came back and the last document must not be opened over it. False means
// there was nothing to restore or it could not be read, and the caller goes on to the last
// document.
bool ActivityViewModel::restoreUnsavedSession() {
    if (!defaults_->boolean(kAutosaveUnsavedKey).value_or(false)) return false;
    // Read first: restoring rewrites the autosave, which settles the key.
    const bool behind = defaults_->boolean(kAutosaveBehindKey).value_or(false);
    const auto url = services_.stateFileURL();
    if (!url) return false;
    auto document = ModularDocument::read(*url);
    if (!document) {
        // The only copy of that work: out of the way of the next autosave, and
        // numbered, so an older copy kept aside is never replaced.
        const std::string aside = paths::unusedAsidePath(*url);
        // The rename is tried only if a name was found. The notice mentions the kept copy only
        // when the rename worked.
        const bool kept = !aside.empty() && std::rename(url->c_str(), aside.c_str()) == 0;
        notice("The unsaved changes of the last session could not be restored from " + *url + ": " +
               document.error().message + (kept ? "; the file is kept as " + aside : std::string()) + ".");
        return false;
    }
    // Taken before restoring, because that rewrites the file and changes its modification time. It
    // is read only when the autosave fell behind, as only that notice shows it.
    const std::string autosavedAt = behind ? modificationTimeText(*url) : std::string();
    restoreDocument(*document);
    // No stored path means the session never belonged to a document: the current file stays unset
    // and the notice leaves out the " to name" part.
    const auto path = defaults_->string(kAutosaveDocumentKey);
    currentFileURL_.set(path);
    isDirty_.set(true);
    // Each restored tab is marked, whichever of them held the changes.
    for (const auto& tab : tabs()) tab->setIsDirty(true);
    const auto name = path ? std::filesystem::path(*path).filename().string() : std::string();
    const std::string changes =
        "The last session did not end normally: its unsaved changes" + (name.empty() ? std::string() : " to " + name);
    // The autosave could not follow the session to its end: only what it
    // holds is claimed.
    if (behind) {
        notice(changes + " are restored as they were autosaved" + autosavedAt +
               "; later changes could not be autosaved and are lost.");
    } else {
        notice(changes + " are restored.");
    }
    return true;
}

// A reopenAtLaunch service replaces all of this, the --document argument included.
void ActivityViewModel::runLaunchReopening(const std::vector<std::string>& arguments) {
    if (services_.reopenAtLaunch) {
        services_.reopenAtLaunch(arguments);
        return;
    }
    // The order protects unsaved work: reopening the last document writes the autosave, which
    // would overwrite the session still waiting in it.
    if (!restoreUnsavedSession()) reopenLastSavedDocument();
    // The first --document wins, and one with nothing after it is ignored. With "--document a
    // --document b", a is opened.
    const auto flag = std::find(arguments.begin(), arguments.end(), "--document");
    if (flag == arguments.end() || flag + 1 == arguments.end()) return;
    // The answer may come after the model is gone, so the callback holds a weak pointer and its
    // own copy of the path. The question covers a session just restored with unsaved changes,
    // which the argument would otherwise replace.
    const std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    confirmUnsavedChanges([weak, path = *(flag + 1)](bool proceed) {
        if (auto self = weak.lock(); self && proceed) (void)self->loadDocument(path);
    });
}

void ActivityViewModel::setNoticeHandler(std::function<void(const std::string&)> handler) {
    noticeHandler_ = std::move(handler);
    if (!noticeHandler_) return;
    // The queue is emptied before delivery, so a handler that raises a notice itself does not
    // change the list being walked. Setting an empty handler leaves waiting notices in place, and
    // later ones queue up again.
    auto pending = std::exchange(pendingNotices_, {});
    for (const auto& text : pending) noticeHandler_(text);
}

// The subject brings its own punctuation: "The last document, /a.quorvane," with "reopened" gives
// "The last document, /a.quorvane, could not be reopened: reason."
std::string ActivityViewModel::unreadableDocumentNotice(const std::string& subject, const std::string& verb,
                                                        const std::string& reason) {
    return subject + " could not be " + verb + ": " + reason + ".";
}

// The log gets the text in either case; the handler or the queue gets it, never both, so no notice
// is delivered twice.
void ActivityViewModel::notice(const std::string& text) {
    sessionLog().error(text);
    if (noticeHandler_)
        noticeHandler_(text);
    else
        pendingNotices_.push_back(text);
}

// --- heartbeat ---------------------------------------------------------------------

ActivityViewModel::StudioSummary ActivityViewModel::studioSummary(const Modular& modular) {
    // Types follow the graph's node order and may repeat, one entry per node. Names given to
    // single nodes are left out; only the studio's own name is included.
    const auto graph = graphSnapshot(modular);
    StudioSummary summary;
    summary.name = modular.name();
    for (const auto& node : graph.nodes()) summary.nodeTypes.emplace_back(rawValue(node.toolType));
    // A wire end whose node is not in the graph becomes "?", so the connection is still listed.
    const auto kindOf = [&](const UUID& id) {
        const auto* node = graph.node(id);
        return node ? std::string(rawValue(node->toolType)) : std::string("?");
    };
    for (const auto& c : graph.connections())
        summary.connections.push_back({kindOf(c.sourceNodeID), kindOf(c.targetNodeID)});
    return summary;
}

void ActivityViewModel::sendUsageHeartbeat() {
    trackUsageEvent("app_alive");
    const auto state = selectedActivityState();
    // Without a selected activity tab the count comes from the fallback tracker, so message_count
    // depends on which tab is selected at the time.
    ChannelActivityTracker& tracker = state ? runtimeOf(*state).channelActivity() : *fallbackChannelActivity_;
    const auto messageCount = tracker.totalMessageCount();

    SortedJson studios = SortedJson::array();
    std::int64_t outputs = 0;
    // One pass builds the summaries and counts the MIDI outputs over all studios: two studios with
    // one output node each give 2.
    for (const auto& m : modularEngine_->modulars()) {
        studios.push_back(summaryJson(studioSummary(*m)));
        const auto graph = graphSnapshot(*m);
        for (const auto& node : graph.nodes())
            if (node.toolType == ToolType::midiOut) ++outputs;
    }

    // Stays 0 unless an activity tab is selected, as only its state knows which endpoints are
    // monitored.
    std::int64_t connectedSources = 0;
    if (state) {
        const auto ownOutputs = virtualOutputUniqueIDs();
        const auto ownInputs = virtualInputUniqueIDs();
        // The filter runs crosswise: a virtual output of this app shows up in the system as a
        // source, and a virtual input as a destination. Without it, the app's own ports would
        // count as external ones.
        std::set<std::int32_t> externalSources, externalDestinations;
        for (const auto& s : midiManager_->sources())
            if (!ownOutputs.contains(s.uniqueID)) externalSources.insert(s.uniqueID);
        for (const auto& d : midiManager_->destinations())
            if (!ownInputs.contains(d.uniqueID)) externalDestinations.insert(d.uniqueID);
        connectedSources = state->monitoredEndpointCount(externalSources, externalDestinations, ownOutputs);
    }
    // The studios travel as one string of compact JSON inside a flat property, so a reader has to
    // parse that value again.
    trackUsageEvent("midi_activity", {{"message_count", messageCount},
                                      {"has_midi_data", messageCount > 0},
                                      {"connected_sources", connectedSources},
                                      {"connected_outputs", outputs},
                                      {"modular_count", modularEngine_->modulars().size()},
                                      {"studio", dumpText(studios, false)}});
    if (services_.usageHeartbeat) services_.usageHeartbeat();
}

// --- diagnostic snapshot -------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> ActivityViewModel::makeStateSnapshot() const {
    SortedJson root = SortedJson::object();

    // The studios in the form a session save writes; no tabs or activity state.
    ModularDocument session;
    // Only the studios are taken over from the session document. The current ID is set only if
    // there is a current studio, and the key is absent otherwise.
    session.modulars = makeSessionDocument().modulars;
    if (const auto& m = currentModular()) session.currentModularID = m->id();
    // Encoding and parsing again gives the same shape a save has. Parsing is told not to throw; if
    // either step fails, "modular" is left out and the rest of the snapshot is still made.
    if (auto text = ModularDocument::encode(session)) {
        auto parsed = SortedJson::parse(*text, nullptr, false);
        if (!parsed.is_discarded()) root["modular"] = std::move(parsed);
    }

    root["virtualInputs"] = portsJson(virtualPortManager_->inputs());
    root["virtualOutputs"] = portsJson(virtualPortManager_->outputs());
    root["midiSources"] = endpointsJson(midiManager_->sources());
    root["midiDestinations"] = endpointsJson(midiManager_->destinations());

    SortedJson ins = SortedJson::array();
    SortedJson outs = SortedJson::array();
    for (const auto& m : modularEngine_->modulars()) {
        const auto canvas = DocumentBridge::canvasOf(*m);
        if (!canvas) continue;
        const auto graph = graphSnapshot(*m);
        for (const auto& node : graph.nodes()) {
            // The graph supplies order and names, the live canvas the running processor. A node
            // without one yields null, both casts then fail, and the node adds nothing.
            const auto live = canvas->node(node.id);
            const auto processor = live ? live->processor() : nullptr;
            if (const auto* out = dynamic_cast<const MidiOutProcessor*>(processor.get())) {
                const auto c = out->configuration();
                outs.push_back({{"name", node.name},
                                {"isEnabled", out->isEnabled()},
                                {"endpointName", c.endpointName},
                                {"endpointUniqueID", c.endpointUniqueID},
                                {"noteOffVelocity", c.noteOffVelocity},
                                {"passThrough", c.passThrough},
                                {"selectedVirtualOutputID", optionalID(c.selectedVirtualOutputID)}});
            } else if (const auto* in = dynamic_cast<const MidiInProcessor*>(processor.get())) {
                const auto c = in->configuration();
                ins.push_back({{"name", node.name},
                               {"isEnabled", in->isEnabled()},
                               {"endpointName", c.endpointName},
                               {"endpointUniqueID", c.endpointUniqueID},
                               {"selectedVirtualInputID", optionalID(c.selectedVirtualInputID)}});
            }
        }
    }
    // Both lists are set even when empty, so a session without such nodes shows [] and not a
    // missing key.
    root["midiInState"] = std::move(ins);
    root["midiOutState"] = std::move(outs);

    const auto text = dumpText(root, true);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace qv
