// The MIDI generator's file readers: a Standard MIDI File (first track only)
// or a file of system-exclusive messages becomes a play list of complete
// messages, each with the milliseconds to wait after the previous one.
//
// The path comes from a document, so only regular files up to a size cap are
// opened, without blocking on a FIFO or device, and the events a file may
// give are capped. Whatever cannot be read gives an empty list (and a line in
// the log); a track that ends inside an event
// ends the list there. Data bytes of 0x80 and above never reach the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

struct GeneratorFileEvent {
    std::int64_t delayMs = 0;  // milliseconds after the previous entry
    std::vector<std::uint8_t> bytes;
    bool operator==(const GeneratorFileEvent&) const = default;
};

inline constexpr std::size_t kGeneratorFileMaxBytes = 16u * 1024u * 1024u;
// A file under the size cap may still hold millions of two-byte messages;
// each costs far more in the list than in the file, so their number is capped
// too (tempo changes count). A file past it plays nothing.
inline constexpr std::size_t kGeneratorFileMaxEvents = 500'000;

// Source modes of the generator's configuration.
inline constexpr std::int64_t kGeneratorSourceSteps = 0;
inline constexpr std::int64_t kGeneratorSourceMIDIFile = 1;
inline constexpr std::int64_t kGeneratorSourceSysExFile = 2;

// The play list for a source mode and path: empty for an empty path or a
// mode that reads no file. Blocks on file I/O: never call it on an engine
// thread.
std::vector<GeneratorFileEvent> loadFileEvents(std::int64_t sourceMode, const std::string& filePath);

std::vector<GeneratorFileEvent> readStandardMIDIFile(const std::string& path);
std::vector<GeneratorFileEvent> readSysExFile(const std::string& path);

// The parsers behind the readers, over bytes already in memory. A file with
// more than kGeneratorFileMaxEvents events gives an empty list and, when
// `error` is given, a message there.
std::vector<GeneratorFileEvent> parseStandardMIDIFile(std::span<const std::uint8_t> file, std::string* error = nullptr);
std::vector<GeneratorFileEvent> parseSysExFile(std::span<const std::uint8_t> file, std::string* error = nullptr);

}  // namespace qv
