/*
 * Switches a program's start at login on and off through a desktop entry in the autostart folder
 * of the user's configuration. The file is the only record of that state: registering writes it,
 * unregistering removes it, and the enabled check reads it afresh, so changes made by other
 * programs count too. The text is built completely before the disk is touched.
 */
#include "platform/apps/LoginItem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths/Paths.h"

namespace qv::apps {

namespace {

// Hidden=true in the [Desktop Entry] group switches an autostart entry off.
bool saysHidden(const std::string& text) {
    bool inEntry = false;
    std::size_t start = 0;
    // The last line needs no newline: its end is set to the text size, and the next start then
    // lies one past it and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any other group header switches this off again, so a Hidden key in another group has
            // no effect.
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                auto trim = [](std::string s) {
                    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
                    std::size_t i = 0;
                    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
                    return s.substr(i);
                };
                // Spaces around the equals sign are allowed, but the value must be exactly "true";
                // "True" or "1" does not hide the entry.
                if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") return true;
            }
        }
        start = end + 1;
    }
    return false;
}

bool hasControlCharacters(const std::string& s) {
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and pass for
    // control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

// Members are initialised in the order of their declaration, so directory_ must be declared before
// path_, which is built from it.
LoginItem::LoginItem(std::string configHome, std::string name, std::string displayName, std::string executablePath)
    : directory_(std::move(configHome) + "/autostart"),
      path_(directory_ + "/" + name + ".desktop"),
      displayName_(std::move(displayName)),
      executablePath_(std::move(executablePath)) {}

Result<LoginItem> LoginItem::forCurrentUser(std::string name, std::string displayName, std::string executablePath) {
    auto home = paths::configHome();
    if (!home) return Error{"no config folder for the login item"};
    return LoginItem(*home, std::move(name), std::move(displayName), std::move(executablePath));
}

bool LoginItem::isEnabled() const {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the entry counts as switched
    // off.
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto bytes = paths::readFile(path_, 64 * 1024);
    if (!bytes) return false;
    return !saysHidden(std::string(bytes->begin(), bytes->end()));
}

// Escapes in two layers, and the order matters. For /opt/a b$ the space asks for quotes and the
// dollar gets a backslash, giving "/opt/a b\$"; the second pass doubles that backslash to "/opt/a
// b\\$". A backslash in the argument ends up as four.
Result<std::string> LoginItem::execArgument(const std::string& argument) {
    if (argument.empty()) return std::string("\"\"");
    if (hasControlCharacters(argument)) return Error{"an argument with control characters cannot be written"};
    // Characters that make the rules ask for quoting.
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    bool quote = argument.find_first_of(reserved) != std::string_view::npos;
    for (char c : argument) {
        if (c == '%') {
            out += "%%";  // a field code otherwise
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out = '"' + out + '"';
    // The string escape comes on top of the quoting: every backslash is doubled.
    std::string escaped;
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

Result<std::string> LoginItem::entryText() const {
    auto exec = execArgument(executablePath_);
    if (!exec) return exec.error();
    std::string name = displayName_;
    // A line break in the name would otherwise end the Name line and start a key of its own.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + *exec + "\nTerminal=false\nNoDisplay=true\n";
}

Status LoginItem::registerItem() const {
    // An executable path that cannot be written fails here, leaving an existing entry as it was.
    auto text = entryText();
    if (!text) return text.error();
    if (auto s = paths::createDirectories(directory_, 0700); !s) return s;
    return paths::writeFileAtomically(path_, *text, 0644);
}

Status LoginItem::unregisterItem() const {
    // An entry that is already gone counts as success, so unregistering twice is fine.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return Status::failure("cannot remove " + path_ + ": " + std::strerror(errno));
    return {};
}

}  // namespace qv::apps
