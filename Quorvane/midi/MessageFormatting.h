// Message display formatting: the texts a user sees for monitored messages
// (type, channel and detail columns, hex bytes, time stamps, note, controller
// and manufacturer names, MPE dimension labels, a clipboard table). Stateless
// apart from tables built once; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "platform/clock/HostClock.h"

namespace qv {

class VoiceMessage;
class SystemCommonMessage;

// The app-group suite shared with the menu-bar helper, and its controller-name setting:
// 0 common names, 1 standard names first, 2 numbers only (anything else: 0).
inline constexpr const char* kSharedDefaultsSuite = "group.com.velmorra.quorvane";
inline constexpr const char* kCCNameDisplayModeKey = "ccNameDisplayMode";

// One two-digit upper-case hex string per byte.
std::vector<std::string> hexByteStrings(ByteSpan bytes);
// Sharp name and octave, note 60 being "C4": 0 is "C-1", 127 is "G9".
std::string noteNameText(std::uint8_t note);
// "CC 74 (Cutoff)", "CC 74 (Brightness)" or "CC 74", by ccNameDisplayMode, read on every call.
std::string ccDisplayName(std::uint8_t controller);
// Local wall-clock time "HH:mm:ss.SSS" of a host time stamp.
std::string timestampText(clock::HostTime hostTime);
// Manufacturer of a system-exclusive message from its raw bytes (0xF0 first).
std::string sysExManufacturerName(ByteSpan rawBytes);

// The type, channel and detail columns.
std::string messageTypeName(const Message& message);
std::string messageChannelText(const Message& message);
std::string voiceDetailText(const VoiceMessage& message);
std::string systemCommonDetailText(const SystemCommonMessage& message);
std::string messageDetailText(const Message& message);
// The message's bytes, two hex digits each, separated by spaces.
std::string messageHexText(const Message& message);

// "Bright (Y)", "Press (Z)" or "Slide (X)" for the expression messages of an
// MPE member channel; none otherwise.
std::optional<std::string> mpeDimensionLabel(const Message& message, const std::optional<MPEZone>& lowerZone,
                                             const std::optional<MPEZone>& upperZone);

// A plain-text table (Time, Source, Type, Ch, Data, Raw) with padded columns,
// a dashed separator and no newline at the end. A cell longer than
// kTableMaxPaddedWidth characters widens no column and is not padded; a Data
// cell that long is cut to that many characters, ending in "…" (the bytes
// stay whole in Raw). So the text grows with what the messages hold, never
// with rows times the widest cell.
inline constexpr std::size_t kTableColumns = 6;
inline constexpr std::size_t kTableMaxPaddedWidth = 64;
std::string messagesTableText(const std::vector<MessagePtr>& messages);
// Copy HEX: each message's bytes (messageHexText), one message a line, no
// newline at the end; built once in a buffer of its final size.
std::string messagesHexText(const std::vector<MessagePtr>& messages);

}  // namespace qv
