// The eight exports. Each is a noexcept trampoline: whatever the C++ behind it
// throws is logged at level 5 and the export returns false.
#include "frame/exports.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif
#include <type_traits>

#include "bridge/method_dispatch.h"
#include "bridge/resources.h"
#include "frame/boundary_guard.h"
#include "frame/event_loop.h"
#include "frame/log_instance.h"
#include "frame/module_pin.h"
#include "frame/notifier.h"
#include "frame/plugin.h"
#include "frame/scope_tracer.h"
#include "peers/peers.h"
#include "platform/log/vantrell_log.h"
#include "screenshare/screen_share.h"

// The exports have exactly the shapes the hosts' header declares.
static_assert(std::is_same_v<decltype(&ExportedInit), VantrellExportedInitFn>);
static_assert(std::is_same_v<decltype(&ExportedStart), VantrellExportedStartFn>);
static_assert(std::is_same_v<decltype(&ExportedStop), VantrellExportedStopFn>);
static_assert(std::is_same_v<decltype(&ExportedUninit), VantrellExportedUninitFn>);
static_assert(std::is_same_v<decltype(&ExportedCallEvent), VantrellExportedCallEventFn>);
static_assert(std::is_same_v<decltype(&ExportedCallDrop), VantrellExportedCallDropFn>);
static_assert(std::is_same_v<decltype(&ExportedOnReceive), VantrellExportedOnReceiveFn>);
static_assert(std::is_same_v<decltype(&ExportedOnDelegate), VantrellExportedOnDelegateFn>);

namespace {

using VANTRELL_COMMON::CallGuarded;
using VANTRELL_COMMON::ScopeTracer;
using VANTRELL_LOG::kModuleTag;
using VANTRELL_LOG::LogInstance;

// The log library's constants: no echo to standard error, 7 rotated files kept,
// every line flushed.
constexpr int32_t kLogEchoToStderr = 0;
constexpr int32_t kLogKeptFiles = 7;
constexpr int32_t kLogFlushEachLine = 1;
// Who uses the capture library, as it is told at start-up.
constexpr const char* kClientTag = "PCSDK_KAVO";

// A null text from the host is taken as empty rather than read.
std::string CopyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

bool StartUp(VANTRELL_COMMON::CallFunction callFunction,
             VANTRELL_COMMON::NotifyFunction notifyFunction, void* pluginHandle,
             const VANTRELL_COMMON::HostEventLoopTable* table, const char* initTextIn,
             const char* loggerTextIn, int level) {
  const std::string initText = CopyText(initTextIn);
  const std::string loggerText = CopyText(loggerTextIn);
  LogInstance::GetInstance();
  CreateVantrellLogger(level, initText.c_str(), loggerText.c_str(), kModuleTag, kLogEchoToStderr,
                       kLogKeptFiles, kLogFlushEachLine);
  ScopeTracer tracer(kModuleTag, "ExportedInit");
  // The releasing entry points return into the capture library after the
  // plug-in's last reference is gone (frame/module_pin.h).
  if (!VANTRELL_COMMON::PinCaptureLibrary()) {
    VANTRELL_LOG::Log(4, "ExportedInit: the capture library could not be pinned");
  }
  VANTRELL_PEERS::StartUpPeers(callFunction);
  Notifier::GetInstance()->SetNotifyFunction(notifyFunction);
  Plugin::GetInstance()->SetHandle(pluginHandle);
  if (table != nullptr) VANTRELL_SCREENSHARE::ArvelleEventLoop::GetInstance()->Initialise(*table);
  return VANTRELL_SCREENSHARE::ScreenShare::GetInstance()->Init(initText, kClientTag, level);
}

bool ShutDown() {
  ScopeTracer tracer(kModuleTag, "ExportedUninit");
  const bool result = VANTRELL_SCREENSHARE::ScreenShare::GetInstance()->Uninit();
  // Created if absent, so its shut-down always runs; with no table it reaches
  // no host function.
  VANTRELL_SCREENSHARE::ArvelleEventLoop::GetInstance()->ShutDown();
  // Destroyed in this order, each only if it exists. The notifier, the peer
  // requesters and the logger stay until unload, without the host's functions:
  // capture, peer and pull threads may still answer, send a stop or log after
  // this returns, and must find them (a late notification or request is
  // dropped with a level-4 line).
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  Plugin::DestroyInstance();
  Notifier::GetInstance()->SetNotifyFunction(nullptr);
  VANTRELL_PEERS::ForgetHost();
  return result;
}

// Unload (or process exit) frees everything, also what exports re-created
// after ExportedUninit. A share still running is stopped first, so the capture
// library never calls a freed listener; a tick still registered with the host
// is unregistered, so the host's loop never calls unloaded code. While a pin
// is held (frame/module_pin.h) the host's own unload does not get here: this
// runs when the last reference goes, or at process exit.
#if defined(_WIN32)
// At process exit Windows has ended every other thread before the library is
// detached, possibly inside the capture library's locks: nothing is stopped then.
bool g_processExiting = false;
#else
constexpr bool g_processExiting = false;
#endif

struct LibraryUnload {
  ~LibraryUnload() {
    VANTRELL_COMMON::MarkModuleUnloading();
    if (!g_processExiting)
      VANTRELL_COMMON::CallGuarded("library unload", [] {
        if (VANTRELL_SCREENSHARE::ScreenShare::Exists()) {
          VANTRELL_SCREENSHARE::ScreenShare::GetInstance()->StopForUnload();
        }
        if (VANTRELL_SCREENSHARE::ArvelleEventLoop::Exists()) {
          VANTRELL_SCREENSHARE::ArvelleEventLoop::GetInstance()->ShutDown();
        }
      });
    VANTRELL_SCREENSHARE::ScreenShare::DestroyInstance();
    VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
    Plugin::DestroyInstance();
    Notifier::DestroyInstance();
    VANTRELL_PEERS::ShutDownPeers();
    VANTRELL_SCREENSHARE::__ResourceCollectionPool__::DestroyInstance();
    LogInstance::DestroyInstance();
  }
} g_libraryUnload;

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) g_processExiting = true;
  return TRUE;
}
#endif

extern "C" {

bool VANTRELL_CALL ExportedInit(VANTRELL_COMMON::CallFunction callFunction,
                                VANTRELL_COMMON::NotifyFunction notifyFunction, void* pluginHandle,
                                const VANTRELL_COMMON::HostEventLoopTable* table,
                                const char* initText, const char* loggerText, int level) {
  return CallGuarded("ExportedInit", false, [&] {
    return StartUp(callFunction, notifyFunction, pluginHandle, table, initText, loggerText, level);
  });
}

bool VANTRELL_CALL ExportedStart() {
  return CallGuarded("ExportedStart", false, [] {
    ScopeTracer tracer(kModuleTag, "ExportedStart");
    return true;
  });
}

bool VANTRELL_CALL ExportedStop() {
  return CallGuarded("ExportedStop", false, [] {
    ScopeTracer tracer(kModuleTag, "ExportedStop");
    return true;
  });
}

bool VANTRELL_CALL ExportedUninit() { return CallGuarded("ExportedUninit", false, ShutDown); }

bool VANTRELL_CALL ExportedCallEvent(uint32_t idLow, uint32_t idHigh, void* block) {
  return CallGuarded("ExportedCallEvent", false,
                     [&] { return VANTRELL_SCREENSHARE::DispatchMethod(idLow, idHigh, block); });
}

bool VANTRELL_CALL ExportedCallDrop(uint32_t idLow, uint32_t idHigh) {
  return CallGuarded("ExportedCallDrop", false, [&] {
    VANTRELL_SCREENSHARE::__ResourceCollectionPool__::GetInstance()->Drop(
        VANTRELL_COMMON::MakeId(idLow, idHigh));
    return true;
  });
}

bool VANTRELL_CALL ExportedOnReceive(uint32_t idLow, uint32_t idHigh, const void* block) {
  return CallGuarded("ExportedOnReceive", false, [&] {
    VANTRELL_PEERS::OfferReceivedMessage(VANTRELL_COMMON::MakeId(idLow, idHigh), block);
    return true;
  });
}

bool VANTRELL_CALL ExportedOnDelegate(uint32_t idLow, uint32_t idHigh, const void* block) {
  return CallGuarded("ExportedOnDelegate", false, [&] {
    VANTRELL_PEERS::OfferDelegatedMessage(VANTRELL_COMMON::MakeId(idLow, idHigh), block);
    return true;
  });
}

}  // extern "C"
