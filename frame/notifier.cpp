/*
 * Turns plug-in events into calls of the host's notify function. Each Notify method builds its
 * payload on the stack and goes through Send, which holds the mutex shared during the call, so
 * SetNotifyFunction, taking it alone, waits for calls in flight.
 */
#include "frame/notifier.h"

#include <memory>

#include "bridge/resources.h"
#include "frame/log_instance.h"
#include "screenshare/ffi_records.h"

using VANTRELL_SCREENSHARE::ThumbnailEntry;

void Notifier::SetNotifyFunction(VANTRELL_COMMON::NotifyFunction notify) {
  std::unique_lock<std::shared_mutex> lock(m_mutex);
  m_notify = notify;
}

void Notifier::Send(uint64_t eventId, void* payload) {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  // The shared lock is held through both the check and the call, so m_notify cannot become null
  // between them.
  if (m_notify == nullptr) {
    VANTRELL_LOG::Log(4, "notification {} dropped: no notify function", eventId);
    return;
  }
  m_notify(VANTRELL_COMMON::kCallerId, eventId, payload);
}

void Notifier::NotifyShareStatus(const int& status, const int& detail) {
  VANTRELL_SCREENSHARE::TwoValuePayload payload{status, detail};
  Send(VANTRELL_SCREENSHARE::kEventShareStatus, &payload);
}

void Notifier::NotifyShareWindowChanged(int64_t first, int64_t second) {
  VANTRELL_SCREENSHARE::TwoValuePayload payload{first, second};
  Send(VANTRELL_SCREENSHARE::kEventShareWindowChanged, &payload);
}

void Notifier::NotifyShareDesktopChanged(int64_t desktop) {
  VANTRELL_SCREENSHARE::OneValuePayload payload{desktop};
  Send(VANTRELL_SCREENSHARE::kEventShareDesktopChanged, &payload);
}

void Notifier::NotifyCaptureCardStatus(int64_t first, int64_t second) {
  VANTRELL_SCREENSHARE::TwoValuePayload payload{first, second};
  Send(VANTRELL_SCREENSHARE::kEventCaptureCardStatus, &payload);
}

void Notifier::NotifyDesktopThumbnails(const std::vector<ThumbnailEntry>& list) {
  SendThumbnails(VANTRELL_SCREENSHARE::kEventDesktopThumbnails, list);
}

void Notifier::NotifyWindowThumbnails(const std::vector<ThumbnailEntry>& list) {
  SendThumbnails(VANTRELL_SCREENSHARE::kEventWindowThumbnails, list);
}

void Notifier::SendThumbnails(uint64_t eventId, const std::vector<ThumbnailEntry>& list) {
  using namespace VANTRELL_SCREENSHARE;
  // A local collection: every buffer dies when this returns, also by exception.
  __ResourceCollection__ collection;
  // One record per entry, allocated in collection like every text buffer.
  auto* records = ExportRecords<ThumbnailFFI>(list.size(), collection);
  for (std::size_t i = 0; i < list.size(); ++i) {
    records[i].sourceId = list[i].sourceId;
    // Each text is copied into a buffer of collection and written into the record's text field.
    ExportText(list[i].text, records[i].text, collection);
  }
  // The count crosses as int32_t, and the host may read the array only during the notify call.
  ThumbnailListPayload payload{records, static_cast<int32_t>(list.size())};
  Send(eventId, &payload);
}
