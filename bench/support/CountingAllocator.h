// Benchmarks only: replaces the global allocator to count heap traffic, so a
// benchmark can report allocations and bytes per event. Include it in exactly
// one file of a benchmark program (each program is one file).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Replacing operator new makes GCC see free() on "new" memory everywhere.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qv::bench {

// Process-wide totals since start.
inline std::atomic<std::size_t> gAllocations{0};
inline std::atomic<std::size_t> gAllocatedBytes{0};

inline void* countedAlloc(std::size_t size) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gAllocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

// The totals at one moment, and what was allocated since.
struct AllocationMark {
    std::size_t count = gAllocations.load(std::memory_order_relaxed);
    std::size_t bytes = gAllocatedBytes.load(std::memory_order_relaxed);
    std::size_t countSince() const { return gAllocations.load(std::memory_order_relaxed) - count; }
    std::size_t bytesSince() const { return gAllocatedBytes.load(std::memory_order_relaxed) - bytes; }
};

}  // namespace qv::bench

void* operator new(std::size_t size) {
    if (void* p = qv::bench::countedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = qv::bench::countedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return qv::bench::countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return qv::bench::countedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
