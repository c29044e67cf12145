// Stable desktop ids: a monitor gets an id the first time a backend sees it,
// by a name the system gives it (a RandR monitor name, a display device name),
// and keeps it for the life of the process; no other monitor ever gets it, so
// a share of an id never shows another monitor. Ids are small positive
// integers handed out in order, so a first list shows 1, 2, …
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace VANTRELL_SCREEN_CAPTURE {

class MonitorIds {
 public:
  // The id of the monitor named name, given now if it has none. [any thread]
  int32_t IdOf(const std::string& name);
  // The name an id was given for, or "" for an id never given. [any thread]
  std::string NameOf(int32_t id) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, int32_t> m_ids;
  std::map<int32_t, std::string> m_names;
};

}  // namespace VANTRELL_SCREEN_CAPTURE
