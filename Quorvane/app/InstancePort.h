// InstancePort: one running application per user. The first launch serves
// the per-user port "com.velmorra.quorvane.app"; a later launch hands its
// document arguments (each opened as a handed-over file) or, without any, a
// reopen request to it and exits. Messages: 1 = open the file whose absolute
// path is the payload, 2 = reopen (no payload).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace qv::runtime {
class RunLoop;
}
namespace qv::ports {
class LocalPort;
}

namespace qv::app {

inline constexpr const char* kInstancePortName = "com.velmorra.quorvane.app";
inline constexpr std::int32_t kOpenFileMessage = 1;
inline constexpr std::int32_t kReopenMessage = 2;
// A path longer than this is not a file anyone can open.
inline constexpr std::size_t kMaxForwardedPathBytes = 4096;

struct InstanceHandlers {
    std::function<void(const std::string& path)> openFile;
    std::function<void()> reopen;
};

// Serves the port on `loop`; fails when another live process serves it.
Result<std::unique_ptr<ports::LocalPort>> serveInstancePort(const std::string& name, InstanceHandlers handlers,
                                                            std::shared_ptr<runtime::RunLoop> loop);

// Whether the running instance takes `path` as a handed-over file: absolute,
// without NUL bytes, at most kMaxForwardedPathBytes long.
bool isForwardablePath(const std::string& path);

// Hands the files (absolute paths) or, when there are none, a reopen to the
// running instance; the result is the files it could not take (not
// forwardable), which were not sent. Fails when none answers.
Result<std::vector<std::string>> forwardToRunningInstance(const std::string& name,
                                                          const std::vector<std::string>& files);
// What a later launch says about a file it could not hand over.
std::string unforwardableMessage(const std::string& path);

// The arguments that name documents (not options), made absolute against `cwd`.
std::vector<std::string> documentArguments(const std::vector<std::string>& arguments, const std::string& cwd);
// What a first launch opens as handed-over files: the document arguments
// but the file after the first "--document", which the root model opens
// itself at set-up, whatever its name.
std::vector<std::string> launchDocuments(const std::vector<std::string>& arguments, const std::string& cwd);

}  // namespace qv::app
