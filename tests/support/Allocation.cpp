/*
 * Replaces the program's operator new and delete so that tests can make an allocation fail, count
 * live blocks and see the largest request. The replaced operators end in Allocate or Free, which
 * read and update a few atomics that the scope objects set and clear. The size to fail is one slot
 * for the whole program: arming a second failure overwrites the first, and either destructor
 * disarms the slot.
 */
#include "tests/support/Allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kAnySize = ~std::size_t(0);
// Zero means disarmed, so a failure of a zero-byte request cannot be armed.
constexpr std::size_t kNoFailure = 0;

std::atomic<std::size_t> failSize{kNoFailure};
std::atomic<long> liveBlocks{0};
std::atomic<bool> measuring{false};
std::atomic<std::size_t> largest{0};

void* Allocate(std::size_t size) {
    std::size_t armed = failSize.load();
    // The exchange disarms the slot before the throw, so one thread alone takes the failure and
    // later allocations succeed.
    if (armed != kNoFailure && (armed == kAnySize || armed == size) &&
        failSize.compare_exchange_strong(armed, kNoFailure)) {
        throw std::bad_alloc();
    }
    if (measuring.load()) {
        std::size_t seen = largest.load();
        // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
        // size.
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would pass for exhausted memory.
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    liveBlocks.fetch_add(1);
    return block;
}

void Free(void* block) {
    if (!block) return;
    liveBlocks.fetch_sub(1);
    std::free(block);
}

}  // namespace

namespace test_support {

FailAllocationOfSize::FailAllocationOfSize(std::size_t size) { failSize.store(size); }
FailAllocationOfSize::~FailAllocationOfSize() { failSize.store(kNoFailure); }
FailNextAllocation::FailNextAllocation() { failSize.store(kAnySize); }
FailNextAllocation::~FailNextAllocation() { failSize.store(kNoFailure); }
long LiveAllocations() { return liveBlocks.load(); }
LargestAllocation::LargestAllocation() {
    largest.store(0);
    measuring.store(true);
}
LargestAllocation::~LargestAllocation() { measuring.store(false); }
std::size_t LargestAllocation::size() const { return largest.load(); }

}  // namespace test_support

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
