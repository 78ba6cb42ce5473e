/*
 * Checks how a loop's endpoint names, the MIDI server's ports and the running programs turn into a
 * loop type, an explanation and steps. A fixture puts ports on a built-in server, has a MIDI
 * manager read them, and hands the diagnosis a scripted application list; endpoints have to be
 * added before a diagnosis, because that step also sets up and rescans the manager. The texts by
 * key and the workstation table are checked without the fixture. The last tests replace the
 * scripted list with the Linux one, reading a fake /proc and desktop-entry folder in a temporary
 * directory.
 */
#include "Quorvane/systemmap/LoopDiagnostic.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/systemmap/RunningApplications.h"
#include "Quorvane/systemmap/SystemMapTypes.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

// Answers from two lists that a test fills in, neither sorting nor filtering them, so the order
// and choice seen in a result come from LoopDiagnostic. installedAmong is not overridden: the base
// version runs and calls isInstalled once for each identifier.
class ScriptedApplications final : public RunningApplications {
public:
    std::vector<RunningApplication> running;
    std::vector<std::string> installed;
    std::vector<RunningApplication> runningApplications() const override { return running; }
    bool isInstalled(const std::string& id) const override {
        return std::find(installed.begin(), installed.end(), id) != installed.end();
    }
};

// One port as a case writes it, for either side. The defaults let {"Keys"} stand for a port that
// reports neither maker nor owner; such fields reach the server unset, not as empty strings.
struct Endpoint {
    Endpoint(const char* n, std::optional<std::string> maker = {}, std::optional<std::string> owner = {})
        : name(n), manufacturer(std::move(maker)), driverOwner(std::move(owner)) {}
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> driverOwner;
};

// A MIDI manager over the built-in server whose endpoints a case lists.
class LoopDiagnosticTest : public ::testing::Test {
protected:
    // The ports go to the server first and the manager scans afterwards, so its lists hold them
    // when a diagnosis reads them. Tests without ports still call this with empty lists, to get
    // the manager set up.
    void addEndpoints(const std::vector<Endpoint>& sources, const std::vector<Endpoint>& destinations) {
        auto add = [this](midi::EndpointKind kind, const Endpoint& e) {
            midi::MidiServer::DeviceEndpoint info;
            info.name = e.name;
            info.manufacturer = e.manufacturer;
            info.driverOwner = e.driverOwner;
            // A failed ASSERT leaves only the lambda, so the failure is recorded while the
            // remaining ports are still added.
            ASSERT_TRUE(server->addDeviceEndpoint(kind, info).ok());
        };
        for (const auto& s : sources) add(midi::EndpointKind::source, s);
        for (const auto& d : destinations) add(midi::EndpointKind::destination, d);
        manager->setUp();
        manager->rescan();
    }
    // A loop carries only names; which port is meant is looked up by name in the manager's lists.
    // A name on neither list is valid input and gives an endpoint without maker or owner.
    LoopDiagnostic::Diagnosis diagnose(std::vector<std::string> endpoints) {
        LoopPath loop;
        loop.endpoints = std::move(endpoints);
        return LoopDiagnostic::diagnose(loop, *manager, apps);
    }
    // Leaves the pid at its default. That is enough where a port's owner is given as an
    // application identifier; the Linux tests below cover owners given as "pid:200".
    static RunningApplication app(std::optional<std::string> id, std::optional<std::string> name) {
        return {std::move(id), std::move(name)};
    }
    static std::vector<std::string> titles(const LoopDiagnostic::Diagnosis& d) {
        std::vector<std::string> out;
        for (const auto& s : d.steps) out.push_back(s.title);
        return out;
    }

    // The order of these members matters: they are initialised from top to bottom, and manager's
    // initialiser uses both server and diag. Destruction runs the other way, so the loop and the
    // log outlast the server and manager members.
    runtime::VirtualTimeLoop time;
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::shared_ptr<MIDIManager> manager = MIDIManager::create(server, &diag);
    ScriptedApplications apps;
};

// Identifiers of real table rows, needed because a workstation is recognised by its identifier. In
// the table Logic stands before Reaper, which the cases below use to tell table order from launch
// order.
const RunningApplication kLogic{"com.apple.logic10", "Logic Pro"};
const RunningApplication kReaper{"com.cockos.reaper", "Reaper"};
const RunningApplication kPerformer{"com.motu.DigitalPerformer", "Digital Performer"};

// The classification over endpoints and running applications; the first rule
// that holds wins.
TEST_F(LoopDiagnosticTest, ClassifiesByTheFirstRuleThatHolds) {
    using LD = LoopDiagnostic;
    // Input and expected type of one classification; what labels a failure through SCOPED_TRACE.
    struct Case {
        const char* what;
        std::vector<Endpoint> sources, destinations;
        std::vector<RunningApplication> running;
        std::vector<std::string> loop;
        LD::LoopType expected;
    };
    // Several cases set two rules against each other. "IAC Bus 1" on both ends with Logic running
    // is still a SelfLoop, so equal names beat the bus. A bus port whose owner org.example.a is
    // running still gives IacDAW, so the bus beats the owner. With an owner on both ends the
    // source's is named, although the destination's was launched first.
    const std::vector<Case> cases{
        {"equal names, even IAC", {}, {}, {kLogic}, {"IAC Bus 1", "IAC Bus 1"}, LD::SelfLoop{"IAC Bus 1"}},
        {"one name", {}, {}, {}, {"Thru"}, LD::SelfLoop{"Thru"}},
        {"no name", {}, {}, {}, {}, LD::SelfLoop{"Unknown"}},
        {"IAC, no workstation", {}, {}, {}, {"iac bus 2", "Synth"}, LD::IacDAW{"your DAW"}},
        {"IAC on the destination side",
         {},
         {},
         {kPerformer},
         {"Synth", "Iac Driver Bus"},
         LD::IacDAW{"Digital Performer"}},
        {"IAC with two, launched Reaper first",
         {},
         {},
         {kReaper, kLogic},
         {"IAC Bus 1", "Out"},
         LD::IacMultiApp{{"Logic Pro", "Reaper"}}},
        {"IAC with two, launched Logic first",
         {},
         {},
         {kLogic, kReaper},
         {"IAC Bus 1", "Out"},
         LD::IacMultiApp{{"Logic Pro", "Reaper"}}},
        {"application without identifier is skipped",
         {},
         {},
         {app(std::nullopt, "Logic Pro")},
         {"IAC", "Out"},
         LD::IacDAW{"your DAW"}},
        {"source owner first",
         {{"App Out", std::nullopt, "org.example.a"}},
         {{"App In", std::nullopt, "org.example.b"}},
         {app("org.example.b", "Bee"), app("org.example.a", "Ay")},
         {"App Out", "App In"},
         LD::VirtualApp{"Ay"}},
        {"destination owner",
         {{"Plain"}},
         {{"App In", std::nullopt, "org.example.b"}},
         {app("org.example.b", "Bee")},
         {"Plain", "App In"},
         LD::VirtualApp{"Bee"}},
        {"owner without a shown name",
         {{"App Out", std::nullopt, "org.example.a"}},
         {},
         {app("org.example.a", std::nullopt)},
         {"App Out", "Other"},
         LD::Unknown{}},
        {"IAC never has an owner",
         {{"IAC Bus 1", std::nullopt, "org.example.a"}},
         {},
         {app("org.example.a", "Ay")},
         {"IAC Bus 1", "Other"},
         LD::IacDAW{"your DAW"}},
        {"no manufacturer anywhere", {{"A"}}, {{"B"}}, {}, {"A", "B"}, LD::Unknown{}},
        {"device among sources only", {{"Synth 1", "Acme"}}, {{"Out"}}, {}, {"Synth 1", "Out"}, LD::Unknown{}},
        {"device on both sides",
         {{"Synth 1", "Acme"}},
         {{"Synth 1"}},
         {},
         {"Synth 1", "Out"},
         LD::HardwareLocalControl{"Synth 1", "Acme"}},
        {"the destination is the device when the source has no maker",
         {{"In"}, {"Keys"}},
         {{"Keys", "Acme"}},
         {},
         {"In", "Keys"},
         LD::HardwareLocalControl{"Keys", "Acme"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server and manager for each case, so ports of earlier cases cannot be found by
        // name in later ones. The server comes first, since the manager is created over it.
        server = midi::MidiServer::create();
        manager = MIDIManager::create(server, &diag);
        addEndpoints(c.sources, c.destinations);
        apps.running = c.running;
        const auto d = diagnose(c.loop);
        EXPECT_EQ(d.loopType, c.expected);
        // Two or three steps must come out for whichever type the case produced, including Unknown
        // and a loop without names.
        EXPECT_GE(d.steps.size(), 2u);
        EXPECT_LE(d.steps.size(), 3u);
    }
}

// Two sources and one destination share the name "Keys". The source side must answer with the
// first one, Acme with its owner, and the destination side with its own port. Reading the wrong
// list would show up as "Acme" in destEndpoint, or as an owner the destination never had.
TEST_F(LoopDiagnosticTest, DescribesEndpointsFromTheFirstMatchOnTheirSide) {
    addEndpoints({{"Keys", "Acme", "org.example.keys"}, {"Keys", "Other"}}, {{"Keys", "Dest Maker"}});
    apps.running = {app("org.example.keys", "Keys App")};
    const auto d = diagnose({"Keys", "Keys"});
    EXPECT_EQ(d.sourceEndpoint.manufacturer, "Acme");
    EXPECT_EQ(d.sourceEndpoint.ownerBundleID, "org.example.keys");
    EXPECT_EQ(d.sourceEndpoint.ownerAppName, "Keys App");
    EXPECT_TRUE(d.sourceEndpoint.isVirtual);
    EXPECT_EQ(d.destEndpoint.manufacturer, "Dest Maker");
    EXPECT_EQ(d.destEndpoint.ownerBundleID, "");
    EXPECT_FALSE(d.destEndpoint.isVirtual);

    // "Nobody" is on neither list, so only its name is kept and the rest stays empty or false.
    // "IAC x" is missing from the lists too, yet both flags are set, because the bus is recognised
    // by its name.
    const auto missing = diagnose({"Nobody", "IAC x"});
    EXPECT_EQ(missing.sourceEndpoint, (LoopDiagnostic::EndpointDiagnostic{"Nobody", false, false, "", {}, "", ""}));
    EXPECT_TRUE(missing.destEndpoint.isIAC);
    EXPECT_TRUE(missing.destEndpoint.isVirtual);
}

// No workstation runs and no source names a maker, so there is nothing to fill a third step with:
// two steps remain, both with the general texts. The wording is pinned once in full; the other
// checks compare with what the instruction functions return.
TEST_F(LoopDiagnosticTest, IacWithoutWorkstationNamesYourDawAndGivesTheGeneralTexts) {
    addEndpoints({{"IAC Bus 1"}}, {{"IAC Bus 1"}});
    const auto d = diagnose({"IAC Bus 1", "Synth"});
    EXPECT_EQ(d.explanation(), "MIDI notes are bouncing between your DAW and IAC Bus 1 in an endless circle");
    ASSERT_EQ(d.steps.size(), 2u);
    EXPECT_EQ(d.steps[0].title, "Stop your DAW from listening to IAC Bus 1");
    EXPECT_EQ(d.steps[0].detail, LoopDiagnostic::inputInstructions(std::nullopt, "IAC Bus 1"));
    EXPECT_EQ(d.steps[0].detail,
              "In your DAW's MIDI preferences:\n\n1. Find the MIDI input settings\n2. Change from \"All\" to your "
              "specific controller\n3. Make sure \"IAC Bus 1\" is not selected as an input\n\nThis stops the DAW "
              "from hearing its own output.");
    EXPECT_EQ(d.steps[0].icon, "slider.horizontal.3");
    EXPECT_EQ(d.steps[1].title, "Turn off MIDI echo");
    EXPECT_EQ(d.steps[1].detail, LoopDiagnostic::thruInstructions(std::nullopt));
    EXPECT_EQ(d.steps[1].icon, "speaker.slash");
    EXPECT_TRUE(d.runningDAWs.empty());
}

// Of the four sources only Keys and Pads may be listed as controllers: "Bare" has no maker, and
// the bus is left out although it has one. The workstation's name appears in the titles even where
// its key brings no special instructions.
TEST_F(LoopDiagnosticTest, IacThirdStepNamesHardwareSourcesThatHaveAManufacturer) {
    addEndpoints({{"IAC Bus 1", "Apple"}, {"Keys", "Acme"}, {"Pads", "Acme"}, {"Bare"}}, {});
    apps.running = {kPerformer};
    const auto d = diagnose({"IAC Bus 1", "Out"});
    EXPECT_EQ(titles(d),
              (std::vector<std::string>{"Stop Digital Performer from listening to IAC Bus 1", "Turn off MIDI echo",
                                        "Tell Digital Performer to only listen to your controller"}));
    // "dp" has no texts of its own.
    EXPECT_EQ(d.steps[0].detail, LoopDiagnostic::inputInstructions(std::nullopt, "IAC Bus 1"));
    EXPECT_EQ(d.steps[1].detail, LoopDiagnostic::thruInstructions(std::nullopt));
    EXPECT_EQ(d.steps[2].detail,
              "We can see you have Keys, Pads connected.\n\nSet your MIDI input to one of these instead of \"All\" "
              "— that way Digital Performer only hears your playing, not its own output.");
    EXPECT_EQ(d.steps[2].icon, "pianokeys");
}

// Both names count as bus ports but differ, so this is not a SelfLoop. Reaper was started first
// and an application outside the table runs between the two; the texts must still say "Logic Pro
// and Reaper", in table order and without "Other".
TEST_F(LoopDiagnosticTest, IacWithTwoWorkstationsSplitsThemByBusOrChannel) {
    addEndpoints({}, {});
    apps.running = {kReaper, app("org.other", "Other"), kLogic};
    const auto d = diagnose({"IAC Bus 1", "IAC Bus 1 Out"});
    EXPECT_EQ(d.explanation(), "Logic Pro and Reaper are sending MIDI back and forth through IAC Bus 1");
    ASSERT_EQ(d.steps.size(), 3u);
    // Only the opening is compared, enough to show that both workstations and the bus were filled
    // in.
    EXPECT_TRUE(d.steps[0].detail.starts_with(
        "Right now Logic Pro and Reaper are both talking through IAC Bus 1 — so messages bounce"));
    EXPECT_EQ(d.steps[1].detail,
              "You can also keep one bus but use different channels. Set Logic Pro to send on channel 1 and Reaper "
              "to send on channel 2.\n\nMake sure each app only listens to the other's channel.");
    EXPECT_EQ(d.steps[2].title, "Don't use \"All MIDI Inputs\"");
    EXPECT_EQ(LoopDiagnostic::runningDAWNames(apps), (std::vector<std::string>{"Logic Pro", "Reaper"}));
}

// "Synth 1" stands on both sides and has a maker on one, which makes it a hardware loop. The
// explanation uses the bare device name, while the steps put the maker in front: "Acme Synth 1".
TEST_F(LoopDiagnosticTest, HardwareStepsNameTheSynthWithOrWithoutItsMaker) {
    addEndpoints({{"Synth 1", "Acme"}, {"Organ"}}, {{"Synth 1"}, {"Organ", "Hammer"}});
    auto d = diagnose({"Synth 1", "Out"});
    EXPECT_EQ(d.explanation(), "Your Synth 1 is playing notes twice — once from your fingers, once from your DAW");
    ASSERT_EQ(d.steps.size(), 2u);
    EXPECT_EQ(d.steps[0].title, "Turn off MIDI Thru in your DAW");
    EXPECT_TRUE(d.steps[0].detail.starts_with("Your DAW is echoing MIDI notes back to your Acme Synth 1, creating"));
    EXPECT_EQ(d.steps[1].title, "Check MIDI Thru on your Acme Synth 1");

    // With a workstation running, the first step takes its name into the title and begins with its
    // own Thru instructions, followed by a sentence about the device. Without one, the same step
    // speaks of "your DAW".
    apps.running = {kLogic};
    d = diagnose({"Synth 1", "Out"});
    EXPECT_EQ(d.steps[0].title, "Turn off MIDI echo in Logic Pro");
    EXPECT_EQ(d.steps[0].detail, LoopDiagnostic::thruInstructions("logic") +
                                     "\n\nThis stops Logic Pro from sending notes back to your Acme Synth 1, "
                                     "breaking the loop.");

    // A device with an empty maker; hardware needs a maker on one side, so
    // classify is asked directly.
    const LoopDiagnostic::Endpoints lists{manager->sources(), manager->destinations()};
    // The endpoints are built by hand: "Out" has no maker, "Organ" has "Hammer". The lists still
    // matter, because Organ has to be on both sides to count as a device, and here it is. The
    // result names the destination, as the source offers no maker.
    const auto step = std::get<LoopDiagnostic::HardwareLocalControl>(LoopDiagnostic::classify(
        {"Out", false, false, "", {}, "", ""}, {"Organ", false, false, "", {}, "Hammer", ""}, {}, lists));
    EXPECT_EQ(step, (LoopDiagnostic::HardwareLocalControl{"Organ", "Hammer"}));
}

// fixSteps is called directly with an empty maker. The name must then follow "your" with a single
// space, "your Synth 1", so the maker and its space are put in together or not at all.
TEST_F(LoopDiagnosticTest, HardwareWithoutMakerNamesTheDeviceAlone) {
    addEndpoints({}, {});
    const LoopDiagnostic::Endpoints lists{manager->sources(), manager->destinations()};
    const auto steps =
        LoopDiagnostic::fixSteps(LoopDiagnostic::HardwareLocalControl{"Synth 1", ""}, "Synth 1", "Out", {}, lists);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].title, "Check MIDI Thru on your Synth 1");
    EXPECT_NE(steps[0].detail.find("back to your Synth 1, creating"), std::string::npos);
}

// The owner org.example.a is matched with a running application of that identifier, whose shown
// name "Ay" then appears in the texts. "App In" is on no list, so one known owner is enough for
// VirtualApp.
TEST_F(LoopDiagnosticTest, VirtualAndSelfAndUnknownTexts) {
    addEndpoints({{"App Out", std::nullopt, "org.example.a"}}, {});
    apps.running = {app("org.example.a", "Ay")};
    auto d = diagnose({"App Out", "App In"});
    EXPECT_EQ(d.explanation(), "Ay is sending MIDI notes that come right back to it");
    EXPECT_EQ(titles(d), (std::vector<std::string>{"Check Ay's MIDI routing", "Disconnect one side"}));
    EXPECT_EQ(d.steps[1].detail,
              "The quickest fix: in Ay, either disable the MIDI output to App In or stop listening to App "
              "Out.\n\nYou only need one direction at a time.");

    // The port's name itself holds "{dest}". It must come out unchanged in the explanation and the
    // title, which guards against filling in a text twice and replacing part of a name.
    d = diagnose({"Loopy {dest}", "Loopy {dest}"});
    EXPECT_EQ(d.explanation(), "Loopy {dest} is hearing its own output — like a microphone pointed at a speaker");
    EXPECT_EQ(d.steps[0].title, "Stop Loopy {dest} from hearing itself");
    EXPECT_EQ(d.steps[1].icon, "slider.horizontal.3");

    // Neither name is on a list, so there is no bus, owner or maker to go by and Unknown is left.
    // Ay is still running but owns neither end.
    d = diagnose({"A", "B"});
    EXPECT_EQ(d.explanation(), "MIDI messages are going in circles between A and B");
    EXPECT_EQ(titles(d), (std::vector<std::string>{"Unplug everything and add back one at a time",
                                                   "Turn off MIDI echo in your DAW",
                                                   "Check Local Control on your keyboard/synth"}));
    // Every diagnosis gives fresh step identities.
    EXPECT_NE(diagnose({"A", "B"}).steps[0].id, d.steps[0].id);
}

// A key without instructions of its own gets the same text as no key. The general text is
// therefore the yardstick here: equal to it means the key was not recognised.
TEST(LoopDiagnosticTexts, InstructionsByFixKey) {
    const std::string general = LoopDiagnostic::thruInstructions(std::nullopt);
    // 54 is the length of the expected opening with its line break; the list that follows is not
    // pinned.
    EXPECT_EQ(general.substr(0, 54), "Look in your DAW's MIDI preferences for any of these:\n");
    EXPECT_EQ(LoopDiagnostic::thruInstructions("dp"), general);
    EXPECT_EQ(LoopDiagnostic::thruInstructions("Logic"), general);  // keys compare exactly
    EXPECT_EQ(LoopDiagnostic::thruInstructions("protools"),
              "In Pro Tools:\n\n1. Go to the Options menu at the top\n2. Uncheck \"MIDI Thru\"\n\nThat's it — this is "
              "a global toggle.");
    EXPECT_EQ(LoopDiagnostic::inputInstructions("reaper", "Bus"),
              "In Reaper:\n\n1. Go to Options → Preferences → Audio → MIDI Devices\n2. Right-click \"Bus\"\n3. "
              "Uncheck \"Enable input\"");
    EXPECT_EQ(LoopDiagnostic::inputInstructions("ableton", "Bus"),
              "In Ableton Live:\n\n1. Go to Settings → Link, Tempo & MIDI\n2. Find \"Bus\" in the MIDI Ports "
              "table\n3. Turn OFF the \"Track\" toggle under Input\n\nThis stops Live from receiving notes through "
              "Bus.");
    // GarageBand's instructions do not mention the port, so two different ports give the same
    // text.
    EXPECT_EQ(LoopDiagnostic::inputInstructions("garageband", "X"),
              LoopDiagnostic::inputInstructions("garageband", "Y"));
    EXPECT_EQ(LoopDiagnostic::inputInstructions("dp", "P"), LoopDiagnostic::inputInstructions(std::nullopt, "P"));
    // Every key of the first eleven rows but "dp" has texts of its own; the
    // Linux programs after them get the general texts.
    for (const auto& row : LoopDiagnostic::knownDAWs()) {
        // The rows lie next to each other in one vector, so the pointer difference is the row's
        // index. Rows 0 to 10 are checked one by one, rows 11 to 19 must give the general text. A
        // row inserted before Ardour shifts this border and has to be matched here.
        if (&row - LoopDiagnostic::knownDAWs().data() >= 11) {
            EXPECT_EQ(LoopDiagnostic::thruInstructions(row.fixKey), general);
            continue;
        }
        SCOPED_TRACE(row.fixKey);
        // Compares two truth values: for "dp" both are true, for the other ten rows both must be
        // false. A new row with its own key but no text fails here.
        EXPECT_EQ(LoopDiagnostic::thruInstructions(row.fixKey) == general, row.fixKey == "dp");
    }
}

TEST(LoopDiagnosticTexts, WorkstationTableAndNameLists) {
    const auto& table = LoopDiagnostic::knownDAWs();
    // Size and positions are pinned because the order is visible to users: it decides how
    // workstations are listed in the texts and name lists.
    ASSERT_EQ(table.size(), 20u);
    // The two empty lists are part of the comparison. A row without executables is not recognised
    // from a process, and one without desktop ids is not reported as installed on Linux.
    EXPECT_EQ(table.front(), (LoopDiagnostic::DAWInfo{"com.apple.logic10", "Logic Pro", "logic", {}, {}}));
    EXPECT_EQ(table[8], (LoopDiagnostic::DAWInfo{"com.motu.DigitalPerformer", "Digital Performer", "dp", {}, {}}));
    EXPECT_EQ(table[10], (LoopDiagnostic::DAWInfo{"com.apple.mainstage3", "MainStage", "mainstage", {}, {}}));
    // Linux finds those with a Linux build by desktop id and executable.
    EXPECT_EQ(table[5].executables, std::vector<std::string>{"reaper"});
    EXPECT_EQ(table[11].name, "Ardour");

    ScriptedApplications apps;
    // MainStage is given first, but the result follows the table and puts Reaper before it.
    // "org.unknown" has no row and so cannot appear.
    apps.installed = {"com.apple.mainstage3", "com.cockos.reaper", "org.unknown"};
    EXPECT_EQ(LoopDiagnostic::installedDAWNames(apps), (std::vector<std::string>{"Reaper", "MainStage"}));
}

// A fake /proc and desktop-entry folder for the Linux desktop.
class LinuxDesktopTest : public LoopDiagnosticTest {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        // Each test gets its own folder, removed again in TearDown.
        char pattern[] = "/tmp/qv-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // Builds the two things that are read from a process folder. The exe link may point to a file
    // that does not exist, because only the link's text is read. Each argument ends in a zero
    // byte, as in the kernel's cmdline.
    void process(int pid, const std::string& exe, const std::vector<std::string>& argv) {
        const auto dir = root / "proc" / std::to_string(pid);
        std::filesystem::create_directories(dir);
        if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
        std::ofstream cmdline(dir / "cmdline", std::ios::binary);
        for (const auto& a : argv) cmdline << a << '\0';
    }
    // Parent folders are created as needed, so "kde/qtractor.desktop" lands in a sub-folder and
    // tests the joined id.
    void entry(const std::string& relative, const std::string& text) {
        const auto file = root / "applications" / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // A uid of -1 means the effective user, who also owns the process folders the test has just
    // created, so they pass the owner check.
    LinuxRunningApplications desktop() const {
        return LinuxRunningApplications({(root / "proc").string(), {(root / "applications").string()}, -1});
    }
    std::filesystem::path root;
};

TEST_F(LinuxDesktopTest, RunningProgramsComeFromProcAndInstalledOnesFromDesktopEntries) {
    // The names read here are python3.11, python3 and carla; the third word is not looked at. Only
    // carla fits a table row, which is how a script run by an interpreter is recognised.
    process(300, "/usr/bin/python3.11", {"python3", "/usr/bin/carla", "--gui"});
    process(42, "/opt/REAPER/reaper", {"/opt/REAPER/reaper"});
    // No entry starts "fancy-synth-bin"; the match comes from the command line's first word.
    process(200, "/usr/lib/fancy/fancy-synth-bin", {"fancy-synth"});
    process(7, "/usr/bin/bash", {"bash"});
    process(9, "", {});  // a kernel thread: no executable, no command line
    std::filesystem::create_directories(root / "proc" / "self");
    // The Exec line splits into env, LANG=C, fancy-synth and %U. env and the assignment are
    // skipped, which leaves fancy-synth as the program.
    entry("org.example.FancySynth.desktop",
          "[Desktop Entry]\nType=Application\nName=Fancy Synth\nExec=env LANG=C \"fancy-synth\" %U\n");
    // The entry says "REAPER", yet "Reaper" is expected below: for a program in the table, the
    // table's name and identifier win over the entry's.
    entry("cockos-reaper.desktop", "[Desktop Entry]\nType=Application\nName=REAPER\nExec=/opt/REAPER/reaper\n");
    entry("ardour8.desktop", "[Desktop Entry]\nType=Application\nName=Ardour\nExec=ardour8\nHidden=true\n");
    entry("kde/qtractor.desktop", "[Desktop Entry]\nType=Application\nName=Qtractor\nExec=qtractor\n");
    // Without a [Desktop Entry] group the Type line does not count, so the file yields no entry.
    entry("broken.desktop", "[Other Group]\nType=Application\n");

    const auto apps = desktop();
    // Processes were made as 300, 42, 200, 7 and must come back sorted by pid. bash matches
    // neither table nor entry and keeps only its name; process 9 has no names and "self" is no
    // number, so both are missing.
    EXPECT_EQ(apps.runningApplications(),
              (std::vector<RunningApplication>{{std::nullopt, "bash", 7},
                                               {"com.cockos.reaper", "Reaper", 42},
                                               {"org.example.FancySynth", "Fancy Synth", 200},
                                               {"studio.kx.carla", "Carla", 300}}));
    EXPECT_EQ(LoopDiagnostic::runningDAWNames(apps), (std::vector<std::string>{"Reaper", "Carla"}));
    // A hidden entry is a removed one; a sub-folder joins the id with '-'.
    EXPECT_EQ(LoopDiagnostic::installedDAWNames(apps), std::vector<std::string>{"Reaper"});
    EXPECT_TRUE(apps.isInstalled("org.example.FancySynth"));
    EXPECT_TRUE(apps.isInstalled("kde-qtractor"));
    EXPECT_FALSE(apps.isInstalled("broken"));
    // All at once, from one read of the entries: the same answers, in the asked order.
    EXPECT_EQ(apps.installedAmong({"kde-qtractor", "broken", "com.cockos.reaper", "org.example.FancySynth"}),
              (std::vector<std::string>{"kde-qtractor", "com.cockos.reaper", "org.example.FancySynth"}));
}

TEST_F(LinuxDesktopTest, ALoopThroughMidiThroughGetsLinuxStepsAndAPortFindsItsOwningProcess) {
    // The owner "pid:200" refers to the process made below, not to an application identifier. Keys
    // has a maker so that the third step has a controller to name.
    addEndpoints({{"Midi Through Port-0"}, {"Fancy Out", std::nullopt, "pid:200"}, {"Keys", "Acme"}},
                 {{"Midi Through Port-0"}});
    process(200, "/usr/bin/fancy-synth", {"fancy-synth"});
    process(51, "/usr/lib/ardour8/ardour-8.4.0", {"ardour8"});
    entry("org.example.FancySynth.desktop", "[Desktop Entry]\nType=Application\nName=Fancy Synth\nExec=fancy-synth\n");
    const auto apps = desktop();
    LoopPath loop;
    // "Synth In" is on no list; one bus port among the two ends is enough. No model is set on the
    // ports, so the name has to identify the bus.
    loop.endpoints = {"Midi Through Port-0", "Synth In"};
    auto d = LoopDiagnostic::diagnose(loop, *manager, apps);
    EXPECT_TRUE(d.sourceEndpoint.isIAC);
    EXPECT_EQ(d.loopType, LoopDiagnostic::LoopType{LoopDiagnostic::IacDAW{"Ardour"}});
    EXPECT_EQ(titles(d),
              (std::vector<std::string>{"Stop Ardour from listening to Midi Through Port-0", "Turn off MIDI echo",
                                        "Tell Ardour to only listen to your controller"}));
    EXPECT_NE(d.steps[0].detail.find("Make sure \"Midi Through Port-0\" is not selected as an input"),
              std::string::npos);
    EXPECT_NE(d.steps[2].detail.find("We can see you have Keys connected."), std::string::npos);

    // Two programs on the bus: a port of their own, found with aconnect, no other platform's tools.
    process(60, "/opt/REAPER/reaper", {"reaper"});
    // apps was built before process 60 existed and still reports it, since each call reads /proc
    // again.
    d = LoopDiagnostic::diagnose(loop, *manager, apps);
    // Ardour has the lower pid, 51 against 60, but Reaper comes first: the names follow the table,
    // not the process order.
    EXPECT_EQ(d.loopType, (LoopDiagnostic::LoopType{LoopDiagnostic::IacMultiApp{{"Reaper", "Ardour"}}}));
    EXPECT_EQ(d.steps[0].title, "Give each app its own MIDI bus");
    EXPECT_NE(d.steps[0].detail.find("Add a virtual port in Quorvane"), std::string::npos);
    EXPECT_NE(d.steps[0].detail.find("aconnect -l"), std::string::npos);
    // The steps must not send a Linux user to macOS tools or folders.
    for (const auto& step : d.steps) {
        EXPECT_EQ(step.detail.find("Audio MIDI Setup"), std::string::npos);
        EXPECT_EQ(step.detail.find("/Applications"), std::string::npos);
    }

    // A virtual port owned by a running process names its program.
    loop.endpoints = {"Fancy Out", "Else"};
    d = LoopDiagnostic::diagnose(loop, *manager, apps);
    // The name goes from the port's owner, process 200, through its executable fancy-synth, to the
    // desktop entry that starts this program.
    EXPECT_EQ(d.sourceEndpoint.ownerAppName, "Fancy Synth");
    EXPECT_EQ(d.loopType, LoopDiagnostic::LoopType{LoopDiagnostic::VirtualApp{"Fancy Synth"}});
}

}  // namespace
}  // namespace qv
