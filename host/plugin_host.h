// Driving the plug-in as a meeting client's host does: loads it by path, lends
// it the event loop, the notify function and the stand-in peers at
// ExportedInit, starts it, and calls its methods with their argument blocks.
#pragma once

#include <string>

#include "host/dynamic_library.h"
#include "host/host_event_loop.h"
#include "host/host_failure.h"
#include "host/peers/stand_in_peers.h"
#include "platform/log/stand_in/vantrell_log_control.h"
#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_HOST {

// Each method's argument block and name, from the hosts' header, so a call with
// the wrong block does not compile.
template <VantrellMethodId>
struct Method;
#define VANTRELL_HOST_METHOD(method, id, block)   \
  template <>                                     \
  struct Method<VantrellMethod_##method> {        \
    using Block = block;                          \
    static constexpr const char* kName = #method; \
  };
VANTRELL_SCREENSHARE_METHODS(VANTRELL_HOST_METHOD)
#undef VANTRELL_HOST_METHOD

// One loaded and started plug-in; the destructor stops the peers, then calls
// ExportedStop and ExportedUninit. Every member runs on the main thread.
class PluginHost {
 public:
  // Throws Failure when the plug-in cannot be found, loaded or started. notify
  // and logHook must stay callable until the destructor returned; logHook
  // reaches the log library beside the plug-in when it is the stand-in.
  PluginHost(const std::string& path, const std::string& logDir, int logLevel,
             VantrellNotifyFunction notify, VantrellLogHook logHook);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Throws Failure when the plug-in has no such method.
  template <VantrellMethodId id>
  void Call(typename Method<id>::Block& block) {
    if (!m_callEvent(id, 0, &block))
      throw Failure{std::string("the plug-in has no method ") + Method<id>::kName};
  }
  void Drop(VantrellMethodId id) { m_callDrop(id, 0); }
  HostEventLoop& Loop() { return m_loop; }
  StandInPeers& Peers() { return m_peers; }

 private:
  template <typename Fn>
  void Resolve(const char* name, Fn& out) {
    out = m_plugin.Function<Fn>(name);
    if (out == nullptr) throw Failure{std::string("the plug-in lacks the export ") + name};
  }

  DynamicLibrary m_plugin;
  DynamicLibrary m_log;
  void(VANTRELL_CALL* m_setHook)(VantrellLogHook, void*) = nullptr;
  StandInPeers m_peers;
  HostEventLoop m_loop;
  VantrellExportedInitFn m_init = nullptr;
  VantrellExportedStartFn m_start = nullptr;
  VantrellExportedStopFn m_stop = nullptr;
  VantrellExportedUninitFn m_uninit = nullptr;
  VantrellExportedCallEventFn m_callEvent = nullptr;
  VantrellExportedCallDropFn m_callDrop = nullptr;
};

}  // namespace VANTRELL_HOST
