// Notifications to the host through the notify function it lent at ExportedInit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "frame/host_functions.h"
#include "frame/singleton.h"

// Event ids and payloads of the notifications, from the hosts' header.
namespace VANTRELL_SCREENSHARE {
inline constexpr uint64_t kEventShareStatus = VantrellEvent_NotifyShareStatus;
inline constexpr uint64_t kEventShareWindowChanged = VantrellEvent_NotifyShareWindowChanged;
inline constexpr uint64_t kEventShareDesktopChanged = VantrellEvent_NotifyShareDesktopChanged;
inline constexpr uint64_t kEventDesktopThumbnails = VantrellEvent_NotifyDesktopThumbnails;
inline constexpr uint64_t kEventWindowThumbnails = VantrellEvent_NotifyWindowThumbnails;
inline constexpr uint64_t kEventCaptureCardStatus = VantrellEvent_NotifyCaptureCardStatus;

// Built on the notifying thread's stack, valid only during the notify call.
using TwoValuePayload = VantrellTwoValuePayload;
using OneValuePayload = VantrellOneValuePayload;
// The array and its buffers are freed as soon as the notify call returns.
using ThumbnailListPayload = VantrellThumbnailListPayload;

// One thumbnail as the capture library delivered it, before export.
struct ThumbnailEntry {
  double sourceId;
  std::string text;
};
}  // namespace VANTRELL_SCREENSHARE

// Every operation runs on the thread where its event arises and calls the
// notify function there. Without a notify function (before ExportedInit, after
// ExportedUninit) a notification is dropped with a level-4 line. Kept from
// first use until the plug-in is unloaded, because a capture thread may answer
// after ExportedUninit. [any thread]
class Notifier : public VANTRELL_COMMON::Singleton<Notifier> {
 public:
  // Replacing or removing the function waits for notifications in flight, so
  // once ExportedUninit has set null the host's function is never called
  // again. [host thread, alone: ExportedInit, ExportedUninit]
  void SetNotifyFunction(VANTRELL_COMMON::NotifyFunction notify);

  void NotifyShareStatus(const int& status, const int& detail);  // 13800834
  void NotifyShareWindowChanged(int64_t first, int64_t second);  // 13800048
  void NotifyShareDesktopChanged(int64_t desktop);               // 13800549
  void NotifyDesktopThumbnails(const std::vector<VANTRELL_SCREENSHARE::ThumbnailEntry>& list);
  void NotifyWindowThumbnails(const std::vector<VANTRELL_SCREENSHARE::ThumbnailEntry>& list);
  void NotifyCaptureCardStatus(int64_t first, int64_t second);  // 13800373

 private:
  void Send(uint64_t eventId, void* payload);
  void SendThumbnails(uint64_t eventId,
                      const std::vector<VANTRELL_SCREENSHARE::ThumbnailEntry>& list);

  // Shared by every notification in flight, taken alone to change m_notify.
  std::shared_mutex m_mutex;
  VANTRELL_COMMON::NotifyFunction m_notify = nullptr;
};
