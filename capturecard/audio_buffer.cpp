/*
 * Implements the ring with indices that run modulo 256 over 128 slots: write minus read, masked
 * with 255, is the count of queued elements, so 0 means empty and 128 means full without a spare
 * slot.
 */
#include "capturecard/audio_buffer.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace VANTRELL_SCREENSHARE {

AudioBuffer::AudioBuffer() = default;
AudioBuffer::~AudioBuffer() = default;

bool AudioBuffer::Init(int32_t elementSize) {
  if (elementSize < 1 || m_ring) return false;
  const auto slotBytes = static_cast<std::size_t>(elementSize);
  // 128 × a large element does not fit a 32-bit address space.
  if (slotBytes > std::numeric_limits<std::size_t>::max() / kSlotCount) return false;
  // Storage is allocated with nothrow before the ring exists, so a failure returns false and
  // leaves m_ring null.
  std::unique_ptr<char[]> storage(new (std::nothrow) char[slotBytes * kSlotCount]);
  if (!storage) return false;
  auto ring = std::make_unique<Ring>();
  ring->elementSize = elementSize;
  ring->storage = std::move(storage);
  m_ring = std::move(ring);
  return true;
}

int32_t AudioBuffer::WriteElement(const char* source) {
  Ring* ring = m_ring.get();
  if (ring == nullptr) return 0;
  const int32_t write = ring->writeIndex.load(std::memory_order_relaxed);
  const int32_t read = ring->readIndex.load(std::memory_order_acquire);
  // For write 5 and read 250, (5 − 250) & 255 is 11 queued, so 117 slots are free.
  const int32_t writable = ring->slotCount - ((write - read) & ring->indexMask);
  if (writable < 1) return 0;
  const auto size = static_cast<std::size_t>(ring->elementSize);
  // The slot is the index masked with 127, so index 130 writes slot 2.
  std::memcpy(ring->storage.get() + static_cast<std::size_t>(write & ring->slotMask) * size, source,
              size);
  // Published only after the copy, with release, so a reader that sees the new index also sees the
  // bytes.
  ring->writeIndex.store((write + 1) & ring->indexMask, std::memory_order_release);
  return 1;
}

int32_t AudioBuffer::ReadElement(char* destination) {
  Ring* ring = m_ring.get();
  if (ring == nullptr) return 0;
  const int32_t read = ring->readIndex.load(std::memory_order_relaxed);
  const int32_t write = ring->writeIndex.load(std::memory_order_acquire);
  if (((write - read) & ring->indexMask) < 1) return 0;
  const auto size = static_cast<std::size_t>(ring->elementSize);
  std::memcpy(destination,
              ring->storage.get() + static_cast<std::size_t>(read & ring->slotMask) * size, size);
  // The slot is handed back to the writer only after its bytes were copied out.
  ring->readIndex.store((read + 1) & ring->indexMask, std::memory_order_release);
  return 1;
}

int32_t AudioBuffer::ReadAvailable() {
  std::lock_guard<std::mutex> lock(m_lock);
  const Ring* ring = m_ring.get();
  if (ring == nullptr) return 0;
  // The indices are loaded separately, so with both sides running the count can be off by the
  // elements moved between the loads.
  return (ring->writeIndex.load(std::memory_order_acquire) -
          ring->readIndex.load(std::memory_order_acquire)) &
         ring->indexMask;
}

int32_t AudioBuffer::ElementSize() const { return m_ring ? m_ring->elementSize : 0; }

int32_t AudioBuffer::WriteIndexForTesting() const {
  return m_ring ? m_ring->writeIndex.load(std::memory_order_acquire) : -1;
}

int32_t AudioBuffer::ReadIndexForTesting() const {
  return m_ring ? m_ring->readIndex.load(std::memory_order_acquire) : -1;
}

}  // namespace VANTRELL_SCREENSHARE
