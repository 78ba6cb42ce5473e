/*
 * Turns a detected MIDI loop into a cause and a list of steps for the user. diagnose takes the
 * first two endpoint names of the loop, looks up what is known about each, finds which known music
 * programs are running, and hands all of that to classify. The resulting variant then drives two
 * visitors, one for the repair steps and one for the one-sentence explanation. The work is done by
 * value on lists passed in, and the shared data is limited to constant tables built on first use.
 */
#include "Quorvane/systemmap/LoopDiagnostic.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDISourceInfo.h"
#include "Quorvane/systemmap/RunningApplications.h"
#include "Quorvane/systemmap/SystemMapTypes.h"
#include "platform/text/TextSearch.h"

namespace qv {
namespace {

// Replaces every "{name}" of the text by its value in one pass, so a value
// that itself holds braces (an endpoint may be named so) stays as it is.
std::string fillIn(const std::string& text, std::initializer_list<std::pair<const char*, std::string>> values) {
    // Text before a placeholder is copied and the value appended, then the search resumes after
    // the closing brace, so inserted values are never scanned. With port set to "{daw}", the text
    // "Use {port}" becomes "Use {daw}" and stays so.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find('{', at);
        const auto close = open == std::string::npos ? std::string::npos : text.find('}', open);
        // Covers both no opening brace and an opening one that is never closed; the rest of the
        // text is then copied literally below.
        if (close == std::string::npos) break;
        out.append(text, at, open - at);
        const std::string_view name(text.data() + open + 1, close - open - 1);
        const auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return name == v.first; });
        if (it == values.end()) {
            // Only the brace itself is passed over, not the whole unknown name, so a real
            // placeholder further in is still found. In "{x{port}" the name read first is
            // "x{port", which is unknown; the next round starts at the x and replaces "{port}".
            out.push_back('{');
            at = open + 1;
            continue;
        }
        out += it->second;
        at = close + 1;
    }
    // When the text ends in a placeholder, at equals the size and this appends nothing.
    out.append(text, std::min(at, text.size()), std::string::npos);
    return out;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    // The separator goes before each part except the first, so an empty list gives an empty string
    // and a single part comes back unchanged.
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : std::string()) + parts[i];
    return out;
}

bool namesIAC(const std::string& name) {
    return text::containsCaseInsensitive(name, "IAC");
}

// Finds an endpoint by its exact display name; with duplicates the first in the list wins. The
// pointer refers into the caller's list, so it must not outlive that list or a change to it.
template <typename Info>
const Info* firstNamed(const std::vector<Info>& list, const std::string& name) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const Info& i) { return i.displayName == name; });
    return it == list.end() ? nullptr : &*it;
}

template <typename Info>
bool anyNamed(const std::vector<Info>& list, const std::string& name) {
    return firstNamed(list, name) != nullptr;
}

// Keyed instruction texts; an unknown or absent key gets the general text.
std::string byFixKey(const std::map<std::string, std::string>& table, const std::string& general,
                     const std::optional<std::string>& key) {
    if (!key) return general;
    const auto it = table.find(*key);
    return it == table.end() ? general : it->second;
}

// The list comes in the order of the knownDAWs table, so with several programs running the one
// earliest in that table decides whose instructions are shown. With none running, the empty key
// leads byFixKey to the general text.
std::optional<std::string> firstFixKey(const std::vector<LoopDiagnostic::DAWInfo>& daws) {
    if (daws.empty()) return std::nullopt;
    return daws.front().fixKey;
}

using Step = LoopDiagnostic::FixStep;
Step makeStep(std::string title, std::string detail, const char* icon) {
    Step s;
    s.title = std::move(title);
    s.detail = std::move(detail);
    s.icon = icon;
    return s;
}

// Visitor that writes the steps for each loop type. It holds references only, so it must be used
// while the caller's lists and names live; fixSteps does so by building it inside the visit call.
// std::visit needs an overload for every alternative, so a new loop type will not compile until it
// has its steps here and its sentence in Explainer.
struct StepBuilder {
    const LoopDiagnostic::Endpoints& endpoints;
    const std::vector<LoopDiagnostic::DAWInfo>& daws;
    const std::string& source;
    const std::string& dest;

    // The name in the titles and the key for the instructions agree because classify took dawName
    // from the same list whose front gives the key. When no known program runs, the name is "your
    // DAW" and the key is empty, so the general instructions go with it.
    std::vector<Step> operator()(const LoopDiagnostic::IacDAW& t) const {
        std::vector<Step> steps;
        steps.push_back(
            makeStep(fillIn("Stop {daw} from listening to {source}", {{"daw", t.dawName}, {"source", source}}),
                     LoopDiagnostic::inputInstructions(firstFixKey(daws), source), "slider.horizontal.3"));
        steps.push_back(
            makeStep("Turn off MIDI echo", LoopDiagnostic::thruInstructions(firstFixKey(daws)), "speaker.slash"));
        // Candidates for "your controller" are the sources that are not a shared bus and state a
        // manufacturer. If none qualifies, the third step is dropped, since it would have no
        // device to suggest.
        std::vector<std::string> hardware;
        for (const auto& s : endpoints.sources)
            if (!LoopDiagnostic::isInterApplicationBus(s.displayName, s.model) && !s.manufacturer.empty())
                hardware.push_back(s.displayName);
        if (!hardware.empty())
            steps.push_back(makeStep(
                fillIn("Tell {daw} to only listen to your controller", {{"daw", t.dawName}}),
                fillIn("We can see you have {devices} connected.\n\nSet your MIDI input to one of these instead of "
                       "\"All\" — that way {daw} only hears your playing, not its own output.",
                       {{"devices", joined(hardware, ", ")}, {"daw", t.dawName}}),
                "pianokeys"));
        return steps;
    }
    std::vector<Step> operator()(const LoopDiagnostic::IacMultiApp& t) const {
        // front() and back() on an empty vector are undefined, hence the checks, although classify
        // makes this type only with two or more names. With three programs A, B and C, the first
        // step names all three while the channel advice names A and C.
        const std::string first = t.appNames.empty() ? std::string() : t.appNames.front();
        const std::string last = t.appNames.empty() ? std::string() : t.appNames.back();
        return {
            makeStep("Give each app its own MIDI bus",
                     fillIn("Right now {names} are both talking through {source} — so messages bounce back and "
                            "forth.\n\nAdd a virtual port in Quorvane (MIDI settings) and use it for one "
                            "direction, {source} for the other. To see which program is connected to which port, "
                            "run \"aconnect -l\" in a terminal, or look at each app's MIDI settings.",
                            {{"names", joined(t.appNames, " and ")}, {"source", source}}),
                     "cable.connector"),
            makeStep("Or separate them by MIDI channel",
                     fillIn("You can also keep one bus but use different channels. Set {first} to send on channel 1 "
                            "and {last} to send on channel 2.\n\nMake sure each app only listens to the other's "
                            "channel.",
                            {{"first", first}, {"last", last}}),
                     "number.circle"),
            makeStep("Don't use \"All MIDI Inputs\"",
                     "In both apps, change the MIDI input from \"All\" to the specific port you need. \"All\" picks "
                     "up everything — including the other app's output, which is what creates the loop.",
                     "slider.horizontal.3"),
        };
    }
    std::vector<Step> operator()(const LoopDiagnostic::HardwareLocalControl& t) const {
        // An empty manufacturer is left out together with its space, so the name does not start
        // with a blank.
        const std::string synth = t.manufacturer.empty() ? t.deviceName : t.manufacturer + " " + t.deviceName;
        std::vector<Step> steps;
        // With a program running, its own echo instructions come first and only the closing
        // paragraph goes through fillIn. Otherwise a general text takes their place. The check of
        // the synth itself follows in both cases.
        if (!daws.empty()) {
            const std::string& daw = daws.front().name;
            steps.push_back(
                makeStep("Turn off MIDI echo in " + daw,
                         LoopDiagnostic::thruInstructions(daws.front().fixKey) +
                             fillIn("\n\nThis stops {daw} from sending notes back to your {synth}, breaking the loop.",
                                    {{"daw", daw}, {"synth", synth}}),
                         "speaker.slash"));
        } else {
            steps.push_back(makeStep(
                "Turn off MIDI Thru in your DAW",
                fillIn("Your DAW is echoing MIDI notes back to your {synth}, creating a loop.\n\nLook for \"MIDI "
                       "Thru\", \"Echo\", or \"Input Monitoring\" in your DAW's MIDI settings and turn it off.",
                       {{"synth", synth}}),
                "speaker.slash"));
        }
        steps.push_back(makeStep(
            "Check MIDI Thru on your " + synth,
            fillIn("Some synths echo received MIDI back out (called MIDI Thru or Soft Thru). Check your {synth}'s "
                   "settings and turn off MIDI Thru if it's on.\n\nThis is different from Local Control — it's about "
                   "the synth forwarding messages it receives.",
                   {{"synth", synth}}),
            "pianokeys"));
        return steps;
    }
    std::vector<Step> operator()(const LoopDiagnostic::VirtualApp& t) const {
        // A named list keeps its values alive until the function returns, so one set can fill
        // several texts. A text may ignore some of the values: the first title uses appName alone.
        const std::initializer_list<std::pair<const char*, std::string>> values{
            {"appName", t.appName}, {"dest", dest}, {"source", source}};
        return {
            makeStep(fillIn("Check {appName}'s MIDI routing", values),
                     fillIn("{appName} is sending MIDI out through {dest} and hearing it back through {source} — "
                            "creating a circle.\n\nOpen {appName}'s MIDI or routing settings and make sure the output "
                            "isn't connected to the same place as the input.",
                            values),
                     "app.badge.checkmark"),
            makeStep("Disconnect one side",
                     fillIn("The quickest fix: in {appName}, either disable the MIDI output to {dest} or stop "
                            "listening to {source}.\n\nYou only need one direction at a time.",
                            values),
                     "xmark.circle"),
        };
    }
    // classify picks this type when both ends carry the same name, so one endpointName stands for
    // source and destination alike.
    std::vector<Step> operator()(const LoopDiagnostic::SelfLoop& t) const {
        const std::initializer_list<std::pair<const char*, std::string>> values{{"endpointName", t.endpointName}};
        return {
            makeStep(fillIn("Stop {endpointName} from hearing itself", values),
                     fillIn("Right now {endpointName} is set up as both an input (receiving MIDI) and an output "
                            "(sending MIDI). Everything it sends comes right back in — like a microphone pointed at a "
                            "speaker.\n\nPick one: use it for input OR output, not both at the same time.",
                            values),
                     "arrow.uturn.left.circle"),
            makeStep("Change your MIDI input to your controller",
                     fillIn("In your DAW's MIDI preferences, change the input from \"All\" to just your keyboard or "
                            "controller.\n\nWhen it's set to \"All\", the DAW hears everything — including "
                            "{endpointName}'s own output. That's what creates the loop.",
                            values),
                     "slider.horizontal.3"),
        };
    }
    // No culprit was identified here, so the texts are fixed and name neither endpoint nor
    // program; they go from isolating the loop by hand to the usual settings.
    std::vector<Step> operator()(const LoopDiagnostic::Unknown&) const {
        return {
            makeStep("Unplug everything and add back one at a time",
                     "The detective approach: disconnect all your MIDI cables and USB connections. Then plug them "
                     "back one by one, sending a note after each.\n\nWhen the loop comes back — that's your culprit!",
                     "cable.connector"),
            makeStep("Turn off MIDI echo in your DAW",
                     "Most DAWs echo MIDI notes back out as you play them (called \"MIDI Thru\"). This is usually "
                     "fine, but if the notes come back in again, you get a loop.\n\nLook for \"MIDI Thru\", \"Echo\", "
                     "or \"Input Monitoring\" in your DAW's MIDI settings and turn it off.",
                     "speaker.slash"),
            makeStep("Check Local Control on your keyboard/synth",
                     "If you have a hardware synth, this is the #1 cause of loops. Find \"Local Control\" in your "
                     "synth's settings and set it to OFF.\n\nWhy? With Local ON, pressing a key plays the note twice "
                     "— once directly and once through your DAW. The DAW sends it back, and round and round it goes.",
                     "pianokeys"),
        };
    }
};

// Gives one sentence per loop type. The types that carry names of their own use those, and the
// endpoint names are needed only where a bus or an unidentified pair has to be named. The
// references must stay valid during the visit.
struct Explainer {
    const std::string& source;
    const std::string& dest;
    std::string operator()(const LoopDiagnostic::IacDAW& t) const {
        return "MIDI notes are bouncing between " + t.dawName + " and " + source + " in an endless circle";
    }
    std::string operator()(const LoopDiagnostic::IacMultiApp& t) const {
        return joined(t.appNames, " and ") + " are sending MIDI back and forth through " + source;
    }
    std::string operator()(const LoopDiagnostic::HardwareLocalControl& t) const {
        return "Your " + t.deviceName + " is playing notes twice — once from your fingers, once from your DAW";
    }
    std::string operator()(const LoopDiagnostic::VirtualApp& t) const {
        return t.appName + " is sending MIDI notes that come right back to it";
    }
    std::string operator()(const LoopDiagnostic::SelfLoop& t) const {
        return t.endpointName + " is hearing its own output — like a microphone pointed at a speaker";
    }
    std::string operator()(const LoopDiagnostic::Unknown&) const {
        return "MIDI messages are going in circles between " + source + " and " + dest;
    }
};

}  // namespace

// The order of the rows matters: detectRunningDAWs keeps it, and the first running row chooses the
// instructions. The bundle id is what gets compared with running and installed programs, and the
// third value is the key into the two instruction tables below. A key without an entry there, such
// as "dp" or "ardour", is allowed and gets the general text.
const std::vector<LoopDiagnostic::DAWInfo>& LoopDiagnostic::knownDAWs() {
    // The music programs of other platforms keep their rows (the analytics
    // properties name them); only those with a Linux build can be found here.
    // The common Linux ones follow, under their desktop ids.
    static const std::vector<DAWInfo> table{
        {"com.apple.logic10", "Logic Pro", "logic", {}, {}},
        {"com.ableton.live", "Ableton Live", "ableton", {}, {}},
        {"com.avid.ProTools", "Pro Tools", "protools", {}, {}},
        {"com.image-line.flstudio", "FL Studio", "flstudio", {}, {}},
        {"com.steinberg.cubase", "Cubase", "cubase", {}, {}},
        {"com.cockos.reaper", "Reaper", "reaper", {"cockos-reaper.desktop", "reaper.desktop"}, {"reaper"}},
        {"com.presonus.studioone", "Studio One", "studioone", {}, {}},
        {"com.bitwig.bitwigstudio",
         "Bitwig Studio",
         "bitwig",
         {"com.bitwig.BitwigStudio.desktop", "bitwig-studio.desktop"},
         {"bitwig-studio", "BitwigStudio"}},
        {"com.motu.DigitalPerformer", "Digital Performer", "dp", {}, {}},
        {"com.apple.garageband", "GarageBand", "garageband", {}, {}},
        {"com.apple.mainstage3", "MainStage", "mainstage", {}, {}},
        {"org.ardour.Ardour",
         "Ardour",
         "ardour",
         {"ardour.desktop", "ardour8.desktop", "ardour7.desktop", "ardour6.desktop"},
         {"ardour*"}},
        {"io.lmms.LMMS", "LMMS", "lmms", {"lmms.desktop", "io.lmms.LMMS.desktop"}, {"lmms"}},
        {"org.rncbc.qtractor",
         "Qtractor",
         "qtractor",
         {"org.rncbc.qtractor.desktop", "qtractor.desktop"},
         {"qtractor"}},
        {"com.rosegardenmusic.rosegarden",
         "Rosegarden",
         "rosegarden",
         {"com.rosegardenmusic.rosegarden.desktop", "rosegarden.desktop"},
         {"rosegarden"}},
        {"org.zrythm.Zrythm", "Zrythm", "zrythm", {"org.zrythm.Zrythm.desktop", "zrythm.desktop"}, {"zrythm"}},
        {"org.musesequencer.Muse",
         "MusE",
         "muse",
         {"muse.desktop", "org.musesequencer.Muse4.desktop"},
         {"muse", "muse4"}},
        {"com.renoise.Renoise", "Renoise", "renoise", {"renoise.desktop"}, {"renoise*"}},
        {"org.hydrogenmusic.Hydrogen", "Hydrogen", "hydrogen", {"org.hydrogenmusic.Hydrogen.desktop"}, {"hydrogen"}},
        {"studio.kx.carla", "Carla", "carla", {"studio.kx.carla.desktop", "carla.desktop"}, {"carla"}},
    };
    // The static table is built on the first call and lives until the program ends, so callers may
    // keep the reference.
    return table;
}

// The sentence is made on each call from the stored type and endpoint names, so it follows later
// changes to the Diagnosis.
std::string LoopDiagnostic::Diagnosis::explanation() const {
    return std::visit(Explainer{sourceEndpoint.name, destEndpoint.name}, loopType);
}

LoopDiagnostic::Diagnosis LoopDiagnostic::diagnose(const LoopPath& loop, const MIDIManager& manager,
                                                   const RunningApplications& apps) {
    // Both endpoint lists are read once here, so every later step judges the same state of the
    // system.
    return diagnose(loop, Endpoints{manager.sources(), manager.destinations()}, apps);
}

LoopDiagnostic::Diagnosis LoopDiagnostic::diagnose(const LoopPath& loop, const Endpoints& endpoints,
                                                   const RunningApplications& apps) {
    std::string source = "Unknown";
    std::string dest = "Unknown";
    // In a longer path only the first two endpoints count: A, B, C is diagnosed as a loop from A
    // to B.
    if (loop.endpoints.size() >= 2) {
        source = loop.endpoints[0];
        dest = loop.endpoints[1];
    } else if (loop.endpoints.size() == 1) {
        // A path with a single endpoint has the same name at both ends, which classify then
        // reports as SelfLoop.
        source = dest = loop.endpoints[0];
    }
    Diagnosis d;
    d.sourceEndpoint = describeEndpoint(source, true, endpoints, apps);
    d.destEndpoint = describeEndpoint(dest, false, endpoints, apps);
    d.runningDAWs = detectRunningDAWs(apps);
    // Needs both descriptions and the running programs, so it comes after them. The same program
    // list goes on to fixSteps, which keeps the names in the cause and in the steps consistent.
    d.loopType = classify(d.sourceEndpoint, d.destEndpoint, d.runningDAWs, endpoints);
    d.steps = fixSteps(d.loopType, source, dest, d.runningDAWs, endpoints);
    return d;
}

// Recognises the shared buses through which programs reach each other: a name containing "IAC" or
// "Midi Through" in either case, or a model that is exactly "Midi Through". The model test catches
// a bus whose display name says neither.
bool LoopDiagnostic::isInterApplicationBus(const std::string& name, const std::string& model) {
    return namesIAC(name) || model == "Midi Through" || text::containsCaseInsensitive(name, "Midi Through");
}

LoopDiagnostic::EndpointDiagnostic LoopDiagnostic::describeEndpoint(const std::string& name, bool isSource,
                                                                    const Endpoints& endpoints,
                                                                    const RunningApplications& apps) {
    // An endpoint that is no longer listed keeps its name, while manufacturer, model and owner
    // stay empty; the bus test then rests on the name alone.
    EndpointDiagnostic e;
    e.name = name;
    // Generic because sources and destinations have different info types, so one conditional
    // expression could not yield both pointers.
    auto take = [&e](const auto* info) {
        if (!info) return;
        e.manufacturer = info->manufacturer;
        e.model = info->model;
        e.ownerBundleID = info->driverOwner;
    };
    if (isSource)
        take(firstNamed(endpoints.sources, name));
    else
        take(firstNamed(endpoints.destinations, name));
    // Must follow the lookup, because the test also reads the model filled in there.
    e.isIAC = isInterApplicationBus(name, e.model);
    // A bus is skipped because it belongs to no single program, and classify tests for a bus
    // before it looks at an owner name.
    if (!e.ownerBundleID.empty() && !e.isIAC) {
        for (const auto& app : apps.runningApplications()) {
            // The owner is a program's identifier, or on Linux its process
            // ("pid:<n>": the ALSA client's or the registering process).
            if ((app.bundleIdentifier && *app.bundleIdentifier == e.ownerBundleID) ||
                (app.pid > 0 && e.ownerBundleID == "pid:" + std::to_string(app.pid))) {
                e.ownerAppName = app.localizedName;
                break;
            }
        }
    }
    // Any stated owner makes the endpoint virtual, even when no running program matched it and
    // ownerAppName stays unset.
    e.isVirtual = !e.ownerBundleID.empty() || e.isIAC;
    return e;
}

// Walks the table rather than the running programs, so the result has table order and holds a
// program once even if several of its processes run. Programs without a bundle identifier are
// ignored.
std::vector<LoopDiagnostic::DAWInfo> LoopDiagnostic::detectRunningDAWs(const RunningApplications& apps) {
    const auto running = apps.runningApplications();
    std::vector<DAWInfo> out;
    for (const auto& row : knownDAWs()) {
        const bool runs = std::any_of(running.begin(), running.end(), [&](const RunningApplication& a) {
            return a.bundleIdentifier && *a.bundleIdentifier == row.bundleID;
        });
        if (runs) out.push_back(row);
    }
    return out;
}

std::vector<std::string> LoopDiagnostic::installedDAWNames(const RunningApplications& apps) {
    std::vector<std::string> ids;
    for (const auto& row : knownDAWs()) ids.push_back(row.bundleID);
    // All ids are asked about in one call. The loop below then goes through the table again, so
    // the names come out in table order whatever order the answer has.
    const auto installed = apps.installedAmong(ids);
    std::vector<std::string> out;
    for (const auto& row : knownDAWs())
        if (std::find(installed.begin(), installed.end(), row.bundleID) != installed.end()) out.push_back(row.name);
    return out;
}

std::vector<std::string> LoopDiagnostic::runningDAWNames(const RunningApplications& apps) {
    std::vector<std::string> out;
    for (const auto& row : detectRunningDAWs(apps)) out.push_back(row.name);
    return out;
}

LoopDiagnostic::LoopType LoopDiagnostic::classify(const EndpointDiagnostic& source, const EndpointDiagnostic& dest,
                                                  const std::vector<DAWInfo>& runningDAWs, const Endpoints& endpoints) {
    // The tests run from the most specific to the least, and the first that fits decides. Equal
    // names come first, so a bus looping onto itself is a SelfLoop rather than a bus between
    // programs.
    if (source.name == dest.name) return SelfLoop{source.name};
    // One end being a bus is enough, even if the other belongs to a known program. The number of
    // running programs then selects the type: none gives "your DAW", one gives its name, two or
    // more give IacMultiApp with all their names.
    if (source.isIAC || dest.isIAC) {
        if (runningDAWs.empty()) return IacDAW{"your DAW"};
        if (runningDAWs.size() == 1) return IacDAW{runningDAWs.front().name};
        IacMultiApp multi;
        for (const auto& daw : runningDAWs) multi.appNames.push_back(daw.name);
        return multi;
    }
    // When both ends have an owning program, the source's is the one named.
    if (source.ownerAppName) return VirtualApp{*source.ownerAppName};
    if (dest.ownerAppName) return VirtualApp{*dest.ownerAppName};
    if (source.manufacturer.empty() && dest.manufacturer.empty()) return Unknown{};
    // The source is preferred as the device, and the destination is used only when the source
    // states no manufacturer. At least one of them does, because of the check above.
    const EndpointDiagnostic& device = source.manufacturer.empty() ? dest : source;
    // The device must appear under the same name as source and destination, since only one that
    // both sends and receives can close the loop. A keyboard listed solely as a source therefore
    // ends as Unknown.
    if (anyNamed(endpoints.sources, device.name) && anyNamed(endpoints.destinations, device.name))
        return HardwareLocalControl{device.name, device.manufacturer};
    return Unknown{};
}

std::vector<LoopDiagnostic::FixStep> LoopDiagnostic::fixSteps(const LoopType& type, const std::string& source,
                                                              const std::string& dest,
                                                              const std::vector<DAWInfo>& runningDAWs,
                                                              const Endpoints& endpoints) {
    // Source and dest are needed beside the type because several loop types do not store the
    // endpoint names their texts mention.
    return std::visit(StepBuilder{endpoints, runningDAWs, source, dest}, type);
}

// These texts are returned without passing through fillIn, so a placeholder written in one would
// reach the user with its braces. Keys must be spelled as in knownDAWs, or the entry is never
// found.
std::string LoopDiagnostic::thruInstructions(const std::optional<std::string>& fixKey) {
    static const std::map<std::string, std::string> table{
        {"logic",
         "In Logic Pro, MIDI Thru is per-track:\n\n1. Look at the track header — find the Record Enable button (R)\n2. "
         "Turn it OFF on any track you're not actively recording\n\nWhen Record Enable is off, that track won't echo "
         "MIDI back out."},
        {"ableton",
         "In Ableton Live:\n\n1. Go to Settings → Link, Tempo & MIDI\n2. Find the IAC port in the Output section\n3. "
         "Turn OFF the \"Track\" toggle under Output\n\nAlso: on your MIDI track, check the \"MIDI To\" dropdown — "
         "make sure it's not sending to the same port it's receiving from."},
        {"protools",
         "In Pro Tools:\n\n1. Go to the Options menu at the top\n2. Uncheck \"MIDI Thru\"\n\nThat's it — this is a "
         "global toggle."},
        {"cubase",
         "In Cubase:\n\n1. Go to Edit → Preferences → MIDI\n2. Uncheck \"MIDI Thru Active\"\n\nThis stops Cubase from "
         "echoing notes back out on all tracks."},
        {"reaper",
         "In Reaper:\n\n1. Click the monitor icon (speaker) on the track to turn off input monitoring\n2. Or: go to "
         "Project Settings → Advanced and make sure \"Allow feedback in routing\" is unchecked (it's off by default)"},
        {"flstudio",
         "In FL Studio:\n\n1. Open Options → MIDI Settings (or press F10)\n2. Find the Recording section\n3. Turn off "
         "\"Monitor external input\"\n\nAlso: check the channel strip — disable the green speaker (monitor) icon."},
        {"studioone",
         "In Studio One:\n\n1. Go to Preferences → Advanced\n2. Uncheck \"Audio Track Monitoring Follows Record\"\n3. "
         "Uncheck \"Instrument Track Monitoring Follows Record\"\n\nThis prevents automatic echo when you arm a track "
         "for recording."},
        {"bitwig",
         "In Bitwig:\n\n1. On the track, turn off the monitor button\n2. Or: check your track's MIDI output routing — "
         "make sure it's not going to the same port as the input\n\nNote: Bitwig blocks direct feedback in The Grid, "
         "but track routing can still loop."},
        {"garageband",
         "In GarageBand:\n\n1. Click the track's input monitoring button (it looks like a speaker icon) to turn it "
         "off\n2. You can also click the red button below the track name to disable MIDI input entirely"},
        {"mainstage",
         "In MainStage:\n\n1. Open the Channel Strip Inspector\n2. Check the MIDI Input and Output tabs\n3. Make sure "
         "the output isn't routed back to the same port as the input\n\nAlso: in the Attributes tab, enable \"Feedback "
         "Protection\" if available."},
    };
    return byFixKey(table,
                    "Look in your DAW's MIDI preferences for any of these:\n\n• \"MIDI Thru\" — turn it off\n• "
                    "\"Echo\" or \"Input Monitoring\" — disable it\n• Record Enable (R) — turn it off on tracks you're "
                    "not recording\n\nAny of these can cause your DAW to send notes back out.",
                    fixKey);
}

std::string LoopDiagnostic::inputInstructions(const std::optional<std::string>& fixKey, const std::string& port) {
    static const std::map<std::string, std::string> table{
        {"logic",
         "In Logic Pro:\n\n1. Go to Settings (Cmd+,) → MIDI → Inputs\n2. Uncheck \"{port}\" in the input list\n\nOr "
         "per-track: click the track header, open the Track Inspector, and change MIDI Input from \"All\" to your "
         "specific controller."},
        {"ableton",
         "In Ableton Live:\n\n1. Go to Settings → Link, Tempo & MIDI\n2. Find \"{port}\" in the MIDI Ports table\n3. "
         "Turn OFF the \"Track\" toggle under Input\n\nThis stops Live from receiving notes through {port}."},
        {"protools",
         "In Pro Tools:\n\n1. Go to Setup → MIDI → Input Devices\n2. Uncheck \"{port}\"\n\nThis removes it from Pro "
         "Tools' MIDI input entirely."},
        {"cubase",
         "In Cubase:\n\n1. Go to Studio → Studio Setup → MIDI Port Setup\n2. Find \"{port}\" in the list\n3. Uncheck "
         "it in the \"In 'All MIDI Inputs'\" column\n\nThis excludes it from the \"All MIDI\" shortcut while keeping "
         "it available if needed."},
        {"reaper",
         "In Reaper:\n\n1. Go to Options → Preferences → Audio → MIDI Devices\n2. Right-click \"{port}\"\n3. Uncheck "
         "\"Enable input\""},
        {"flstudio",
         "In FL Studio:\n\n1. Press F10 to open MIDI Settings\n2. Find \"{port}\" in the input device list\n3. Disable "
         "it or set its port number to \"---\""},
        {"studioone",
         "In Studio One:\n\n1. Go to Preferences → External Devices\n2. Find the device using \"{port}\"\n3. Remove it "
         "or change its MIDI input to a different port"},
        {"bitwig",
         "In Bitwig:\n\n1. Go to Settings → Controllers\n2. Find any controller using \"{port}\"\n3. Remove it or "
         "change its input port\n\nAlso check: don't route a MIDI track's output to the same port as its input."},
        {"garageband",
         "In GarageBand:\n\nGarageBand listens to all MIDI inputs by default and there's no way to filter them in the "
         "app.\n\nInstead, open Audio MIDI Setup (in /Applications/Utilities), find IAC Driver, and either disable it "
         "or remove the bus."},
        {"mainstage",
         "In MainStage:\n\n1. Switch to Edit mode at the Concert level\n2. Go to Concert Settings → MIDI tab\n3. Turn "
         "OFF \"Send unassigned MIDI to all Channel Strips\"\n4. Turn OFF \"Send unused Program Changes to Channel "
         "Strips\"\n\nThis stops unmatched MIDI from bouncing through the system."},
    };
    // The port is filled in after the text is chosen, so keyed and general texts may both use
    // {port}, more than once or not at all. The result is final: the step builder does not fill it
    // again, which keeps braces in a port name intact.
    return fillIn(byFixKey(table,
                           "In your DAW's MIDI preferences:\n\n1. Find the MIDI input settings\n2. Change from \"All\" "
                           "to your specific controller\n3. Make sure \"{port}\" is not selected as an input\n\nThis "
                           "stops the DAW from hearing its own output.",
                           fixKey),
                  {{"port", port}});
}

}  // namespace qv
