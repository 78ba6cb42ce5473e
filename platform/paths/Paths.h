// Where Quorvane keeps its files (XDG base directories) and the few careful
// file operations every layer shares: bounded reads of regular files, atomic
// replacement, and fresh creation at fixed paths in shared folders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/paths/UniqueFd.h"

namespace qv::paths {

// $HOME, or the password database's home; none when neither is known.
std::optional<std::string> homeDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::string> configHome();
// $XDG_DATA_HOME, else ~/.local/share: the user's application-support folder.
std::optional<std::string> dataHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::optional<std::string> stateHome();
// $XDG_CACHE_HOME, else ~/.cache: the user's caches folder.
std::optional<std::string> cacheHome();

// <data home>/Quorvane: the application's own support folder.
std::optional<std::string> applicationSupportDirectory();
// <state home>/Quorvane/logs.
std::optional<std::string> logsDirectory();
// <config home>/quorvane: where the user-defaults suites live.
std::optional<std::string> configDirectory();

// <logs folder>/<name>, the folder created (0700) when missing: a log of this
// user's own, never a fixed path in a folder other users share. Empty when
// there is no state folder or it cannot be made.
std::string userLogFile(const std::string& name);

// mkdir -p. Folders this creates get `mode`; existing ones are left alone.
Status createDirectories(const std::string& path, mode_t mode = 0700);

// Default ceiling for whole-file reads.
inline constexpr std::size_t kDefaultMaxFileSize = 64u * 1024u * 1024u;

// The whole content of a regular file no larger than maxBytes. A directory,
// device, fifo or a file over the limit is an error, never a partial read.
Result<std::vector<std::uint8_t>> readFile(const std::string& path, std::size_t maxBytes = kDefaultMaxFileSize);

// Replaces `path` with `bytes` so that readers see the old or the new content,
// never a mix: a temporary file in the same folder, fsync, rename, fsync of the
// folder. The temporary file is removed when anything fails.
Status writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode = 0600);
Status writeFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0600);

// For fixed paths in shared folders such as /tmp: removes an existing entry
// only when it is a regular file owned by us, then creates the file anew with
// O_CREAT|O_EXCL|O_NOFOLLOW. A symlink, a foreign file or any other entry makes
// it fail, so nobody can point our writes elsewhere.
Result<UniqueFd> createFreshNoFollow(const std::string& path, mode_t mode);

// What writeFileAtomically of `path` would replace: `path` itself, or, when it
// is a symbolic link, the file at the end of its links (a relative link is
// read from the link's own folder), so that a save through a link updates
// the file it points to instead of replacing the link. Fails on a loop.
Result<std::string> linkTarget(const std::string& path);

// Removes the temporaries that writeFileAtomically of `path` left when it was
// killed half-way: our own plain files, older than a minute (a younger one may
// still be filling).
void removeStaleTemporaries(const std::string& path);

// "<path>.bad", or "<path>.bad.N" with the lowest N free when earlier ones are
// kept already, so an older unreadable file is never replaced by a newer one.
// Empty when all of them are taken.
std::string unusedAsidePath(const std::string& path);

// Writes all bytes, retrying short writes and EINTR.
Status writeAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace qv::paths
