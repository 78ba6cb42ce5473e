#include "Quorvane/midi/DiagnosticLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include "Quorvane/midi/DiagnosticWakeups.h"
#include "platform/clock/HostClock.h"
#include "platform/paths/Paths.h"

namespace qv {
namespace {

std::uint8_t clamp8(std::int64_t v) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}
std::uint16_t clamp16(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65'535));
}
std::uint8_t lo(std::uint16_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint8_t hi(std::uint16_t v) {
    return static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t low16(std::int32_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
}
std::uint8_t flag(bool b) {
    return b ? 1 : 0;
}

// Note-on, note-off and SysEx are always recorded; the rest is budgeted.
bool bypassesBudget(std::uint8_t status) {
    return (status >= 0x80 && status <= 0x9F) || status == 0xF0;
}

// Phases of DiagnosticLog::drainState_, in its low two bits.
constexpr std::uint64_t kDrainIdle = 0;     // no drain block is waiting: the next caller posts one
constexpr std::uint64_t kDrainPosting = 1;  // a caller is posting one right now
constexpr std::uint64_t kDrainPosted = 2;   // one waits on the queue and has not started
constexpr std::uint64_t kPhaseMask = 3;

// The log whose queue runs on this thread, so that telling "on the queue"
// costs no system call.
thread_local const DiagnosticLog* tQueueOwner = nullptr;

// Whether this thread's records leave waking the queue to others.
thread_local bool tDefersWakeups = false;

// Every this many pending records even a deferring thread wakes the queue,
// so a burst is taken in long before the ring is full.
constexpr std::uint64_t kDrainBatch = DiagnosticLog::kPendingCapacity / 4;

template <typename T>
std::optional<T> parseDecimal(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

DiagnosticLog& DiagnosticLog::shared() {
    // Made once, on the first caller's thread, which also reads the file.
    static DiagnosticLog instance(defaultFilePath());
    return instance;
}

std::optional<std::string> DiagnosticLog::defaultFilePath() {
    auto folder = paths::applicationSupportDirectory();
    if (!folder) return std::nullopt;
    (void)paths::createDirectories(*folder, 0700);  // a failure shows up as failed flushes, which are ignored
    return *folder + "/" + kFileName;
}

DiagnosticLog::DiagnosticLog(std::optional<std::string> filePath)
    : buf_(kFileSize, 0), fileURL_(std::move(filePath)), q_(kQueueLabel) {
    bool accepted = false;
    if (fileURL_) {
        auto bytes = paths::readFile(*fileURL_, kFileSize);
        if (bytes && bytes->size() == kFileSize && (*bytes)[0] == 'Q' && (*bytes)[1] == 'V' && (*bytes)[2] == 'D' &&
            (*bytes)[3] == kVersion) {
            buf_ = std::move(*bytes);
            const std::uint32_t head = readUInt32BE(buf_, 4);
            // A head off the 8-byte grid would split records across the ring's end.
            wHead_ = (head >= kHeaderSize && head < kFileSize && head % kRecordSize == 0) ? head : kHeaderSize;
            epoch_ = readUInt32BE(buf_, 8);
            accepted = true;
        }
    }
    if (!accepted) startNewImage();
    q_.sync([this] { tQueueOwner = this; });
    q_.scheduleRepeating(kFlushInterval, kFlushInterval, [this] { flush(); });
    drainTimerArmed_.store(true);
    drainTimer_.store(q_.scheduleRepeating(kDrainInterval, kDrainInterval, [this] { drainOnTimer(); }));
}

void DiagnosticLog::startNewImage() {
    std::fill(buf_.begin(), buf_.end(), 0);
    buf_[0] = 'Q';
    buf_[1] = 'V';
    buf_[2] = 'D';
    buf_[3] = kVersion;
    epoch_ = nowSeconds();
    wHead_ = kHeaderSize;
    writeUInt32BE(static_cast<std::uint32_t>(kHeaderSize), buf_, 4);
    writeUInt32BE(epoch_, buf_, 8);
    imageChanged_ = true;
}

std::uint32_t DiagnosticLog::nowSeconds() const {
    // Clocks before 2001 read as 0, clocks past the 32-bit range as its end.
    const double t = clock::referenceDateNow();
    if (!(t > 0)) return 0;
    if (t >= 4'294'967'295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(t);
}

std::uint32_t DiagnosticLog::readUInt32BE(std::span<const std::uint8_t> b, std::size_t o) {
    return (std::uint32_t(b[o]) << 24) | (std::uint32_t(b[o + 1]) << 16) | (std::uint32_t(b[o + 2]) << 8) |
           std::uint32_t(b[o + 3]);
}

void DiagnosticLog::writeUInt32BE(std::uint32_t v, std::span<std::uint8_t> b, std::size_t o) {
    b[o] = std::uint8_t(v >> 24);
    b[o + 1] = std::uint8_t(v >> 16);
    b[o + 2] = std::uint8_t(v >> 8);
    b[o + 3] = std::uint8_t(v);
}

std::uint16_t DiagnosticLog::nameHash16(std::string_view text) {
    std::uint16_t h = 5381;
    for (unsigned char b : text) h = static_cast<std::uint16_t>(h * 33u + b);
    return h;
}

void DiagnosticLog::appendRecord(std::uint8_t kind, const Payload& payload) {
    appendRecordAt(kind, payload, nowSeconds());
}

void DiagnosticLog::appendRecordAt(std::uint8_t kind, const Payload& payload, std::uint32_t now) {
    const std::uint32_t rel = relative(now);
    const std::uint16_t delta = (rel < lastTs_ || rel - lastTs_ >= 65'535) ? 65'535 : std::uint16_t(rel - lastTs_);
    lastTs_ = rel;
    const std::array<std::uint8_t, kRecordSize> record{kind,       hi(delta),  lo(delta),  payload[0],
                                                       payload[1], payload[2], payload[3], payload[4]};
    for (std::uint8_t b : record) {
        buf_[static_cast<std::size_t>(wHead_)] = b;
        if (++wHead_ == static_cast<std::int64_t>(kFileSize)) wHead_ = kHeaderSize;
    }
    writeUInt32BE(static_cast<std::uint32_t>(wHead_), buf_, 4);
    imageChanged_ = true;
}

bool DiagnosticLog::takeBudget(bool isIn, std::uint8_t node) {
    return takeBudgetAt(isIn, node, nowSeconds());
}

bool DiagnosticLog::takeBudgetAt(bool isIn, std::uint8_t node, std::uint32_t now) {
    const std::uint32_t sec = relative(now);
    if (sec != budgetSec_) {
        inBudget_.fill(0);
        outBudget_.fill(0);
        budgetSec_ = sec;
    }
    auto& slots = isIn ? inBudget_ : outBudget_;
    auto& count = slots[node < kBudgetSlots ? node : kBudgetSlots - 1];
    if (count >= kBudgetPerSecond) return false;
    ++count;
    return true;
}

void DiagnosticLog::flush() {
    drainPending();
    // An image the file already holds is not written again: a program at rest
    // touches the disk only when it has something new to keep.
    if (!fileURL_ || !imageChanged_) return;
    // Failures are ignored: the next flush tries again with the same image.
    if (paths::writeFileAtomically(*fileURL_, std::span<const std::uint8_t>(buf_), 0600)) imageChanged_ = false;
}

std::vector<std::uint8_t> DiagnosticLog::imageCopy() {
    std::vector<std::uint8_t> copy;
    q_.sync([&] {
        drainPending();
        copy = buf_;
    });
    return copy;
}

bool DiagnosticLog::onQueue() const {
    return tQueueOwner == this;
}

void DiagnosticLog::apply(std::uint8_t kind, const Payload& payload, std::uint32_t now) {
    // Kinds 4 and 5 are the MIDI-in and MIDI-out records, which pass the budget.
    if ((kind == 4 || kind == 5) && !bypassesBudget(payload[1]) && !takeBudgetAt(kind == 4, payload[0], now)) return;
    appendRecordAt(kind, payload, now);
}

void DiagnosticLog::submit(std::uint8_t kind, const Payload& payload) {
    if (onQueue()) {
        apply(kind, payload, nowSeconds());
        return;
    }
    if (!pending_.tryPush({kind, payload})) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A deferring thread wakes the queue only at a batch boundary (a boundary
    // another thread's push hides waits for the queue's timer).
    if (!tDefersWakeups || pending_.claimedEnd() % kDrainBatch == 0)
        requestDrain();
    else
        armDrainTimer();
}

// A deferred record makes sure the drain timer will take it in: while records
// keep coming the timer stays armed; only the first after a quiet spell makes
// a call.
void DiagnosticLog::armDrainTimer() {
    // One load per record while armed. The claim before it and the timer's
    // disarm and look at the ring are all sequentially consistent: either
    // this load sees the disarm, or the timer's look sees the claim.
    if (drainTimerArmed_.load() || drainTimerArmed_.exchange(true)) return;
    q_.rearm(drainTimer_.load(), kDrainInterval);
}

void DiagnosticLog::drainOnTimer() {
    if (drainPending() > 0) return;
    q_.park(drainTimer_.load());
    (void)drainTimerArmed_.exchange(false);
    // A record that came in meanwhile saw the timer armed and left it to us.
    if (pending_.drained() || drainTimerArmed_.exchange(true)) return;
    q_.rearm(drainTimer_.load(), kDrainInterval);
}

// After a push: makes sure a drain block that will see it sits on the queue
// ahead of anything this thread submits next. Usually one load: while a
// posted drain has not started, the push is its business.
void DiagnosticLog::requestDrain() {
    std::uint64_t state = drainState_.load();
    // No waiting for another caller that is mid-post: a second drain block is
    // cheap (posting allocates nothing), a yield on a MIDI thread is not.
    for (;;) {
        const std::uint64_t phase = state & kPhaseMask;
        if (phase == kDrainPosted) return;
        if (phase == kDrainPosting) {
            // Another caller's block may reach the queue after ours would: post our own.
            q_.asyncTask([this] { drainPending(); });
            return;
        }
        if (drainState_.compare_exchange_weak(state, state | kDrainPosting)) {
            q_.asyncTask([this] { drainPending(); });
            // Fails harmlessly when the drain already started (the generation moved on).
            std::uint64_t posting = state | kDrainPosting;
            drainState_.compare_exchange_strong(posting, (state & ~kPhaseMask) | kDrainPosted);
            return;
        }
    }
}

std::size_t DiagnosticLog::drainPending() {
    // Back to idle, in a new generation, before reading how far the ring is
    // claimed: a caller that still saw "posted" has its claim in that reading.
    std::uint64_t state = drainState_.load();
    while (!drainState_.compare_exchange_weak(state, ((state >> 2) + 1) << 2)) {
    }
    // One clock reading for the batch: the records are stamped in whole
    // seconds, and a drain of thousands takes far less than one.
    std::optional<std::uint32_t> now;
    return pending_.drain([&](const PendingRecord& r) {
        if (!now) now = nowSeconds();
        apply(r.kind, r.payload, *now);
    });
}

void deferDiagnosticWakeupsOnThisThread() {
    tDefersWakeups = true;
}

bool diagnosticWakeupsDeferredOnThisThread() {
    return tDefersWakeups;
}

void DiagnosticLog::logLaunch(std::uint8_t versionMajor, std::uint8_t versionMinor, std::uint16_t build) {
    submit(1, {versionMajor, versionMinor, lo(build), hi(build), 0});
}

void DiagnosticLog::logLaunchVersion(std::string_view shortVersion, std::string_view buildVersion) {
    std::array<std::uint8_t, 2> numbers{0, 0};
    std::size_t found = 0;
    std::size_t start = 0;
    while (found < numbers.size() && start <= shortVersion.size()) {
        const std::size_t dot = std::min(shortVersion.find('.', start), shortVersion.size());
        if (auto n = parseDecimal<unsigned>(shortVersion.substr(start, dot - start)); n && *n <= 255)
            numbers[found++] = static_cast<std::uint8_t>(*n);
        start = dot + 1;
    }
    logLaunch(numbers[0], numbers[1], parseDecimal<std::uint16_t>(buildVersion).value_or(0));
}

void DiagnosticLog::logGraphNode(std::uint8_t position, std::uint8_t toolKind, bool enabled) {
    logGraphNode(0, position, toolKind, enabled);
}

void DiagnosticLog::logGraphNode(std::uint8_t leading, std::uint8_t position, std::uint8_t toolKind, bool enabled) {
    submit(2, {leading, position, toolKind, flag(enabled), 0});
}

void DiagnosticLog::logGraphEnd(std::int64_t nodeCount, std::int64_t connectionCount) {
    logGraphSummary(0, clamp8(nodeCount), clamp8(connectionCount));
}

void DiagnosticLog::logGraphSummary(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    submit(3, {b0, b1, b2, 0, 0});
}

void DiagnosticLog::logMidiIn(std::uint8_t node, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                              bool lastInBatch, bool runningStatus) {
    submit(4, {node, status, data1, data2, static_cast<std::uint8_t>(flag(lastInBatch) | (flag(runningStatus) << 1))});
}

void DiagnosticLog::logMidiOut(std::uint8_t node, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                               bool lastInBatch, bool noteOff, bool sendsNow) {
    submit(5, {node, status, data1, data2,
               static_cast<std::uint8_t>(flag(lastInBatch) | (flag(noteOff) << 1) | (flag(sendsNow) << 2))});
}

void DiagnosticLog::logInputConnection(std::uint8_t node, std::int32_t uniqueID, bool connected,
                                       std::uint8_t sourceKind) {
    const std::uint16_t id = low16(uniqueID);
    submit(7, {node, lo(id), hi(id), flag(connected), sourceKind});
}

void DiagnosticLog::logInputIgnored(std::uint8_t node, std::uint8_t reason, std::uint8_t byte0, std::uint8_t byte1) {
    submit(10, {node, reason, byte0, byte1, 0});
}

void DiagnosticLog::logNodeEnabled(std::uint8_t leading, std::uint8_t position, bool enabled, std::uint8_t toolKind) {
    submit(11, {leading, position, flag(enabled), toolKind, 0});
}

void DiagnosticLog::logGraphBegin(std::int64_t nodeCount) {
    logGraphRebuild(0, clamp8(nodeCount), 7);
}

void DiagnosticLog::logGraphRebuild(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    submit(12, {b0, b1, b2, 0, 0});
}

void DiagnosticLog::logOutputResolved(std::uint8_t node, std::uint8_t result, std::int32_t uniqueID) {
    const std::uint16_t id = low16(uniqueID);
    submit(13, {node, result, lo(id), hi(id), 0});
}

void DiagnosticLog::logOutputSend(std::uint8_t node, std::uint8_t reason, std::int64_t pendingCount) {
    const std::uint16_t n = clamp16(pendingCount);
    submit(14, {node, reason, lo(n), hi(n), 0});
}

void DiagnosticLog::logFloodMode(std::string_view endpointName, bool entered, std::int64_t windowCount) {
    const std::uint16_t h = nameHash16(endpointName);
    const std::uint16_t n = clamp16(windowCount);
    submit(15, {lo(h), hi(h), flag(entered), lo(n), hi(n)});
}

void DiagnosticLog::logMutedDrop(std::string_view endpointName, std::int64_t droppedCount) {
    const std::uint16_t h = nameHash16(endpointName);
    const std::uint16_t n = clamp16(droppedCount);
    submit(16, {lo(h), hi(h), lo(n), hi(n), 0});
}

void DiagnosticLog::logSetupNotification(std::uint8_t code, std::int64_t sourceCount, std::int64_t destinationCount) {
    submit(17, {code, clamp8(sourceCount), clamp8(destinationCount), 0, 0});
}

void DiagnosticLog::logVirtualPortFailure(bool isOutput, std::int32_t status) {
    const std::uint16_t s = low16(status);
    submit(18, {flag(isOutput), lo(s), hi(s), 0, 0});
}

void DiagnosticLog::logNRPNFlush(std::uint8_t channel, bool flushAll) {
    submit(19, {channel, flag(flushAll), 0, 0, 0});
}

void DiagnosticLog::logNodeExit(std::uint8_t position, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    submit(20, {position, status, data1, data2, 0});
}

void DiagnosticLog::logMPEDetection(std::uint8_t detection, std::uint16_t value, std::uint8_t detail,
                                    std::uint8_t zone) {
    submit(21, {detection, lo(value), hi(value), detail, zone});
}

void DiagnosticLog::logSysExIn(std::uint8_t node, std::int64_t length, std::uint8_t byte1, std::uint8_t byte2) {
    const std::uint16_t n = clamp16(length);
    submit(22, {node, lo(n), hi(n), byte1, byte2});
}

void DiagnosticLog::logSysExOut(std::uint8_t node, std::int64_t length, std::uint8_t byte1, std::uint8_t byte2) {
    const std::uint16_t n = clamp16(length);
    submit(23, {node, lo(n), hi(n), byte1, byte2});
}

}  // namespace qv
