/*
 * Parks result collections per method id in a mutex-guarded map, and builds the buffers that fill
 * them: each comes zero-filled from calloc and is wrapped in a resource and added to a collection
 * before the caller sees it.
 */
#include "bridge/resources.h"

#include <cstring>
#include <new>
#include <utility>

namespace VANTRELL_SCREENSHARE {

void __ResourceCollectionPool__::Add(uint64_t methodId,
                                     std::shared_ptr<__ResourceCollection__> collection) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The swap moves any replaced collection into the parameter, so it is destroyed after the
  // unlock, when the function returns.
  std::swap(m_collections[methodId], collection);
  lock.unlock();
  // collection now holds the replaced one, released here.
}

void __ResourceCollectionPool__::Drop(uint64_t methodId) {
  // Declared before the lock guard, so it is destroyed after the lock is released.
  std::shared_ptr<__ResourceCollection__> dropped;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto entry = m_collections.find(methodId);
  if (entry == m_collections.end()) return;
  dropped = std::move(entry->second);
  m_collections.erase(entry);
}

bool __ResourceCollectionPool__::Contains(uint64_t methodId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_collections.count(methodId) != 0;
}

void* AllocateResult(std::size_t bytes) {
  void* buffer = std::calloc(bytes != 0 ? bytes : 1, 1);
  if (buffer == nullptr) throw std::bad_alloc();
  return buffer;
}

void ExportText(const std::string& text, const char*& out, __ResourceCollection__& collection) {
  auto* copy = static_cast<char*>(AllocateResult(text.size() + 1));
  collection.Add(AdoptResult(copy));
  // calloc already zeroed the buffer, so only the characters are copied and the last byte stays
  // the terminator.
  std::memcpy(copy, text.data(), text.size());
  out = copy;
}

void ExportTextList(const std::vector<std::string>& texts, const char**& outArray,
                    int32_t& outCount, __ResourceCollection__& collection) {
  auto* array = static_cast<const char**>(AllocateResult(texts.size() * sizeof(const char*)));
  const auto resource = AdoptResult(array);
  for (std::size_t i = 0; i < texts.size(); ++i) ExportText(texts[i], array[i], collection);
  collection.Add(resource);
  outArray = array;
  outCount = static_cast<int32_t>(texts.size());
}

}  // namespace VANTRELL_SCREENSHARE
