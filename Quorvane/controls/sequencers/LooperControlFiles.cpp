// The looper control's file actions: the loop saved as a MIDI file through
// the save panel, and a MIDI file loaded through the open panel (or, in a
// UI-test run, from its fixed file). A failed write or read is shown, never
// passed over: the user must not believe a loop was saved.

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/LooperProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/sequencers/LooperControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/paths/Paths.h"
#include "platform/paths/UniqueFd.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/QtFilePanels.h"
#include "platform/ui/core/Alerts.h"
#include "platform/ui/core/FilePanels.h"

namespace qv {

namespace {

std::optional<LooperControlServices>& installedServices() {
    static std::optional<LooperControlServices> services;
    return services;
}

ui::FilePanels& filePanels() {
    if (auto& s = installedServices(); s && s->filePanels) return *s->filePanels;
    static ui::QtFilePanels panels;
    return panels;
}

ui::Alerts& alerts() {
    if (auto& s = installedServices(); s && s->alerts) return *s->alerts;
    static ui::QtAlerts qtAlerts;
    return qtAlerts;
}

std::vector<std::string> launchArguments() {
    if (auto& s = installedServices(); s && s->launchArguments) return s->launchArguments();
    std::vector<std::string> arguments;
    if (QCoreApplication::instance())
        for (const auto& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
    return arguments;
}

std::string testImportPath() {
    if (auto& s = installedServices()) return s->testImportPath;
    return kLooperTestImportPath;
}

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What went wrong, in the system's words when it gave an error number.
std::string reasonOf(const Error& error) {
    return error.code > 0 ? std::string(std::strerror(error.code)) : error.message;
}

void showFailure(const std::string& message, const std::string& path, const Error& error) {
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.message = message;
    alert.informativeText = "\u201C" + fileName(path) + "\u201D: " + reasonOf(error) + ".";
    alert.buttons = {"OK"};
    alerts().run(alert);
}

// The whole of a regular file that is not a symbolic link: the fixed file
// lives in a folder everyone may write to, so a link there must not take the
// read elsewhere.
Result<std::vector<std::uint8_t>> readRegularFileNoFollow(const std::string& path) {
    paths::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return Error{std::strerror(errno), errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error{std::strerror(errno), errno};
    if (!S_ISREG(st.st_mode)) return Result<std::vector<std::uint8_t>>::failure("not a regular file");
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::strerror(errno), errno};
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > paths::kDefaultMaxFileSize)
            return Result<std::vector<std::uint8_t>>::failure("file too large");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

}  // namespace

void setLooperControlServices(std::optional<LooperControlServices> services) {
    installedServices() = std::move(services);
}

std::optional<std::string> looperTestImportPath(const std::vector<std::string>& arguments, const std::string& path) {
    if (std::find(arguments.begin(), arguments.end(), "--uitesting") == arguments.end()) return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

void LooperControl::exportMIDIFile() {
    const ProcessorLoopBuffer loop = processor_->loop();
    // Raw events alone make no loop worth a file.
    if (loop.lengthInTicks == 0 || loop.events.empty()) return;
    const auto bytes = ProcessorLooperMIDIFile::write(loop.events, loop.rawEvents, loop.lengthInTicks);
    ui::SavePanelOptions options;
    options.nameFieldValue = "Looper.mid";
    options.allowedExtensions = ui::midiFileExtensions();
    options.filterName = ui::kMIDIFileFilterName;
    const auto path = filePanels().runSave(options);
    if (!path || path->empty()) return;
    // Beside the target and renamed over it: a failed write leaves an
    // existing file as it was.
    if (const Status written = paths::writeFileAtomically(*path, bytes, 0644); !written)
        showFailure("The loop could not be exported.", *path, written.error());
}

void LooperControl::importMIDIFile() {
    const auto post = [this](std::vector<std::uint8_t> bytes) {
        if (auto engine = engine_.lock())
            postEngineCommand(EngineCommand(EngineCommand::LooperImportMIDIFile{nodeID_, std::move(bytes)}), engine);
    };
    if (const auto fixed = looperTestImportPath(launchArguments(), testImportPath())) {
        // One that cannot be read falls back to the panel.
        if (auto bytes = readRegularFileNoFollow(*fixed)) {
            post(std::move(bytes).value());
            return;
        }
    }
    ui::OpenPanelOptions options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = false;
    options.allowedExtensions = ui::midiFileExtensions();
    options.filterName = ui::kMIDIFileFilterName;
    const auto chosen = filePanels().runOpen(options);
    if (chosen.empty() || chosen.front().empty()) return;
    // Whether the bytes are a usable MIDI file is the looper's to decide.
    auto bytes = paths::readFile(chosen.front());
    if (!bytes) {
        showFailure("The MIDI file could not be imported.", chosen.front(), bytes.error());
        return;
    }
    post(std::move(bytes).value());
}

}  // namespace qv
