// The queue that carries a capture card's sound to the audio plug-in: a ring
// of 128 equal elements (10 ms of sound each) with one writer and one reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace VANTRELL_SCREENSHARE {

// Producer: the capture card's sound delivery [peer audio thread], through
// WriteElement. Consumer: the audio plug-in's pull [peer audio thread of the
// audio plug-in], through ReadElement and ReadAvailable. Init runs before
// either starts [host thread].
//
// The copy paths take no lock: each index is advanced by its own side only and
// published with release; the other side reads it with acquire before it
// touches the slot it covers. A stale index can only make the ring look fuller
// to the writer and emptier to the reader.
class AudioBuffer {
 public:
  static constexpr int32_t kSlotCount = 128;

  AudioBuffer();
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Allocates 128 × elementSize bytes. False, and no ring, for a size below 1
  // or storage that cannot be had; false and the ring kept on a second call.
  // [host thread]
  bool Init(int32_t elementSize);

  // Copies one element from source (the caller's, elementSize bytes); 1, or 0
  // without a ring or a free slot (nothing is overwritten). [writer]
  int32_t WriteElement(const char* source);
  // Copies the oldest element to destination (the caller's, elementSize
  // bytes); 1, or 0 without a ring or an element (destination untouched).
  // [reader]
  int32_t ReadElement(char* destination);
  // Readable elements, 0 to 128; 0 without a ring. Under the buffer's lock.
  // [reader]
  int32_t ReadAvailable();
  int32_t ElementSize() const;  // 0 without a ring. [any thread]

  // The two indices, -1 without a ring; for tests. [either side]
  int32_t WriteIndexForTesting() const;
  int32_t ReadIndexForTesting() const;

 private:
  struct Ring {
    // Each index on a cache line of its own, and the fields both sides only
    // read on another, so that neither side's store evicts what the other reads.
    int32_t slotCount = kSlotCount;
    alignas(64) std::atomic<int32_t> writeIndex{0};      // advanced by the writer only
    alignas(64) std::atomic<int32_t> readIndex{0};       // advanced by the reader only
    alignas(64) int32_t indexMask = 2 * kSlotCount - 1;  // modulo 256: full and empty differ
    int32_t slotMask = kSlotCount - 1;
    int32_t elementSize = 0;
    std::unique_ptr<char[]> storage;  // slotCount × elementSize, owned
  };

  std::unique_ptr<Ring> m_ring;
  std::mutex m_lock;  // ReadAvailable only
};

}  // namespace VANTRELL_SCREENSHARE
