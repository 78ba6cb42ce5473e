/*
 * Passes the documents of a later launch to the application already running, over a named port.
 * The argument functions first make the paths absolute in the launching process, because the
 * running one may have another working directory. forwardToRunningInstance then sends one message
 * per file and waits for each reply, while serveInstancePort turns the messages into handler
 * calls. Both ends apply isForwardablePath, so the sender can report a path that the receiver
 * would drop without a word.
 */
#include "Quorvane/app/InstancePort.h"

#include <algorithm>
#include <filesystem>

#include "platform/ports/LocalPort.h"
#include "platform/ports/RemotePort.h"

namespace qv::app {

Result<std::unique_ptr<ports::LocalPort>> serveInstancePort(const std::string& name, InstanceHandlers handlers,
                                                            std::shared_ptr<runtime::RunLoop> loop) {
    // The handlers are moved into the callback because it outlives this call. Each is tested
    // before use, since calling an empty std::function throws.
    auto port = ports::LocalPort::create(
        name,
        [handlers = std::move(handlers)](
            std::int32_t id, std::span<const std::uint8_t> data) -> std::optional<std::vector<std::uint8_t>> {
            if (id == kOpenFileMessage) {
                // The sender made them absolute; anything else is not ours.
                if (data.size() <= kMaxForwardedPathBytes)
                    if (std::string path(data.begin(), data.end()); isForwardablePath(path) && handlers.openFile)
                        handlers.openFile(path);
            } else if (id == kReopenMessage && handlers.reopen) {
                handlers.reopen();
            }
            // Unknown messages and dropped paths get the same answer, so a reply means "received",
            // not "opened".
            return std::vector<std::uint8_t>{1};  // the sender waits for this
        });
    if (!port) return port.error();
    if (auto scheduled = (*port)->schedule(std::move(loop)); !scheduled) return scheduled.error();
    return std::move(*port);
}

bool isForwardablePath(const std::string& path) {
    // The empty test comes first because front() on an empty string is undefined. The limit is
    // inclusive: 4096 bytes pass, 4097 do not.
    return !path.empty() && path.size() <= kMaxForwardedPathBytes && path.front() == '/' &&
           path.find('\0') == std::string::npos;
}

std::string unforwardableMessage(const std::string& path) {
    // The path itself may be far too long to read: its start names it.
    constexpr std::size_t kShown = 80;
    const std::string shown = path.size() > kShown ? path.substr(0, kShown) + "\u2026" : path;
    // Length is tested first, so a relative path that is also too long is reported for its length.
    if (path.size() > kMaxForwardedPathBytes)
        return "Quorvane cannot open " + shown + ": its path is " + std::to_string(path.size()) +
               " bytes long, longer than the " + std::to_string(kMaxForwardedPathBytes) + " bytes a path may have.";
    return "Quorvane cannot open " + shown + ": it is not an absolute path.";
}

Result<std::vector<std::string>> forwardToRunningInstance(const std::string& name,
                                                          const std::vector<std::string>& files) {
    auto remote = ports::RemotePort::connect(name);
    if (!remote) return remote.error();
    const auto send = [&](std::int32_t id, const std::string& payload) -> Status {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                  payload.size());
        auto reply = (*remote)->send(id, bytes, 2.0, 5.0);
        if (!reply) return reply.error();
        return {};
    };
    std::vector<std::string> refused;
    // Only an empty list asks for a reopen; a list whose files are all refused sends nothing.
    if (files.empty()) {
        if (auto sent = send(kReopenMessage, {}); !sent) return sent.error();
        return refused;
    }
    for (const auto& file : files) {
        if (!isForwardablePath(file)) {
            refused.push_back(file);
            continue;
        }
        // The first failed send ends the call with its error; files sent before it stay sent.
        if (auto sent = send(kOpenFileMessage, file); !sent) return sent.error();
    }
    return refused;
}

namespace {

std::string absoluteDocumentPath(const std::string& argument, const std::string& cwd) {
    std::filesystem::path p(argument);
    // Works on the text alone, so the file need not exist: "/x/../y/b" becomes "/y/b".
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    return p.lexically_normal().string();
}

}  // namespace

std::vector<std::string> documentArguments(const std::vector<std::string>& arguments, const std::string& cwd) {
    std::vector<std::string> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        // An option's value is not recognised as such: "--document song.txt" yields song.txt here,
        // and launchDocuments takes it out again.
        if (a.empty() || a.front() == '-') continue;
        files.push_back(absoluteDocumentPath(a, cwd));
    }
    return files;
}

std::vector<std::string> launchDocuments(const std::vector<std::string>& arguments, const std::string& cwd) {
    auto files = documentArguments(arguments, cwd);
    const auto flag = std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--document");
    // A flag with no usable value after it, as in "--document --show-welcome", removes nothing.
    if (flag == arguments.end() || flag + 1 == arguments.end() || (flag + 1)->empty() || (flag + 1)->front() == '-')
        return files;
    const auto given = std::find(files.begin(), files.end(), absoluteDocumentPath(*(flag + 1), cwd));
    // Only one entry goes, so a file that is also named a second time is still opened once from
    // this list.
    if (given != files.end()) files.erase(given);
    return files;
}

}  // namespace qv::app
