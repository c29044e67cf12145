/*
 * Each event loop entry is a free function that appends an EntryCall, tagged with its entry
 * number, to the single RecordingHost instance; entries that hand out task handles draw them from
 * a counter. Table() fills a HostEventLoopTable with these functions, using template instances so
 * one body serves several entry numbers. Notify copies the payload bytes and any thumbnail records
 * during the call. Tests then read copies of the lists, call the registered tick or run the
 * recorded callbacks. Reset restores the empty lists and the first task handle.
 */
#include "tests/support/recording_host.h"

#include <cstring>

#include "frame/notifier.h"
#include "screenshare/ffi_records.h"

namespace VANTRELL_TEST {
namespace {

using VANTRELL_COMMON::HostCallback;

RecordingHost& Host() { return RecordingHost::Instance(); }

uint32_t VANTRELL_CALL Invoke2(uint32_t a, uint32_t b) {
  // Packs both arguments into value with b in the high 32 bits: a=1 and b=2 record
  // 0x0000000200000001.
  Host().Record({0, (uint64_t{b} << 32) | a, nullptr, nullptr});
  return a + b;
}
uint64_t VANTRELL_CALL RegisterTick(HostCallback tick, void* context) {
  Host().Record({1, 0, tick, context});
  return RecordingHost::kTickHandle;
}
template <int entry>
void VANTRELL_CALL TakeHandle(uint64_t handle) {
  Host().Record({entry, handle, nullptr, nullptr});
}
template <int entry>
uint64_t VANTRELL_CALL AddWithValue(uint64_t value, HostCallback callback, void* context) {
  Host().Record({entry, value, callback, context});
  return Host().NextTaskHandle();
}
template <int entry>
uint64_t VANTRELL_CALL AddPosted(HostCallback callback, void* context) {
  Host().Record({entry, 0, callback, context});
  return Host().NextTaskHandle();
}
template <int entry>
void VANTRELL_CALL Post(HostCallback callback, void* context) {
  Host().Record({entry, 0, callback, context});
}
uint32_t VANTRELL_CALL Invoke3(uint32_t a, uint32_t b, uint32_t c) {
  // Records the sum and returns the product: arguments 2, 3 and 4 record 9 and return 24.
  Host().Record({15, uint64_t{a} + b + c, nullptr, nullptr});
  return a * b * c;
}

}  // namespace

RecordingHost& RecordingHost::Instance() {
  static RecordingHost host;
  return host;
}

VANTRELL_COMMON::HostEventLoopTable RecordingHost::Table() const {
  VANTRELL_COMMON::HostEventLoopTable table{};
  table.invoke2 = Invoke2;
  table.registerTick = RegisterTick;
  table.unregisterTick = TakeHandle<2>;
  table.addRepeatingTask = AddWithValue<3>;
  table.removeRepeatingTask = TakeHandle<4>;
  table.addOnceTask = AddWithValue<5>;
  table.removeOnceTask = TakeHandle<6>;
  table.postTaskA = Post<7>;
  table.addPostedTaskA = AddPosted<8>;
  table.postTaskB = Post<9>;
  table.addPostedTaskB = AddPosted<10>;
  table.addPostedTaskC = AddPosted<11>;
  table.removePostedTaskA = TakeHandle<12>;
  table.removePostedTaskB = TakeHandle<13>;
  table.removePostedTaskC = TakeHandle<14>;
  table.invoke3 = Invoke3;
  return table;
}

int32_t VANTRELL_CALL RecordingHost::Notify(const char* caller, uint64_t eventId, void* payload) {
  using namespace VANTRELL_SCREENSHARE;
  Notification notification{caller != nullptr ? caller : "(null)", eventId, {}, {}};
  // This many bytes are copied from payload below, so payload must point at no fewer: 8 for
  // kEventShareDesktopChanged, sizeof(ThumbnailListPayload) for the two thumbnail events, and 16
  // for every other event.
  std::size_t bytes = 16;
  if (eventId == kEventShareDesktopChanged) bytes = 8;
  if (eventId == kEventDesktopThumbnails || eventId == kEventWindowThumbnails) {
    bytes = sizeof(ThumbnailListPayload);
    const auto* list = static_cast<const ThumbnailListPayload*>(payload);
    const auto* records = static_cast<const ThumbnailFFI*>(list->records);
    // Copies the id and text of each of list->count records; a count of zero or less copies none.
    for (int32_t i = 0; i < list->count; ++i) {
      notification.thumbnails.emplace_back(records[i].sourceId, records[i].text);
    }
  }
  const auto* begin = static_cast<const uint8_t*>(payload);
  notification.payload.assign(begin, begin + bytes);
  Host().RecordNotification(std::move(notification));
  return 0;
}

void RecordingHost::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
  m_notifications.clear();
  m_tick = nullptr;
  m_nextTask = kFirstTaskHandle;
}

std::vector<EntryCall> RecordingHost::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::vector<Notification> RecordingHost::Notifications() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notifications;
}

void RecordingHost::Tick() const {
  HostCallback tick;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    tick = m_tick;
  }
  // The tick runs outside the lock, so a tick that calls back into Record or NextTaskHandle does
  // not block on the non-recursive m_mutex.
  if (tick != nullptr) tick(nullptr);
}

void RecordingHost::RunTasks() {
  // Iterates over the copy returned by Calls(), so callbacks that record new entries neither block
  // on the lock nor disturb the loop; entries added during this pass are not run in it. Entry 1 is
  // skipped because its callback is the tick.
  for (const EntryCall& call : Calls()) {
    if (call.callback != nullptr && call.entry != 1) call.callback(call.context);
  }
}

void RecordingHost::Record(const EntryCall& call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(call);
  // A later registration through entry 1 replaces the remembered tick.
  if (call.entry == 1) m_tick = call.callback;
}

uint64_t RecordingHost::NextTaskHandle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nextTask++;
}

void RecordingHost::RecordNotification(Notification notification) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notifications.push_back(std::move(notification));
}

}  // namespace VANTRELL_TEST
