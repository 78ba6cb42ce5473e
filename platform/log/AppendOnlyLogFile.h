// AppendOnlyLogFile: a plain text log that only ever grows at its end, one
// writer per path per process, shared by everything that logs to that path.
//
// Such logs sit at fixed paths in shared folders (/tmp), so the file is opened
// the careful way: never through a symbolic link, only a regular file that this
// user owns, created private (0600). A path that fails those checks, or cannot
// be opened, disables that log for the life of the process; writes to it are
// dropped without a word. A file that would grow past its cap (8 MiB) is moved
// once to "<path>.1", replacing an older one, and a fresh file begins.
//
// append() is thread-safe and writes each call as one write(2) on an O_APPEND
// descriptor, so lines of several writers (and processes) never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/paths/UniqueFd.h"

namespace qv {

class AppendOnlyLogFile {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 8ULL * 1024 * 1024;

    // The process's one writer of `path`; the file is opened by the first append.
    static std::shared_ptr<AppendOnlyLogFile> shared(const std::string& path);

    explicit AppendOnlyLogFile(std::string path, std::uint64_t maxBytes = kDefaultMaxBytes);
    AppendOnlyLogFile(const AppendOnlyLogFile&) = delete;
    AppendOnlyLogFile& operator=(const AppendOnlyLogFile&) = delete;

    // Appends the bytes at the end of the file. Any thread; never blocks on
    // anything but the file itself and never reports a failure.
    void append(std::string_view bytes);

    const std::string& path() const { return path_; }
    // True once opening failed: every later append is dropped.
    bool isDisabled() const;
    // The cap past which the file moves aside (tests use a small one).
    void setMaxBytes(std::uint64_t maxBytes);

private:
    bool openLocked();
    // Moves a full file aside before `incoming` more bytes are written.
    void rotateLocked(std::size_t incoming);

    const std::string path_;
    mutable std::mutex mutex_;
    std::uint64_t maxBytes_;
    bool triedOpen_ = false;
    paths::UniqueFd fd_;
    std::uint64_t size_ = 0;  // bytes in the file, as this process last knew
};

}  // namespace qv
