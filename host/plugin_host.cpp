/*
 * Loads the plug-in and, when it is found beside it, the log library; resolves the plug-in's
 * exports; then initializes and starts the plug-in, and the destructor undoes this.
 */
#include "host/plugin_host.h"

#include <filesystem>

namespace VANTRELL_HOST {

PluginHost::PluginHost(const std::string& path, const std::string& logDir, int logLevel,
                       VantrellNotifyFunction notify, VantrellLogHook logHook) {
  std::string error;
  if (!std::filesystem::exists(std::filesystem::u8path(path)))
    throw Failure{"plug-in not found: " + path};
  if (!m_plugin.Open(path, error)) throw Failure{"cannot load the plug-in: " + error};
  // Keeps everything up to the last slash or backslash; with neither, npos + 1 wraps to 0, the
  // folder is empty, and the log library's file name is used alone.
  const std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
  // A log library that fails to open is not an error: the hook is then never set.
  if (m_log.Open(folder + LogLibraryFileName(), error)) {
    m_setHook = m_log.Function<void(VANTRELL_CALL*)(VantrellLogHook, void*)>("VantrellLogSetHook");
    if (m_setHook != nullptr) m_setHook(logHook, nullptr);
  }
  Resolve("ExportedInit", m_init);
  Resolve("ExportedStart", m_start);
  Resolve("ExportedStop", m_stop);
  Resolve("ExportedUninit", m_uninit);
  Resolve("ExportedCallEvent", m_callEvent);
  Resolve("ExportedCallDrop", m_callDrop);
  if (!m_init(StandInPeers::Function(), notify, this, &m_loop.Table(), logDir.c_str(),
              "vantrell-host", logLevel) ||
      !m_start()) {
    throw Failure{"the plug-in refused to start"};
  }
}

PluginHost::~PluginHost() {
  // The peers stop before the plug-in does, and the log hook is detached only after
  // ExportedUninit.
  m_peers.StopAll();
  m_stop();
  m_uninit();
  if (m_setHook != nullptr) m_setHook(nullptr, nullptr);
}

}  // namespace VANTRELL_HOST
