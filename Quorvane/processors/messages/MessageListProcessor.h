// MessageListProcessor: the in-studio monitor. Passes MIDI through unchanged
// and keeps the most recent messages that left it in a ring the user
// interface reads and clears under the processor's history lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/MessageListCapture.h"

namespace qv {

struct MessageListProcessorConfig {
    std::int64_t numberFormat = 0;          // the display's number format; stored only
    std::int64_t maxCapture = 200;          // messages kept; below 1 counts as 1
    std::uint32_t filterMaskRaw = 0xFFFFF;  // message kinds the display shows
    std::uint16_t channelMask = 0xFFFF;     // channels the display shows
    bool operator==(const MessageListProcessorConfig&) const = default;
};

class MessageListProcessor final : public ConfiguredProcessor<MessageListProcessorConfig>, public MessageListCapture {
public:
    // However large a document's `maxCapture`, the ring never holds more.
    static constexpr std::int64_t kMaxCapacity = 10'000;

    struct HistoryEntry {
        std::vector<std::uint8_t> bytes;
        std::uint64_t timeStamp = 0;
        std::string sourceName;
        bool operator==(const HistoryEntry&) const = default;
    };
    struct HistorySnapshot {
        std::vector<HistoryEntry> entries;  // oldest first
        std::int64_t version = 0;
        std::int64_t totalCapturedCount = 0;
        // Entries the ring holds; `entries` may be only the newest of them.
        std::int64_t heldCount = 0;
        bool operator==(const HistorySnapshot&) const = default;
    };

    MessageListProcessor();

    std::span<const ValuePort> valuePorts() const override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    bool acceptsMultipleValueInputs() const override { return true; }

    // Engine thread.
    void capture(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, std::string_view sourceName) override;
    // Main thread.
    HistorySnapshot snapshotHistory();
    // Only the entries captured after the first `knownTotal` since the last
    // clear (all held entries when some of those are gone), so a reader that
    // kept its earlier copies takes just what is new. Whether a clear came in
    // between shows in `version - totalCapturedCount`, which only a clear moves.
    HistorySnapshot snapshotHistorySince(std::int64_t knownTotal);
    void clearHistory();

    // The live value port reading; none when cleared.
    std::optional<double> liveValue(std::string_view portID) const;

protected:
    Result<ConfigData> encodeConfig(const MessageListProcessorConfig& config) const override;
    Result<MessageListProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    using LiveValues = std::map<std::string, double, std::less<>>;

    // The ring's slot count under the configuration in force.
    std::int64_t capacity() const;
    // Callers hold historyLock_.
    void resizeHistory(std::int64_t capacity);
    void appendEntry(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, std::string_view sourceName);

    AtomicReference<LiveValues> liveValues_;
    std::mutex historyLock_;
    std::vector<std::optional<HistoryEntry>> historyBuffer_;
    std::int64_t historyHead_ = 0;
    std::int64_t historyCount_ = 0;
    std::int64_t historyVersion_ = 0;
    std::int64_t totalCapturedCount_ = 0;
};

}  // namespace qv
