#include "platform/log/AppendOnlyLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

namespace qv {
namespace {

// Opens `path` for appending, or gives an invalid descriptor when it is not a
// regular file of this user (a link, a FIFO, a device, someone else's file).
paths::UniqueFd openOwnRegularFile(const std::string& path, std::uint64_t& size) {
    // O_NONBLOCK: opening a FIFO planted at the path must not hang the writer.
    paths::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

}  // namespace

std::shared_ptr<AppendOnlyLogFile> AppendOnlyLogFile::shared(const std::string& path) {
    // Writers live for the process, so a file is opened once however many
    // owners come and go.
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<AppendOnlyLogFile>> writers;
    std::lock_guard guard(lock);
    auto& writer = writers[path];
    if (!writer) writer = std::make_shared<AppendOnlyLogFile>(path);
    return writer;
}

AppendOnlyLogFile::AppendOnlyLogFile(std::string path, std::uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

bool AppendOnlyLogFile::isDisabled() const {
    std::lock_guard guard(mutex_);
    return triedOpen_ && !fd_;
}

void AppendOnlyLogFile::setMaxBytes(std::uint64_t maxBytes) {
    std::lock_guard guard(mutex_);
    maxBytes_ = maxBytes;
}

bool AppendOnlyLogFile::openLocked() {
    if (!triedOpen_) {
        triedOpen_ = true;
        fd_ = openOwnRegularFile(path_, size_);
    }
    return fd_.valid();
}

void AppendOnlyLogFile::rotateLocked(std::size_t incoming) {
    // Another process may have grown or moved the file meanwhile: look again.
    struct stat mine {};
    if (::fstat(fd_.get(), &mine) != 0) {
        fd_.reset();
        return;
    }
    size_ = static_cast<std::uint64_t>(mine.st_size);
    struct stat atPath {};
    const bool stillOurs =
        ::lstat(path_.c_str(), &atPath) == 0 && atPath.st_dev == mine.st_dev && atPath.st_ino == mine.st_ino;
    if (stillOurs) {
        if (size_ == 0 || size_ + incoming <= maxBytes_) return;
        // rename(2) replaces an older "<path>.1" and never follows a link there.
        if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) return;  // keep appending here
    }
    // The path is new (we moved it, or another writer did): open what is there now.
    fd_ = openOwnRegularFile(path_, size_);
}

void AppendOnlyLogFile::append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard guard(mutex_);
    if (!openLocked()) return;
    if (size_ > 0 && size_ + bytes.size() > maxBytes_) {
        rotateLocked(bytes.size());
        if (!fd_) return;
    }
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_.get(), at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a full disk loses the line, nothing else
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

}  // namespace qv
