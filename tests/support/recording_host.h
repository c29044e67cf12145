// A host for tests: the notify function and the 16-entry event loop table,
// each recording what the plug-in passes. Plain functions, so one per process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/host_functions.h"

namespace VANTRELL_TEST {

struct EntryCall {
  int entry;
  uint64_t value;                          // handle or value argument, 0 if none
  VANTRELL_COMMON::HostCallback callback;  // callback argument, null if none
  void* context;
};

struct Notification {
  std::string caller;
  uint64_t eventId;
  std::vector<uint8_t> payload;  // the payload's bytes as the host reads them
  // For thumbnail lists: (id, text) of every record, read during the call.
  std::vector<std::pair<double, std::string>> thumbnails;
};

class RecordingHost {
 public:
  static RecordingHost& Instance();

  // Every entry set; entry 1 returns kTickHandle, entries 3/5/8/10/11 return
  // increasing task handles from kFirstTaskHandle.
  static constexpr uint64_t kTickHandle = 0x1234'5678'9ABCull;
  static constexpr uint64_t kFirstTaskHandle = 0x5'0000'0001ull;
  VANTRELL_COMMON::HostEventLoopTable Table() const;
  static int32_t VANTRELL_CALL Notify(const char* caller, uint64_t eventId, void* payload);

  void Reset();
  std::vector<EntryCall> Calls() const;
  std::vector<Notification> Notifications() const;
  // Calls the tick function registered through entry 1, as the host's loop does.
  void Tick() const;
  // Runs every callback the plug-in handed to entries 3, 5, 7 to 11 with its context.
  void RunTasks();

  // Recorders, public so the entry functions can reach them.
  void Record(const EntryCall& call);
  uint64_t NextTaskHandle();
  void RecordNotification(Notification notification);

 private:
  mutable std::mutex m_mutex;
  std::vector<EntryCall> m_calls;
  std::vector<Notification> m_notifications;
  VANTRELL_COMMON::HostCallback m_tick = nullptr;
  uint64_t m_nextTask = kFirstTaskHandle;
};

}  // namespace VANTRELL_TEST
