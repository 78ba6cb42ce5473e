/*
 * Resolves the per-user folders from the environment, falling back to the home directory, and
 * carries out file operations that must hold up against crashes, races and odd directory entries.
 * The folder functions return nullopt when no base is known, and the derived ones pass that on.
 * The file operations report failures through Status or Result. writeFileAtomically() and
 * removeStaleTemporaries() belong together: the second recognises leftovers of the first by the
 * exact shape of their names.
 */
#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace qv::paths {
namespace {

std::string errnoText(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// XDG requires the variables to hold absolute paths; anything else is ignored.
std::optional<std::string> xdgOr(const char* variable, const char* fallbackBelowHome) {
    if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
    // The home directory is looked up only when the variable is unusable, so a valid variable
    // works even for a user without a known home.
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return *home + "/" + fallbackBelowHome;
}

// Works on the text alone: "a/b" gives "a", "/a" gives "/" and "a" gives ".". With a trailing
// slash, "a/b/" gives "a/b", which createDirectories() tolerates because its later mkdir then
// reports EEXIST.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// removeStaleTemporaries() matches this length and alphabet, so change them together. The
// generator is per thread and needs no lock.
std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(10, 'x');
    // The subtraction leaves out the terminating NUL, so the index runs from 0 to 35.
    for (auto& c : s) c = kChars[rng() % (sizeof(kChars) - 1)];
    return s;
}

}  // namespace

std::optional<std::string> homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::string(h);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // Backs the strings that pw points to, hence the copy into a std::string before returning. An
    // entry that does not fit makes getpwuid_r fail, and the result is nullopt.
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> configHome() {
    return xdgOr("XDG_CONFIG_HOME", ".config");
}
std::optional<std::string> dataHome() {
    return xdgOr("XDG_DATA_HOME", ".local/share");
}
std::optional<std::string> stateHome() {
    return xdgOr("XDG_STATE_HOME", ".local/state");
}
std::optional<std::string> cacheHome() {
    return xdgOr("XDG_CACHE_HOME", ".cache");
}

std::optional<std::string> applicationSupportDirectory() {
    auto base = dataHome();
    if (!base) return std::nullopt;
    return *base + "/Quorvane";
}

std::optional<std::string> logsDirectory() {
    auto base = stateHome();
    if (!base) return std::nullopt;
    return *base + "/Quorvane/logs";
}

std::optional<std::string> configDirectory() {
    auto base = configHome();
    if (!base) return std::nullopt;
    return *base + "/quorvane";
}

std::string userLogFile(const std::string& name) {
    const auto folder = logsDirectory();
    if (!folder || !createDirectories(*folder)) return {};
    return *folder + "/" + name;
}

Status createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return Status::failure("empty directory path");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Status::success();
        return Status::failure("not a directory: " + path);
    }
    // Recurses upwards to the first existing folder, then creates on the way back. For "a/b/c"
    // with only "a" present, the calls reach "a", then make "a/b" and finally "a/b/c". The checks
    // for "/" and "." end the climb.
    const std::string parent = parentOf(path);
    if (parent != path && parent != "/" && parent != ".") {
        if (auto s = createDirectories(parent, mode); !s) return s;
    }
    // EEXIST is accepted because another process may have made the entry since the stat above; the
    // second stat then confirms that it is a directory.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return Status::failure(errnoText("cannot create", path, errno));
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Status::failure("not a directory: " + path);
    return Status::success();
}

Result<std::vector<std::uint8_t>> readFile(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a fifo must not hang; it is refused below anyway.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Error{errnoText("cannot open", path, errno), errno};
    struct stat st {};
    // Examines the opened descriptor rather than the path, so the type and size checks apply to
    // the very file that is read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return Error{errnoText("cannot stat", path, errno), errno};
    if (!S_ISREG(st.st_mode)) return Result<std::vector<std::uint8_t>>::failure("not a regular file: " + path);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return Result<std::vector<std::uint8_t>>::failure("file too large: " + path);
    std::vector<std::uint8_t> bytes;
    // Only a size hint: the loop reads to end of file, whatever length fstat reported.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{errnoText("cannot read", path, errno), errno};
        }
        if (n == 0) break;
        // The file may grow while we read; the limit still holds.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes)
            return Result<std::vector<std::uint8_t>>::failure("file too large: " + path);
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

Status writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(std::string("write failed: ") + std::strerror(errno), errno);
        }
        // A short write just moves the start: if 4096 of 10000 bytes were taken, the next call
        // offers the remaining 5904.
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

Status writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    // The temporary goes beside the target because rename cannot cross file systems.
    const std::string folder = parentOf(path);
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    UniqueFd fd;
    // Only a name collision is retried, with a new suffix; any other error returns at once, since
    // another name would not help.
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        // Hidden, so a folder watcher or lister does not take it for the real file.
        temp = folder + "/." + name + ".tmp-" + randomSuffix();
        fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST) return Status::failure(errnoText("cannot create", temp, errno), errno);
    }
    if (!fd) return Status::failure("cannot create a temporary file beside " + path);
    // The Status is built before this runs, so its message keeps the original error although
    // closing and unlinking may change errno.
    auto fail = [&](Status s) {
        fd.reset();
        ::unlink(temp.c_str());
        return s;
    };
    if (auto s = writeAll(fd.get(), bytes); !s) return fail(s);
    // The mode given to open is reduced by the umask, for example 0666 to 0644 under 022. This
    // sets the exact mode before the file appears under its real name.
    if (::fchmod(fd.get(), mode) != 0) return fail(Status::failure(errnoText("cannot chmod", temp, errno), errno));
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete content.
    if (::fsync(fd.get()) != 0) return fail(Status::failure(errnoText("cannot sync", temp, errno), errno));
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(temp.c_str());
        return Status::failure(errnoText("cannot replace", path, err), err);
    }
    // The rename itself becomes durable with the folder.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    // A failed folder sync is not reported: by now the replacement has taken place, and only its
    // durability across a crash is in question.
    return Status::success();
}

Status writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

Result<UniqueFd> createFreshNoFollow(const std::string& path, mode_t mode) {
    struct stat st {};
    // lstat judges the entry itself, so a symlink is refused even when it points to a regular file
    // of ours or to nothing.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Result<UniqueFd>::failure("refusing to replace a non-regular entry: " + path);
        if (st.st_uid != ::geteuid())
            return Result<UniqueFd>::failure("refusing to replace a file of another user: " + path);
        // ENOENT is fine here: the entry vanished after lstat, and the path is free as wanted.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Error{errnoText("cannot remove", path, errno), errno};
    } else if (errno != ENOENT) {
        return Error{errnoText("cannot inspect", path, errno), errno};
    }
    // O_EXCL|O_NOFOLLOW: if anything reappeared at the path since lstat, fail.
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode));
    if (!fd) return Error{errnoText("cannot create", path, errno), errno};
    return fd;
}

Result<std::string> linkTarget(const std::string& path) {
    // As many links as the kernel follows in one lookup.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    // Up to 40 links are followed; the extra pass inspects what the fortieth points to. If that is
    // still a link, the loop runs out and ELOOP is returned.
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a new file, or a link to one still to be made
            return Error{errnoText("cannot inspect", current, errno), errno};
        }
        if (!S_ISLNK(st.st_mode)) return current;
        // One byte more than the reported length, because readlink truncates silently. A
        // 5-character target gets 6 bytes: reading 5 proves it complete, while 6 means it may have
        // grown. A reported size of 0 gets 256 bytes.
        std::string buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return Error{errnoText("cannot read the link", current, errno), errno};
        if (static_cast<std::size_t>(n) >= buffer.size())
            return Result<std::string>::failure("the link changed while it was read: " + current);
        buffer.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: "/a/link" holding "b" leads to "/a/b".
        current = buffer.front() == '/' ? buffer : parentOf(current) + "/" + buffer;
    }
    return Error{errnoText("cannot follow the links of", path, ELOOP), ELOOP};
}

void removeStaleTemporaries(const std::string& path) {
    constexpr std::chrono::seconds minimumAge(60);
    // writeFileAtomically's own temporary: ".<name>.tmp-" and ten of [a-z0-9].
    constexpr std::size_t kSuffixLength = 10;
    const std::filesystem::path target(path);
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    // The error_code overloads keep this from throwing on a missing or unreadable folder; an error
    // just ends the sweep.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // For a target named "f" the prefix is ".f.tmp-", 7 characters, so only names of exactly
        // 17 go on to the next check.
        if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A modification time in the future gives a negative age, so such a file is kept as well.
        if (now - modified < minimumAge) continue;
        (void)::unlink(it->path().c_str());
    }
}

std::string unusedAsidePath(const std::string& path) {
    constexpr int kMaxKept = 100;
    for (int n = 0; n < kMaxKept; ++n) {
        const std::string candidate = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat st {};
        // Only ENOENT counts as free. A dangling symlink occupies its name, and so does an entry
        // that cannot be inspected. The names tried run from ".bad" through ".bad.1" to ".bad.99".
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    }
    return {};
}

}  // namespace qv::paths
