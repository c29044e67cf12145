// Heap results handed to the host, and who keeps them alive until it is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/singleton.h"

namespace VANTRELL_SCREENSHARE {

class __ResourceBase__ {
 public:
  virtual ~__ResourceBase__() = default;
};

// Owns one malloc-compatible buffer and frees it with free. Null is allowed.
template <typename T>
class __PointerResource__ : public __ResourceBase__ {
 public:
  explicit __PointerResource__(T* buffer) : m_pBuffer(buffer) {}
  ~__PointerResource__() override {
    if (m_pBuffer != nullptr) std::free(const_cast<void*>(static_cast<const void*>(m_pBuffer)));
  }
  __PointerResource__(const __PointerResource__&) = delete;
  __PointerResource__& operator=(const __PointerResource__&) = delete;

 private:
  T* m_pBuffer;
};

// The resources of one method call or one notification, destroyed in the
// order they were added when the last holder lets go.
class __ResourceCollection__ {
 public:
  void Add(const std::shared_ptr<__ResourceBase__>& resource) { m_resources.push_back(resource); }
  std::size_t Size() const { return m_resources.size(); }

 private:
  std::vector<std::shared_ptr<__ResourceBase__>> m_resources;
};

// Collections parked under the method id until the host drops them or calls the
// same method again. Lives until the library is unloaded. [host thread]
class __ResourceCollectionPool__ : public VANTRELL_COMMON::Singleton<__ResourceCollectionPool__> {
 public:
  // Replaces (and so releases) a collection already stored under the id.
  void Add(uint64_t methodId, std::shared_ptr<__ResourceCollection__> collection);
  // Releases the collection of the id, if any.
  void Drop(uint64_t methodId);
  bool Contains(uint64_t methodId) const;

 private:
  // Method calls may come from several host threads once the first has
  // returned; the lock keeps the map whole. Collections die outside it.
  mutable std::mutex m_mutex;
  std::map<uint64_t, std::shared_ptr<__ResourceCollection__>> m_collections;
};

// Allocates with malloc; throws std::bad_alloc when the heap is exhausted.
// Zero bytes still give a distinct, freeable buffer.
void* AllocateResult(std::size_t bytes);

// Copies text and its terminating zero into a new buffer owned by collection,
// and points out at it.
void ExportText(const std::string& text, const char*& out, __ResourceCollection__& collection);

// One array of text pointers (owned by collection) with one owned copy per text.
void ExportTextList(const std::vector<std::string>& texts, const char**& outArray,
                    int32_t& outCount, __ResourceCollection__& collection);

// Wraps a buffer from AllocateResult in its resource; frees it if that fails.
template <typename T>
std::shared_ptr<__ResourceBase__> AdoptResult(T* buffer) {
  try {
    return std::make_shared<__PointerResource__<T>>(buffer);
  } catch (...) {
    std::free(const_cast<void*>(static_cast<const void*>(buffer)));
    throw;
  }
}

// A zero-filled array of count records owned by collection.
template <typename Record>
Record* ExportRecords(std::size_t count, __ResourceCollection__& collection) {
  auto* records = static_cast<Record*>(AllocateResult(count * sizeof(Record)));
  collection.Add(AdoptResult(records));
  return records;
}

}  // namespace VANTRELL_SCREENSHARE
