// FilePanels: open and save panels behind an interface, so that models can be
// tested with a scripted answer. The panel is modal over the active window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::ui {

struct OpenPanelOptions {
    std::string title;
    std::string directory;                       // where the panel starts; empty for the last place (below)
    std::vector<std::string> allowedExtensions;  // without the dot; empty allows every file
    // Listed first in the panel's file types (as `filterName`), all files
    // after them: shown first, chosen from freely.
    std::vector<std::string> offeredExtensions;
    std::string filterName;  // "Quorvane Patch"; names the extension filter
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool operator==(const OpenPanelOptions&) const = default;
};

struct SavePanelOptions {
    std::string title;
    std::string directory;                       // as for the open panel
    std::string nameFieldValue;                  // the proposed file name
    std::vector<std::string> allowedExtensions;  // the first is added to a name without an allowed one
    std::string filterName;
    bool canCreateDirectories = true;
    bool operator==(const SavePanelOptions&) const = default;
};

class FilePanels {
public:
    virtual ~FilePanels() = default;
    // The chosen paths; empty when the user cancelled.
    virtual std::vector<std::string> runOpen(const OpenPanelOptions& options) = 0;
    // The chosen path, its extension made allowed; absent when cancelled.
    virtual std::optional<std::string> runSave(const SavePanelOptions& options) = 0;
};

// The MIDI file type: Standard MIDI Files under the extensions they are
// saved with, "mid" first (the one a save adds).
inline constexpr const char* kMIDIFileFilterName = "MIDI File";
std::vector<std::string> midiFileExtensions();

// Where a panel starts: `asked` (the folder of the current document, say),
// else the folder the last panel chose from, else the user's documents
// folder, else home; a folder that is gone is passed over. Never the
// working directory, which for a program started from a menu means nothing.
std::string panelStartDirectory(const std::string& asked, const std::string& lastUsed, const std::string& documents,
                                const std::string& home);

// The folder of a document path: what a panel about that document starts in.
std::string folderOf(const std::string& path);

// `path` with the first allowed extension appended unless it already ends in
// one of them (compared without regard to case). No extensions: unchanged.
std::string withAllowedExtension(const std::string& path, const std::vector<std::string>& allowedExtensions);

}  // namespace qv::ui
