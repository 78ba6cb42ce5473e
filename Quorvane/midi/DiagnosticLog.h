// DiagnosticLog: a compact history of diagnostic events in a fixed-size ring,
// kept in memory as the image of the file "diag.qvdg" and written out whole
// every 30 s.
//
// File image (524,288 bytes): "QVD", version 2, the write head and the epoch
// (both unsigned 32-bit big-endian), 4 reserved bytes, then 65,534 records of
// 8 bytes: kind, delta seconds since the previous record (16-bit big-endian,
// 0xFFFF for "that or more" and for a clock that went back), five payload
// bytes whose 16-bit fields are little-endian. The mixed byte order is the
// format's.
//
// Every record operation may be called from any thread: it copies its
// arguments into a bounded lock-free ring, without allocating, and the log's
// own serial queue appends them in order; callers never wait. A block a
// thread submits to the queue after a record call runs after that record is
// appended. A full ring drops the record and counts it. Called on that queue,
// an operation appends at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/midi/DiagnosticRecordRing.h"
#include "platform/runtime/SerialQueue.h"

namespace qv {

class DiagnosticLog {
public:
    static constexpr std::size_t kFileSize = 524'288;
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::size_t kRecordSize = 8;
    static constexpr std::size_t kRecordCount = (kFileSize - kHeaderSize) / kRecordSize;  // 65,534
    static constexpr std::uint8_t kVersion = 2;
    static constexpr std::size_t kBudgetSlots = 32;
    static constexpr std::uint8_t kBudgetPerSecond = 8;
    static constexpr double kFlushInterval = 30.0;
    // How often the queue takes in deferred records while they come (seconds):
    // well below the records' one-second resolution, and a handful of wake-ups
    // a second for the whole process however busy its MIDI is.
    static constexpr double kDrainInterval = 0.1;
    static constexpr const char* kFileName = "diag.qvdg";
    static constexpr const char* kQueueLabel = "com.quorvane.diag";
    // Records waiting for the queue. As many as the image holds, so that a
    // burst is only dropped where the image could not have kept it whole.
    static constexpr std::size_t kPendingCapacity = 65'536;

    using Payload = std::array<std::uint8_t, 5>;
    using SnapshotProvider = std::function<std::optional<std::vector<std::uint8_t>>()>;

    // The process's log, made on first use over
    // <application support>/Quorvane/diag.qvdg (in memory only without one).
    static DiagnosticLog& shared();
    // The file location of the shared log; creates its folder.
    static std::optional<std::string> defaultFilePath();

    // Reads and continues `filePath` when it holds a valid image, else starts a
    // new one; no path: in memory only. The first flush is 30 s from now.
    explicit DiagnosticLog(std::optional<std::string> filePath);
    ~DiagnosticLog() = default;  // no final flush: the file keeps the last periodic image
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // Record operations, one per kind (the kind is in the comment).
    void logLaunch(std::uint8_t versionMajor, std::uint8_t versionMinor, std::uint16_t build);  // 1
    // Same, from the short version text ("1.4.2") and the build number text.
    void logLaunchVersion(std::string_view shortVersion, std::string_view buildVersion);
    void logGraphNode(std::uint8_t position, std::uint8_t toolKind, bool enabled);  // 2
    // The engine's form: a leading byte (0) first.
    void logGraphNode(std::uint8_t leading, std::uint8_t position, std::uint8_t toolKind, bool enabled);
    void logGraphEnd(std::int64_t nodeCount, std::int64_t connectionCount);   // 3
    void logGraphSummary(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);  // 3, three payload bytes
    void logMidiIn(std::uint8_t node, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, bool lastInBatch,
                   bool runningStatus);  // 4, budgeted
    void logMidiInMessage(std::uint8_t status, std::uint8_t node, bool lastInBatch, bool runningStatus,
                          std::uint8_t data1, std::uint8_t data2) {
        logMidiIn(node, status, data1, data2, lastInBatch, runningStatus);
    }
    void logMidiOut(std::uint8_t node, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, bool lastInBatch,
                    bool noteOff, bool sendsNow);  // 5, budgeted
    void logMidiOutMessage(std::uint8_t status, std::uint8_t node, bool lastInBatch, bool noteOff, bool flush,
                           std::uint8_t data1, std::uint8_t data2) {
        logMidiOut(node, status, data1, data2, lastInBatch, noteOff, flush);
    }
    void logInputConnection(std::uint8_t node, std::int32_t uniqueID, bool connected, std::uint8_t sourceKind);  // 7
    void logMidiInBinding(std::uint8_t node, std::int32_t uniqueID, bool bound, std::uint8_t kind) {
        logInputConnection(node, uniqueID, bound, kind);
    }
    void logInputIgnored(std::uint8_t node, std::uint8_t reason, std::uint8_t byte0, std::uint8_t byte1);  // 10
    void logMidiInDropped(std::uint8_t node, std::uint8_t reason, std::uint8_t status, std::uint8_t data1) {
        logInputIgnored(node, reason, status, data1);
    }
    // 11. The engine passes 0 as the leading byte.
    void logNodeEnabled(std::uint8_t leading, std::uint8_t position, bool enabled, std::uint8_t toolKind);
    void logNodeEnabled(std::uint8_t position, bool enabled, std::uint8_t toolKind) {
        logNodeEnabled(0, position, enabled, toolKind);
    }
    void logGraphBegin(std::int64_t nodeCount);                                             // 12
    void logGraphRebuild(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);                // 12, three payload bytes
    void logOutputResolved(std::uint8_t node, std::uint8_t result, std::int32_t uniqueID);  // 13
    void logMidiOutBinding(std::uint8_t node, std::uint8_t outcome, std::int32_t uniqueID) {
        logOutputResolved(node, outcome, uniqueID);
    }
    void logOutputSend(std::uint8_t node, std::uint8_t reason, std::int64_t pendingCount);  // 14
    void logMidiOutFlush(std::uint8_t node, std::uint8_t trigger, std::int64_t pendingCount) {
        logOutputSend(node, trigger, pendingCount);
    }
    void logFloodMode(std::string_view endpointName, bool entered, std::int64_t windowCount);                   // 15
    void logMutedDrop(std::string_view endpointName, std::int64_t droppedCount);                                // 16
    void logSetupNotification(std::uint8_t code, std::int64_t sourceCount, std::int64_t destinationCount);      // 17
    void logVirtualPortFailure(bool isOutput, std::int32_t status);                                             // 18
    void logNRPNFlush(std::uint8_t channel, bool flushAll);                                                     // 19
    void logNodeExit(std::uint8_t position, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);       // 20
    void logMPEDetection(std::uint8_t detection, std::uint16_t value, std::uint8_t detail, std::uint8_t zone);  // 21
    void logSysExIn(std::uint8_t node, std::int64_t length, std::uint8_t byte1, std::uint8_t byte2);            // 22
    void logSysExOut(std::uint8_t node, std::int64_t length, std::uint8_t byte1, std::uint8_t byte2);           // 23
    void logMidiInSysEx(std::uint8_t node, std::int64_t length, std::uint8_t byte1, std::uint8_t byte2) {
        logSysExIn(node, length, byte1, byte2);
    }
    void logMidiOutSysEx(std::uint8_t node, std::int64_t length, std::uint8_t byte1, std::uint8_t byte2) {
        logSysExOut(node, length, byte1, byte2);
    }

    // The log's queue: callers may submit their own work to it.
    runtime::SerialQueue& queue() { return q_; }

    // On the queue only.
    void appendRecord(std::uint8_t kind, const Payload& payload);
    bool takeBudget(bool isIn, std::uint8_t node);
    void flush();

    // Stored, never called; the file has no place for a snapshot.
    void setStateSnapshotProvider(SnapshotProvider provider) { stateSnapshotProvider_ = std::move(provider); }
    void clearStateSnapshotProvider() { stateSnapshotProvider_ = nullptr; }

    const std::optional<std::string>& filePath() const { return fileURL_; }
    // Records dropped because the pending ring was full, since creation.
    std::uint64_t droppedRecordCount() const { return dropped_.load(std::memory_order_relaxed); }
    // Whether the timer that takes in deferred records has a fire coming.
    bool drainTimerArmed() const { return drainTimerArmed_.load(); }
    // A copy of the image, taken on the queue (waits for earlier records).
    std::vector<std::uint8_t> imageCopy();

    static std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes, std::size_t offset);
    static void writeUInt32BE(std::uint32_t value, std::span<std::uint8_t> bytes, std::size_t offset);
    static std::uint16_t nameHash16(std::string_view text);

private:
    void submit(std::uint8_t kind, const Payload& payload);
    bool onQueue() const;
    // `now` is nowSeconds() as read for the record (or its batch).
    void apply(std::uint8_t kind, const Payload& payload, std::uint32_t now);
    void appendRecordAt(std::uint8_t kind, const Payload& payload, std::uint32_t now);
    bool takeBudgetAt(bool isIn, std::uint8_t node, std::uint32_t now);
    void requestDrain();
    void armDrainTimer();
    void drainOnTimer();
    std::size_t drainPending();
    std::uint32_t nowSeconds() const;
    std::uint32_t relative(std::uint32_t now) const { return now < epoch_ ? 0 : now - epoch_; }
    void startNewImage();

    std::vector<std::uint8_t> buf_;
    std::int64_t wHead_ = kHeaderSize;
    std::uint32_t epoch_ = 0;
    bool imageChanged_ = false;  // since the file last took it; queue only
    std::uint32_t lastTs_ = 0;
    std::array<std::uint8_t, kBudgetSlots> inBudget_{};
    std::array<std::uint8_t, kBudgetSlots> outBudget_{};
    std::uint32_t budgetSec_ = 0;
    std::optional<std::string> fileURL_;
    SnapshotProvider stateSnapshotProvider_;
    DiagnosticRecordRing pending_{kPendingCapacity};
    std::atomic<std::uint64_t> dropped_{0};
    // (generation << 2) | phase: whether a drain block is on its way to the
    // queue, so callers post one only when none is.
    std::atomic<std::uint64_t> drainState_{0};
    // The timer that takes in deferred records: armed by the first such
    // record, parked by a fire that finds none, so a quiet log never wakes.
    // Set once the timer exists, which may fire before the constructor ends.
    std::atomic<runtime::TimerId> drainTimer_{0};
    std::atomic<bool> drainTimerArmed_{false};
    // Last, so it is destroyed first: its thread is joined before the state it touches goes.
    runtime::SerialQueue q_;
};

}  // namespace qv
