// The handle the host gave this plug-in at ExportedInit; kept, never read.
#pragma once

#include "frame/singleton.h"

class Plugin : public VANTRELL_COMMON::Singleton<Plugin> {
 public:
  void SetHandle(void* handle) { m_pHandle = handle; }  // [host thread, ExportedInit]
  void* Handle() const { return m_pHandle; }

 private:
  void* m_pHandle = nullptr;
};
