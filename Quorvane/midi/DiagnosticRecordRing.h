// DiagnosticRecordRing: the bounded hand-off between threads that record
// diagnostic events and the one thread that appends them to the log's image.
//
// A fixed array of cells, each with a sequence number (after Dmitry Vyukov's
// bounded queue): any number of producers push without locks or allocation,
// one consumer drains. A push into a full ring fails at once instead of
// waiting. Producers that claim cells in turn (one thread's pushes, or pushes
// ordered by happens-before) are drained in that order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

namespace qv {

// What a record call hands over: its kind and payload, built by the caller.
struct PendingRecord {
    std::uint8_t kind = 0;
    std::array<std::uint8_t, 5> payload{};
    bool operator==(const PendingRecord&) const = default;
};

class DiagnosticRecordRing {
public:
    // Precondition: capacity is a power of two, at least 2 and at most 2^30
    // (sequence numbers are 32-bit and compared by difference).
    explicit DiagnosticRecordRing(std::size_t capacity)
        : cells_(std::make_unique<Cell[]>(capacity)), mask_(capacity - 1) {
        for (std::size_t i = 0; i < capacity; ++i) cells_[i].seq.store(static_cast<std::uint32_t>(i));
    }
    DiagnosticRecordRing(const DiagnosticRecordRing&) = delete;
    DiagnosticRecordRing& operator=(const DiagnosticRecordRing&) = delete;

    std::size_t capacity() const { return mask_ + 1; }

    // Any thread. False when the ring is full; nothing is stored then.
    bool tryPush(const PendingRecord& record) {
        std::uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[pos & mask_];
            const std::uint32_t seq = cell->seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::int32_t>(seq - static_cast<std::uint32_t>(pos));
            if (diff == 0) {
                // seq_cst: a consumer that reads claimedEnd() after its own
                // seq_cst step sees this claim (the log's wake-up relies on it).
                if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                      std::memory_order_relaxed))
                    break;
            } else if (diff < 0) {
                return false;  // the cell still holds a record from one lap ago
            } else {
                pos = enqueuePos_.load(std::memory_order_relaxed);
            }
        }
        cell->record = record;
        cell->seq.store(static_cast<std::uint32_t>(pos + 1), std::memory_order_release);
        return true;
    }

    // Consumer side. Every push claimed so far; later ones may be claimed
    // while the consumer drains up to this.
    std::uint64_t claimedEnd() const { return enqueuePos_.load(std::memory_order_seq_cst); }

    // The consumer: whether every record claimed so far was drained.
    bool drained() const { return dequeuePos_ == claimedEnd(); }

    // The single consumer: hands each record claimed before `end` to `sink`,
    // oldest first. A claimed cell whose producer has not finished writing is
    // waited for; that takes a handful of instructions unless the producer
    // was preempted. Returns how many records were handed over.
    template <typename Sink>
    std::size_t drainUntil(std::uint64_t end, Sink&& sink) {
        std::size_t n = 0;
        for (; dequeuePos_ < end; ++dequeuePos_, ++n) {
            Cell& cell = cells_[dequeuePos_ & mask_];
            const auto ready = static_cast<std::uint32_t>(dequeuePos_ + 1);
            while (cell.seq.load(std::memory_order_acquire) != ready) std::this_thread::yield();
            const PendingRecord record = cell.record;
            // Frees the cell for the push one lap ahead.
            cell.seq.store(static_cast<std::uint32_t>(dequeuePos_ + mask_ + 1), std::memory_order_release);
            sink(record);
        }
        return n;
    }
    template <typename Sink>
    std::size_t drain(Sink&& sink) {
        return drainUntil(claimedEnd(), std::forward<Sink>(sink));
    }

private:
    struct Cell {
        std::atomic<std::uint32_t> seq{0};
        PendingRecord record;
    };

    std::unique_ptr<Cell[]> cells_;
    const std::size_t mask_;
    // Apart from the consumer's position, so producers and consumer do not
    // share a cache line.
    alignas(64) std::atomic<std::uint64_t> enqueuePos_{0};
    alignas(64) std::uint64_t dequeuePos_ = 0;  // consumer only
};

}  // namespace qv
