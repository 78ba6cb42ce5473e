/*
 * Works out where a named port's socket lives and checks who is at its other end. socketPathFor
 * validates the name, then has both directory levels created or verified from the outside in, and
 * last checks the path length. checkPeer compares the kernel's record of the peer with
 * expectedPeerUid, which a process-wide pair of atomics can override.
 */
#include "platform/ports/PortSecurity.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::ports {
namespace {

// While this is false gExpected is ignored and the effective uid counts.
std::atomic<bool> gOverride{false};
std::atomic<uid_t> gExpected{0};

Error err(int code, std::string message) {
    return Error{std::move(message), code};
}

}  // namespace

Status ensurePrivateDirectory(const std::string& path) {
    // A directory that exists already is fine here; the checks below judge it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return err(status::transportError, "cannot create " + path + ": " + std::strerror(errno));
    struct stat st {};
    // lstat() does not follow links, so a symbolic link planted under this name fails the
    // directory test.
    if (::lstat(path.c_str(), &st) != 0)
        return err(status::transportError, "cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return err(status::refused, path + " is not a directory");
    if (st.st_uid != ::geteuid()) return err(status::refused, path + " belongs to another user");
    // Any group or other bit refuses: 0755 & 077 leaves 055, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) return err(status::refused, path + " is open to other users");
    return {};
}

Status validatePortName(const std::string& name) {
    if (name.empty()) return err(status::badName, "port name is empty");
    if (name.front() == '.') return err(status::badName, "port name starts with '.'");
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return err(status::badName, "port name contains '/' or NUL");
    return {};
}

Result<std::string> privateRuntimeDirectory(const std::string& name) {
    std::string base;
    // An unset, empty or relative value falls through to /tmp, where the uid in the name keeps
    // users apart.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        base = std::string(xdg) + "/quorvane";
    } else {
        base = "/tmp/quorvane-" + std::to_string(::geteuid());
    }
    // The outer level comes first, as mkdir() makes one level only.
    if (auto s = ensurePrivateDirectory(base); !s) return s.error();
    const std::string dir = base + "/" + name;
    if (auto s = ensurePrivateDirectory(dir); !s) return s.error();
    return dir;
}

Result<std::string> portDirectory() {
    return privateRuntimeDirectory("ports");
}

Result<std::string> socketPathFor(const std::string& name) {
    if (auto s = validatePortName(name); !s) return s.error();
    auto dir = portDirectory();
    if (!dir) return dir.error();
    std::string path = *dir + "/" + name;
    // With >= there is room for the closing NUL.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return err(status::badName, "port path too long: " + path);
    return path;
}

uid_t expectedPeerUid() {
    return gOverride ? gExpected.load() : ::geteuid();
}

void setExpectedPeerUidForTesting(std::optional<uid_t> uid) {
    // The uid is stored before the flag, so a thread that sees the override on does not read the
    // initial 0.
    if (uid) gExpected = *uid;
    gOverride = uid.has_value();
}

Status checkPeer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return err(status::refused, std::string("cannot read peer credentials: ") + std::strerror(errno));
    if (cred.uid != expectedPeerUid())
        return err(status::refused, "peer runs as uid " + std::to_string(cred.uid) + ", not ours");
    return {};
}

std::int64_t peerPid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
    return cred.pid;
}

}  // namespace qv::ports
