#include "Quorvane/app/InstancePort.h"

#include <algorithm>
#include <filesystem>

#include "platform/ports/LocalPort.h"
#include "platform/ports/RemotePort.h"

namespace qv::app {

Result<std::unique_ptr<ports::LocalPort>> serveInstancePort(const std::string& name, InstanceHandlers handlers,
                                                            std::shared_ptr<runtime::RunLoop> loop) {
    auto port = ports::LocalPort::create(
        name,
        [handlers = std::move(handlers)](
            std::int32_t id, std::span<const std::uint8_t> data) -> std::optional<std::vector<std::uint8_t>> {
            if (id == kOpenFileMessage && !data.empty() && data.size() <= kMaxForwardedPathBytes) {
                std::string path(data.begin(), data.end());
                // Only absolute paths without NUL bytes: the sender made them absolute.
                if (path.front() == '/' && path.find('\0') == std::string::npos && handlers.openFile)
                    handlers.openFile(path);
            } else if (id == kReopenMessage && handlers.reopen) {
                handlers.reopen();
            }
            return std::vector<std::uint8_t>{1};  // the sender waits for this
        });
    if (!port) return port.error();
    if (auto scheduled = (*port)->schedule(std::move(loop)); !scheduled) return scheduled.error();
    return std::move(*port);
}

Status forwardToRunningInstance(const std::string& name, const std::vector<std::string>& files) {
    auto remote = ports::RemotePort::connect(name);
    if (!remote) return remote.error();
    const auto send = [&](std::int32_t id, const std::string& payload) -> Status {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                  payload.size());
        auto reply = (*remote)->send(id, bytes, 2.0, 5.0);
        if (!reply) return reply.error();
        return {};
    };
    if (files.empty()) return send(kReopenMessage, {});
    for (const auto& file : files) {
        if (auto sent = send(kOpenFileMessage, file); !sent) return sent;
    }
    return {};
}

namespace {

std::string absoluteDocumentPath(const std::string& argument, const std::string& cwd) {
    std::filesystem::path p(argument);
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    return p.lexically_normal().string();
}

}  // namespace

std::vector<std::string> documentArguments(const std::vector<std::string>& arguments, const std::string& cwd) {
    std::vector<std::string> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        if (a.empty() || a.front() == '-') continue;
        files.push_back(absoluteDocumentPath(a, cwd));
    }
    return files;
}

std::vector<std::string> launchDocuments(const std::vector<std::string>& arguments, const std::string& cwd) {
    auto files = documentArguments(arguments, cwd);
    const auto flag = std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--document");
    if (flag == arguments.end() || flag + 1 == arguments.end() || (flag + 1)->empty() || (flag + 1)->front() == '-')
        return files;
    const auto given = std::find(files.begin(), files.end(), absoluteDocumentPath(*(flag + 1), cwd));
    if (given != files.end()) files.erase(given);
    return files;
}

}  // namespace qv::app
