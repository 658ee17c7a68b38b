// Control over operator new in a test program: make one allocation of a
// given size fail, and count the blocks alive, to see that what a call
// allocated it also freed.
#pragma once

#include <cstddef>

namespace test_support {

// The next allocation of exactly `size` bytes throws std::bad_alloc, while
// this object lives.
class FailAllocationOfSize {
public:
    explicit FailAllocationOfSize(std::size_t size);
    ~FailAllocationOfSize();
};

// The next allocation of any size throws std::bad_alloc, while this object lives.
class FailNextAllocation {
public:
    FailNextAllocation();
    ~FailNextAllocation();
};

// Blocks allocated with operator new and not yet freed.
long LiveAllocations();

// The largest block asked of operator new while this object lives (one at a
// time), to see that a call's memory does not grow with its input.
class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    std::size_t size() const;
};

}  // namespace test_support
