// Notifications to the host through the notify function it lent at ExportedInit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_functions.h"
#include "frame/singleton.h"

// Event ids of the notifications.
namespace VANTRELL_SCREENSHARE {
inline constexpr uint64_t kEventShareStatus = 13800834;
inline constexpr uint64_t kEventShareWindowChanged = 13800048;
inline constexpr uint64_t kEventShareDesktopChanged = 13800549;
inline constexpr uint64_t kEventDesktopThumbnails = 13800625;
inline constexpr uint64_t kEventWindowThumbnails = 13800676;
inline constexpr uint64_t kEventCaptureCardStatus = 13800373;

// Payload of the status and change notifications: up to two int64_t, built on
// the notifying thread's stack, valid only during the notify call.
struct TwoValuePayload {
  alignas(8) int64_t first;
  alignas(8) int64_t second;
};

struct OneValuePayload {
  alignas(8) int64_t value;
};

// Payload of the thumbnail notifications: the array and its buffers are freed
// as soon as the notify call returns.
struct ThumbnailListPayload {
  const void* records;  // first ThumbnailFFI
  int32_t count;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(TwoValuePayload) == 16 && offsetof(TwoValuePayload, second) == 8);
static_assert(sizeof(OneValuePayload) == 8);
static_assert(sizeof(ThumbnailListPayload) == 8 && offsetof(ThumbnailListPayload, count) == 4);
#endif

// One thumbnail as the capture library delivered it, before export.
struct ThumbnailEntry {
  double sourceId;
  std::string text;
};
}  // namespace VANTRELL_SCREENSHARE

// Every operation runs on the thread where its event arises and calls the
// notify function there; none takes a lock. Without a notify function (before
// ExportedInit, after ExportedUninit) a notification is dropped with a level-4
// line. [any thread]
class Notifier : public VANTRELL_COMMON::Singleton<Notifier> {
 public:
  void SetNotifyFunction(VANTRELL_COMMON::NotifyFunction notify) { m_notify = notify; }

  void NotifyShareStatus(const int& status, const int& detail);             // 13800834
  void NotifyShareWindowChanged(int64_t first, int64_t second);             // 13800048
  void NotifyShareDesktopChanged(int64_t desktop);                          // 13800549
  void NotifyDesktopThumbnails(const std::vector<VANTRELL_SCREENSHARE::ThumbnailEntry>& list);
  void NotifyWindowThumbnails(const std::vector<VANTRELL_SCREENSHARE::ThumbnailEntry>& list);
  void NotifyCaptureCardStatus(int64_t first, int64_t second);              // 13800373

 private:
  void Send(uint64_t eventId, void* payload);
  void SendThumbnails(uint64_t eventId,
                      const std::vector<VANTRELL_SCREENSHARE::ThumbnailEntry>& list);

  VANTRELL_COMMON::NotifyFunction m_notify = nullptr;
};
