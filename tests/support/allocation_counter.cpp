#include "tests/support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-locals: reachable from operator new before and after any
// constructor of this program runs.
thread_local bool t_counting = false;
thread_local uint64_t t_allocations = 0;

void* Allocate(std::size_t size) {
  if (t_counting) ++t_allocations;
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every unaligned form, so that no pointer of another allocator reaches these
// deletes (sanitizers check that new and delete pair up). Over-aligned
// allocations keep the library's own pair and are not counted.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace VANTRELL_TEST {

void AllocationCounter::Start() {
  if (m_running) return;
  m_startedAt = t_allocations;
  m_running = true;
  t_counting = true;
}

void AllocationCounter::Stop() {
  if (!m_running) return;
  t_counting = false;
  m_running = false;
  m_counted += t_allocations - m_startedAt;
}

uint64_t AllocationCounter::Count() const {
  return m_counted + (m_running ? t_allocations - m_startedAt : 0);
}

}  // namespace VANTRELL_TEST
