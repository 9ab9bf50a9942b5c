// Counts the heap allocations made on the calling thread while an AllocationCounter lives.
//
// Link allocation_counter.cpp into the test executable: it replaces the global operator new (and
// its array, aligned and nothrow forms) with versions that count, per thread, while a counter is
// active on that thread, and then allocate with std::malloc. Allocations on other threads and
// outside a counter are not counted.
//
// Threads: a counter counts only its own thread; counters on different threads are independent.
#pragma once

#include <cstddef>

namespace test_support {

class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations on this thread since the counter was made.
    std::size_t count() const noexcept;

  private:
    std::size_t start;
    bool wasActive;
};

}  // namespace test_support
