// The count of the calling thread's allocations, for the tests that show a stretch of code on their
// own thread allocates nothing. The counting operator new is server_log_test.cpp's; a build without
// it (a sanitizer's runtime brings its own, and the Windows tests leave it out) counts nothing.
#ifndef TESTS_CORE_ALLOCATIONS_H
#define TESTS_CORE_ALLOCATIONS_H

#include <cstdint>

#if BC_COUNT_ALLOCATIONS
constexpr bool AllocationsCounted = true;
#else
constexpr bool AllocationsCounted = false;
#endif

// Every operator new of this thread so far; stays 0 where AllocationsCounted is false.
inline thread_local uint64_t Allocations = 0;

#endif
