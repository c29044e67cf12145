// Counts the calling thread's operator new calls, to show that a path
// allocates nothing. allocation_counter.cpp replaces the global operator new
// and delete (through malloc and free) of the program it is built into, and
// so of every library that program loads: build it into one test program
// only, never into a library. Allocations of C code (malloc) are not counted.
#pragma once

#include <cstdint>

namespace VANTRELL_TEST {

// Counts while started; the counts of several runs add up. Counts the
// allocations of the thread that calls it, which must be one thread. [test
// thread]
class AllocationCounter {
 public:
  void Start();
  void Stop();
  uint64_t Count() const;

 private:
  uint64_t m_counted = 0;
  uint64_t m_startedAt = 0;
  bool m_running = false;
};

}  // namespace VANTRELL_TEST
