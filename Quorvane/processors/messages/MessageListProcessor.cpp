/*
 * Keeps the newest messages in a ring and hands copies to readers, with capture, snapshots and
 * clearing serialised by one lock. historyHead_ is the slot of the oldest entry and historyCount_
 * the number held, so entry i sits at (head + i) modulo the slot count. A changed maxCapture
 * reaches the ring at the next capture, snapshot or clear, not when it is set. The live port value
 * is kept apart and does not take that lock.
 */
#include "Quorvane/processors/messages/MessageListProcessor.h"

#include <algorithm>
#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const std::array<ValuePort, 1> kMessageListPorts{ValuePort{"value", "Value", {0.0, 127.0}}};

}  // namespace

MessageListProcessor::MessageListProcessor() : ConfiguredProcessor(ToolType::messageList) {}

std::span<const ValuePort> MessageListProcessor::valuePorts() const {
    return kMessageListPorts;
}

// Giving no value erases the entry, so liveValue then reports nothing rather than 0.
void MessageListProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID != "value") return;
    liveValues_.modify([&](LiveValues& values) {
        if (value)
            values.insert_or_assign(std::string(portID), *value);
        else
            values.erase(std::string(portID));
    });
}

std::optional<double> MessageListProcessor::liveValue(std::string_view portID) const {
    const auto values = liveValues_.snapshot();
    const auto it = values->find(portID);
    return it == values->end() ? std::nullopt : std::optional<double>(it->second);
}

// A maxCapture of 0 or -5 gives 1, and 50,000 gives 10,000. The result is never 0, so a resized
// ring has a slot to write to.
std::int64_t MessageListProcessor::capacity() const {
    return std::clamp<std::int64_t>(configSnapshot()->maxCapture, 1, kMaxCapacity);
}

void MessageListProcessor::capture(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                   std::string_view sourceName) {
    std::lock_guard lock(historyLock_);
    // The ring starts with no slots, and appendEntry drops a message when there are none, so the
    // resize must come first.
    resizeHistory(capacity());
    appendEntry(bytes, timeStamp, sourceName);
    ++totalCapturedCount_;
    ++historyVersion_;
}

void MessageListProcessor::resizeHistory(std::int64_t newCapacity) {
    if (newCapacity <= 0 || newCapacity == static_cast<std::int64_t>(historyBuffer_.size())) return;
    std::vector<HistoryEntry> kept;
    const auto slots = static_cast<std::int64_t>(historyBuffer_.size());
    // Going from 10 held entries to 2 slots keeps i = 8 and 9, the two newest.
    const std::int64_t keep = std::min(historyCount_, newCapacity);
    kept.reserve(static_cast<std::size_t>(keep));
    for (std::int64_t i = historyCount_ - keep; i < historyCount_; ++i)
        kept.push_back(std::move(*historyBuffer_[static_cast<std::size_t>((historyHead_ + i) % slots)]));
    // The kept entries were moved out first because this destroys every slot. Appending them
    // again, oldest first, overwrites none, as there are at most newCapacity of them.
    historyBuffer_.assign(static_cast<std::size_t>(newCapacity), std::nullopt);
    historyHead_ = 0;
    historyCount_ = 0;
    for (auto& entry : kept) appendEntry(entry.bytes, entry.timeStamp, entry.sourceName);
}

void MessageListProcessor::appendEntry(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp,
                                       std::string_view sourceName) {
    const auto slots = static_cast<std::int64_t>(historyBuffer_.size());
    if (slots == 0) return;
    std::int64_t slot;
    if (historyCount_ >= slots) {
        // With 3 slots, captures 4 and 5 land in slots 0 and 1 and the head ends at 2, so reading
        // gives 3, 4, 5.
        slot = historyHead_;
        historyHead_ = (historyHead_ + 1) % slots;
    } else {
        slot = (historyHead_ + historyCount_) % slots;
        ++historyCount_;
    }
    // A full ring reuses the overwritten entry's storage.
    auto& entry = historyBuffer_[static_cast<std::size_t>(slot)];
    if (!entry) entry.emplace();
    entry->bytes.assign(bytes.begin(), bytes.end());
    entry->timeStamp = timeStamp;
    entry->sourceName.assign(sourceName);
}

MessageListProcessor::HistorySnapshot MessageListProcessor::snapshotHistory() {
    return snapshotHistorySince(0);
}

MessageListProcessor::HistorySnapshot MessageListProcessor::snapshotHistorySince(std::int64_t knownTotal) {
    std::lock_guard lock(historyLock_);
    resizeHistory(capacity());
    HistorySnapshot snapshot;
    snapshot.version = historyVersion_;
    snapshot.totalCapturedCount = totalCapturedCount_;
    snapshot.heldCount = historyCount_;
    const auto slots = static_cast<std::int64_t>(historyBuffer_.size());
    // Entry i of the ring is capture number total - count + i of this run.
    const std::int64_t first =
        std::clamp<std::int64_t>(knownTotal - (totalCapturedCount_ - historyCount_), 0, historyCount_);
    // With total 12, 4 held and knownTotal 10, first is 10 - 8 = 2, so captures 11 and 12 are
    // copied. A knownTotal at or above the total yields no entries.
    snapshot.entries.reserve(static_cast<std::size_t>(historyCount_ - first));
    for (std::int64_t i = first; i < historyCount_; ++i)
        snapshot.entries.push_back(*historyBuffer_[static_cast<std::size_t>((historyHead_ + i) % slots)]);
    return snapshot;
}

void MessageListProcessor::clearHistory() {
    std::lock_guard lock(historyLock_);
    historyHead_ = 0;
    historyCount_ = 0;
    totalCapturedCount_ = 0;
    historyBuffer_.assign(static_cast<std::size_t>(capacity()), std::nullopt);
    // The version rises while the total falls to 0: after 4 captures and a clear they are 5 and 0.
    ++historyVersion_;
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MessageListProcessorConfig>& messageListCodec() {
    // Built once, at first use; C++ makes the initialisation of a local static thread-safe.
    static const ConfigCodec<MessageListProcessorConfig> codec{
        configField<&MessageListProcessorConfig::numberFormat>("numberFormat").required(),
        configField<&MessageListProcessorConfig::maxCapture>("maxCapture").required(),
        configField<&MessageListProcessorConfig::filterMaskRaw>("filterMaskRaw").required(),
        configField<&MessageListProcessorConfig::channelMask>("channelMask").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MessageListProcessor::encodeConfig(const MessageListProcessorConfig& config) const {
    return messageListCodec().encode(config);
}

Result<MessageListProcessorConfig> MessageListProcessor::decodeConfig(const ConfigData& data) const {
    return messageListCodec().decode(data);
}

}  // namespace qv
