// LoopDiagnostic: explains a detected feedback loop in plain words — what its
// two endpoints are, which known workstations run, which of six kinds of
// loop it is — and lists two or three steps to break it. The inter-application
// bus is a port of ALSA's "Midi Through" client (or one named IAC), and the
// steps name Linux's means (a virtual port of Quorvane, `aconnect -l`, the
// DAW's MIDI settings). No state: every call
// reads the MIDI manager's endpoint lists and the running applications anew.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Quorvane/midi/MIDIEndpointInfo.h"
#include "platform/base/UUID.h"

namespace qv {

class MIDIManager;
class RunningApplications;
struct LoopPath;

struct LoopDiagnostic {
    struct IacDAW {
        std::string dawName;
        bool operator==(const IacDAW&) const = default;
    };
    struct IacMultiApp {
        std::vector<std::string> appNames;  // two or more, in table order
        bool operator==(const IacMultiApp&) const = default;
    };
    struct HardwareLocalControl {
        std::string deviceName;
        std::string manufacturer;
        bool operator==(const HardwareLocalControl&) const = default;
    };
    struct VirtualApp {
        std::string appName;
        bool operator==(const VirtualApp&) const = default;
    };
    struct SelfLoop {
        std::string endpointName;
        bool operator==(const SelfLoop&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    using LoopType = std::variant<IacDAW, IacMultiApp, HardwareLocalControl, VirtualApp, SelfLoop, Unknown>;

    struct EndpointDiagnostic {
        std::string name;
        bool isIAC = false;
        bool isVirtual = false;
        std::string ownerBundleID;
        std::optional<std::string> ownerAppName;
        std::string manufacturer;
        std::string model;
        bool operator==(const EndpointDiagnostic&) const = default;
    };

    struct DAWInfo {
        std::string bundleID;
        std::string name;
        std::string fixKey;
        // How Linux finds it, where a Linux build exists: its desktop-entry
        // ids and its executables' names ("name*": any name starting so).
        std::vector<std::string> desktopIDs;
        std::vector<std::string> executables;
        bool operator==(const DAWInfo&) const = default;
    };

    struct FixStep {
        UUID id = UUID::random();
        std::string title;
        std::string detail;
        std::string icon;  // a symbol name
    };

    struct Diagnosis {
        LoopType loopType;
        EndpointDiagnostic sourceEndpoint;
        EndpointDiagnostic destEndpoint;
        std::vector<DAWInfo> runningDAWs;  // table order
        std::vector<FixStep> steps;        // two or three

        // One sentence that says what goes round.
        std::string explanation() const;
    };

    // The endpoint lists a diagnosis reads.
    struct Endpoints {
        const std::vector<MIDISourceInfo>& sources;
        const std::vector<MIDIDestinationInfo>& destinations;
    };

    static const std::vector<DAWInfo>& knownDAWs();

    static Diagnosis diagnose(const LoopPath& loop, const MIDIManager& manager, const RunningApplications& apps);
    static Diagnosis diagnose(const LoopPath& loop, const Endpoints& endpoints, const RunningApplications& apps);

    static std::vector<std::string> installedDAWNames(const RunningApplications& apps);
    static std::vector<std::string> runningDAWNames(const RunningApplications& apps);

    // ALSA's "Midi Through" client's ports, or a name holding "IAC".
    static bool isInterApplicationBus(const std::string& name, const std::string& model);
    static EndpointDiagnostic describeEndpoint(const std::string& name, bool isSource, const Endpoints& endpoints,
                                               const RunningApplications& apps);
    static std::vector<DAWInfo> detectRunningDAWs(const RunningApplications& apps);
    static LoopType classify(const EndpointDiagnostic& source, const EndpointDiagnostic& dest,
                             const std::vector<DAWInfo>& runningDAWs, const Endpoints& endpoints);
    // The steps of a loop type; source and dest are the loop's two names.
    static std::vector<FixStep> fixSteps(const LoopType& type, const std::string& source, const std::string& dest,
                                         const std::vector<DAWInfo>& runningDAWs, const Endpoints& endpoints);
    static std::string thruInstructions(const std::optional<std::string>& fixKey);
    static std::string inputInstructions(const std::optional<std::string>& fixKey, const std::string& port);
};

}  // namespace qv
