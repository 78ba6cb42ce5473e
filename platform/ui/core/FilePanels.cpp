/*
 * Path helpers for the panels: choosing a start folder, taking a document's folder and completing
 * a file name. Only the start folder choice looks at the file system; the others work on the text
 * alone.
 */
#include "platform/ui/core/FilePanels.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace qv::ui {

namespace {

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    if (suffix.size() > text.size()) return false;
    // Compares from the last character backwards; the size check above keeps this within `text`.
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool isDirectory(const std::string& path) {
    // With an error code the test gives false for an unreadable path instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

std::string panelStartDirectory(const std::string& asked, const std::string& lastUsed, const std::string& documents,
                                const std::string& home) {
    for (const std::string* candidate : {&asked, &lastUsed, &documents, &home})
        if (isDirectory(*candidate)) return *candidate;
    // Returned even when it is no directory, so the caller may get a missing folder.
    return home;
}

std::string folderOf(const std::string& path) {
    if (path.empty()) return {};
    return std::filesystem::path(path).parent_path().string();
}

std::vector<std::string> midiFileExtensions() {
    return {"mid", "midi", "smf", "kar"};
}

std::string withAllowedExtension(const std::string& path, const std::vector<std::string>& allowedExtensions) {
    if (allowedExtensions.empty() || path.empty()) return path;
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const auto& ext : allowedExtensions) {
        // "x.qvpatch" has the extension; a file named ".qvpatch" alone does not.
        if (name.size() > ext.size() + 1 && endsWithNoCase(name, "." + ext)) return path;
    }
    // Appended, not substituted: "song.txt" with "mid" becomes "song.txt.mid".
    return path + "." + allowedExtensions.front();
}

}  // namespace qv::ui
