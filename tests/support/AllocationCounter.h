// Counts every allocation through operator new in the test program that includes this
// header, so a test can prove a loop allocates nothing once warmed up. Include it in one
// source file of a test program only: it replaces the global allocation functions.
#ifndef DUNMARROW_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_
#define DUNMARROW_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_

#include <atomic>
#include <cstdlib>
#include <new>

namespace dunmarrow::test {
inline std::atomic<long> gAllocations{0};
// Allocations made so far by the whole program.
inline long AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }
}  // namespace dunmarrow::test

void* operator new(std::size_t size) {
  dunmarrow::test::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// The operators below pair with the one above; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#endif  // DUNMARROW_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_
