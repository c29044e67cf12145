// Reliability runs as a hostile host would drive the plug-in: many lifecycles,
// loads and unloads with answers in flight, shares with frames, sound and
// capture card sound flowing, two host threads at once, misuse at shut-down.
// One case per process (a crash must not take the others down), bounded by a
// count; --big gives the long counts. Run under the sanitizer flavours, a case
// passes when it returns 0 and the sanitizers stay silent.
//
//   stress CASE [--count N] [--big]
//   stress --list
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/dynamic_library.h"
#include "host/peers/stand_in_peers.h"
#include "platform/screen_capture/stand_in/screen_capture_control.h"
#include "tests/support/plugin_under_test.h"
#include "vantrell/vantrell_screenshare.h"

namespace {

using Clock = std::chrono::steady_clock;
using VANTRELL_HOST::DynamicLibrary;

// ---------------------------------------------------------------------------
// What reaches the host.

std::atomic<uint64_t> g_notifications{0};
std::atomic<uint64_t> g_stops{0};
std::atomic<uint64_t> g_thumbnailLists{0};
std::atomic<uint64_t> g_framesA{0};
std::atomic<uint64_t> g_sound{0};
std::atomic<uint64_t> g_cardFrames{0};

int32_t VANTRELL_CALL Notify(const char*, uint64_t eventId, void* payload) {
  g_notifications.fetch_add(1);
  if (eventId == VantrellEvent_NotifyShareStatus && payload != nullptr &&
      static_cast<VantrellTwoValuePayload*>(payload)->first == VantrellShareState_Stopped) {
    g_stops.fetch_add(1);
  }
  if (eventId == VantrellEvent_NotifyDesktopThumbnails ||
      eventId == VantrellEvent_NotifyWindowThumbnails) {
    g_thumbnailLists.fetch_add(1);
  }
  return 0;
}

void VANTRELL_CALL FrameA(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const char*,
                          const char*, const char*) {
  g_framesA.fetch_add(1);
}
void VANTRELL_CALL Sound(const char*, int64_t, int64_t, int64_t, int64_t) { g_sound.fetch_add(1); }
bool VANTRELL_CALL CardFrame(const char*, int64_t, int64_t, int64_t) {
  g_cardFrames.fetch_add(1);
  return true;
}

// A host event loop that the test turns by hand: one table per instance,
// recording which ticks are registered with it.
class ManualLoop {
 public:
  explicit ManualLoop(int slot) : m_slot(slot) {
    s_loops[slot] = this;
    m_table.registerTick = slot == 0 ? &Register<0> : &Register<1>;
    m_table.unregisterTick = slot == 0 ? &Unregister<0> : &Unregister<1>;
  }
  ~ManualLoop() { s_loops[m_slot] = nullptr; }
  const VantrellHostEventLoopTable* Table() const { return &m_table; }
  // Calls every tick still registered; after unload there must be none.
  void Turn() {
    std::map<uint64_t, std::pair<VantrellHostCallback, void*>> ticks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ticks = m_ticks;
    }
    for (const auto& [handle, tick] : ticks) tick.first(tick.second);
  }
  std::size_t Registered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticks.size();
  }

 private:
  template <int slot>
  static uint64_t VANTRELL_CALL Register(VantrellHostCallback tick, void* context) {
    ManualLoop& loop = *s_loops[slot];
    std::lock_guard<std::mutex> lock(loop.m_mutex);
    loop.m_ticks[++loop.m_last] = {tick, context};
    return loop.m_last;
  }
  template <int slot>
  static void VANTRELL_CALL Unregister(uint64_t handle) {
    ManualLoop& loop = *s_loops[slot];
    std::lock_guard<std::mutex> lock(loop.m_mutex);
    loop.m_ticks.erase(handle);
  }

  static inline ManualLoop* s_loops[2] = {nullptr, nullptr};
  int m_slot;
  VantrellHostEventLoopTable m_table{};
  std::mutex m_mutex;
  std::map<uint64_t, std::pair<VantrellHostCallback, void*>> m_ticks;
  uint64_t m_last = 0;
};

// ---------------------------------------------------------------------------
// The plug-in, loaded by file name beside this program.

using Exports = VANTRELL_TEST::PluginExports;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "stress: FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

class LoadedPlugin {
 public:
  LoadedPlugin() {
    std::string error;
    const std::string path = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
    if (!m_library.Open(path, error)) Fail(error);
    std::string missing;
    if (!VANTRELL_TEST::ResolveExports(m_library, m_exports, missing)) Fail("no export " + missing);
  }
  const Exports& operator*() const { return m_exports; }
  const Exports* operator->() const { return &m_exports; }
  void Unload() { m_library.Close(); }

 private:
  DynamicLibrary m_library;
  Exports m_exports{};
};

template <typename Block>
bool Call(const Exports& plugin, uint32_t method, Block& block) {
  return plugin.callEvent(method, 0, &block);
}

bool Init(const Exports& plugin, const VantrellHostEventLoopTable* table) {
  return plugin.init(VANTRELL_HOST::StandInPeers::Function(), &Notify, nullptr, table, "", "stress",
                     3);
}

void SetCallbacks(const Exports& plugin) {
  VantrellSetShareCallbacksBlock block{};
  block.callbackA = &FrameA;
  block.callbackD = &Sound;
  Check(Call(plugin, VantrellMethod_scSetShareCallbacks, block), "scSetShareCallbacks");
}

void AskThumbnails(const Exports& plugin) {
  VantrellThumbnailAllAsyncBlock block{};
  block.width = 24;
  block.height = 16;
  Call(plugin, VantrellMethod_scGetDesktopThumbnailAllAsync, block);
  Call(plugin, VantrellMethod_scGetWindowThumbnailAllAsync, block);
}

// The desktop at index in the plug-in's list (the screen's own ids).
int64_t DesktopId(const Exports& plugin, int index) {
  VantrellDesktopListBlock list{};
  Call(plugin, VantrellMethod_scGetDesktopList, list);
  Check(list.count > 0 && list.desktops != nullptr, "no desktops");
  return list.desktops[index % list.count].values[0];
}

int64_t ShareDesktop(const Exports& plugin, int index = 0) {
  VantrellShareBlock block{};
  block.id = DesktopId(plugin, index);
  block.result = 99;
  Call(plugin, VantrellMethod_scShareDesktop, block);
  return block.result;
}

void NoBlockMethod(const Exports& plugin, uint32_t method) {
  VantrellNoBlock block{};
  Call(plugin, method, block);
}

int64_t ShareAudio(const Exports& plugin) {
  VantrellInt64OutBlock block{};
  block.result = 99;
  Call(plugin, VantrellMethod_scShareAudio, block);
  return block.result;
}

void StopShareAudio(const Exports& plugin) {
  VantrellInt64OutBlock block{};
  Call(plugin, VantrellMethod_scStopShareAudio, block);
}

void ShareCaptureCard(const Exports& plugin) {
  VantrellShareCaptureCardBlock block{};
  block.deviceId = "cam0";
  block.withAudio = true;
  block.videoCallback = &CardFrame;
  block.audioCallback = &CardFrame;
  Call(plugin, VantrellMethod_scShareCaptureCard, block);
}

// Waits for counter to pass target, up to a deadline; false when it did not.
bool WaitFor(const std::atomic<uint64_t>& counter, uint64_t target,
             std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  const auto end = Clock::now() + deadline;
  while (counter.load() < target) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A deadline, not a measure: 10,000 queued answers take minutes under TSan.
void SettleAsync() { Check(VtCaptureWaitAsyncIdle(600000) == 1, "thumbnail answers never came"); }

// Whether the plug-in is mapped in this process, asked without adding a
// reference that stays.
bool PluginLoaded() {
#if defined(_WIN32)
  return GetModuleHandleA(VANTRELL_HOST::PluginFileName()) != nullptr;
#else
  const std::string path = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

// ---------------------------------------------------------------------------
// The cases. Each gets its count and returns normally on success.

// Lifecycles with asynchronous thumbnails answered after ExportedUninit.
void ThumbnailsAcrossUninit(int count) {
  VANTRELL_HOST::StandInPeers peers;
  LoadedPlugin plugin;
  for (int i = 0; i < count; ++i) {
    Check(Init(*plugin, nullptr), "ExportedInit");
    AskThumbnails(*plugin);
    Check(plugin->uninit(), "ExportedUninit");
  }
  SettleAsync();
}

// The documented shut-down, then unload at once, answers still in flight.
// Every other cycle holds the answers back until the host has unloaded: the
// plug-in must still be there for them, and gone once they have returned.
void UnloadWithAnswersInFlight(int count) {
  VANTRELL_HOST::StandInPeers peers;
  for (int i = 0; i < count; ++i) {
    const bool held = i % 2 == 0;
    LoadedPlugin plugin;
    ManualLoop loop(0);
    Check(Init(*plugin, loop.Table()), "ExportedInit");
    plugin->start();
    SetCallbacks(*plugin);
    if (held) VtCaptureHoldAsync(1);
    AskThumbnails(*plugin);
    NoBlockMethod(*plugin, VantrellMethod_scShareStop);
    StopShareAudio(*plugin);
    plugin->stop();
    Check(plugin->uninit(), "ExportedUninit");
    plugin.Unload();
    Check(loop.Registered() == 0, "a tick stayed registered after unload");
    if (held) {
      Check(PluginLoaded(), "unloaded while answers were still to come");
      VtCaptureHoldAsync(0);
      SettleAsync();
      Check(!PluginLoaded(), "still loaded after the last answer returned");
    }
  }
  SettleAsync();
}

// Full shares: desktop frames, share audio, then the capture card with sound.
void ShareCycles(int count) {
  VANTRELL_HOST::StandInPeers peers;
  LoadedPlugin plugin;
  ManualLoop loop(0);
  for (int i = 0; i < count; ++i) {
    Check(Init(*plugin, loop.Table()), "ExportedInit");
    SetCallbacks(*plugin);
    const uint64_t frames = g_framesA.load();
    const uint64_t sound = g_sound.load();
    Check(ShareDesktop(*plugin) == 0, "scShareDesktop");
    Check(ShareAudio(*plugin) == 0, "scShareAudio");
    Check(WaitFor(g_framesA, frames + 2), "no frames at callback A");
    Check(WaitFor(g_sound, sound + 2), "no sound at callback D");
    loop.Turn();
    const uint64_t stops = g_stops.load();
    NoBlockMethod(*plugin, VantrellMethod_scShareStop);
    Check(WaitFor(g_stops, stops + 1), "no stop notification");
    StopShareAudio(*plugin);
    const uint64_t cardFrames = g_cardFrames.load();
    ShareCaptureCard(*plugin);
    Check(WaitFor(g_cardFrames, cardFrames + 2), "no capture card frames");
    NoBlockMethod(*plugin, VantrellMethod_scShareStop);
    Check(plugin->uninit(), "ExportedUninit");
  }
}

// Misuse: ExportedUninit and unload while a share and share audio still run.
// The plug-in stays loaded for them; the process must still end cleanly.
void UnloadDuringShare(int count) {
  VANTRELL_HOST::StandInPeers peers;
  for (int i = 0; i < count; ++i) {
    LoadedPlugin plugin;
    Check(Init(*plugin, nullptr), "ExportedInit");
    SetCallbacks(*plugin);
    const uint64_t frames = g_framesA.load();
    Check(ShareDesktop(*plugin, i % 2) == 0, "scShareDesktop");
    ShareAudio(*plugin);
    WaitFor(g_framesA, frames + 1);
    Check(plugin->uninit(), "ExportedUninit");
    plugin.Unload();
    Check(PluginLoaded(), "unloaded under a running share");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// scShareAudio again and again while the peer delivers sound.
void ShareAudioWhileSoundFlows(int count) {
  VANTRELL_HOST::StandInPeers peers;
  peers.AudioCapturer().SetPeriod(std::chrono::microseconds(200));
  LoadedPlugin plugin;
  Check(Init(*plugin, nullptr), "ExportedInit");
  SetCallbacks(*plugin);
  for (int i = 0; i < count; ++i) {
    const uint64_t sound = g_sound.load();
    Check(ShareAudio(*plugin) == 0, "scShareAudio");
    Check(WaitFor(g_sound, sound + 1), "no sound at callback D");
  }
  StopShareAudio(*plugin);
  Check(plugin->uninit(), "ExportedUninit");
}

// Two host threads calling methods at once while frames, sound and capture
// card sound flow.
void TwoHostThreads(int count) {
  VANTRELL_HOST::StandInPeers peers;
  LoadedPlugin plugin;
  ManualLoop loop(0);
  Check(Init(*plugin, loop.Table()), "ExportedInit");
  SetCallbacks(*plugin);
  Check(ShareDesktop(*plugin) == 0, "scShareDesktop");
  ShareAudio(*plugin);
  std::atomic<bool> go{false};
  auto settings = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < count; ++i) {
      VantrellInt64InBlock fps{};
      fps.value = 5 + i % 25;
      Call(*plugin, VantrellMethod_scSetCaptureRtcFps, fps);
      VantrellConfigFpsBlock config{};
      config.configFps = 10 + i % 20;
      config.rtcFps = 7 + i % 20;
      Call(*plugin, VantrellMethod_scSetCaptureConfigFps, config);
      VantrellBoolInBlock flag{};
      flag.value = (i % 2) != 0;
      Call(*plugin, VantrellMethod_scEnableHighFps, flag);
      Call(*plugin, VantrellMethod_scEnableStaticFpsForRemoteControl, flag);
      VantrellTextInBlock text{};
      text.text = (i % 2) != 0 ? "speakers" : "all";
      Call(*plugin, VantrellMethod_scSetShareAudioParam, text);
      SetCallbacks(*plugin);
      loop.Turn();
    }
  };
  auto sources = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < count; ++i) {
      ShareCaptureCard(*plugin);
      VantrellBoolOutBlock sharing{};
      Call(*plugin, VantrellMethod_scIsCaptureCardSharing, sharing);
      Call(*plugin, VantrellMethod_scIsCaptureCardAudioEnabled, sharing);
      VantrellDesktopListBlock desktops{};
      Call(*plugin, VantrellMethod_scGetDesktopList, desktops);
      VantrellInt64OutBlock fps{};
      Call(*plugin, VantrellMethod_scGetCaptureFps, fps);
      NoBlockMethod(*plugin, VantrellMethod_scShareStop);  // the card's share
      ShareAudio(*plugin);
    }
  };
  std::thread first(settings);
  std::thread second(sources);
  go.store(true);
  first.join();
  second.join();
  NoBlockMethod(*plugin, VantrellMethod_scShareStop);
  NoBlockMethod(*plugin, VantrellMethod_scShareStop);
  StopShareAudio(*plugin);
  Check(plugin->uninit(), "ExportedUninit");
}

// A second ExportedInit with another loop table, then unload: neither loop may
// keep a tick into the unloaded plug-in.
void SecondInitThenLateTick(int count) {
  VANTRELL_HOST::StandInPeers peers;
  for (int i = 0; i < count; ++i) {
    LoadedPlugin plugin;
    ManualLoop first(0);
    ManualLoop second(1);
    Check(Init(*plugin, first.Table()), "first ExportedInit");
    SetCallbacks(*plugin);
    Check(Init(*plugin, second.Table()), "second ExportedInit");
    Check(first.Registered() == 0, "the first table kept its tick");
    Check(second.Registered() == 1, "the second table has no tick");
    second.Turn();
    Check(plugin->uninit(), "ExportedUninit");
    plugin.Unload();
    first.Turn();  // a late tick of either loop reaches nothing
    second.Turn();
  }
}

// Exports called after ExportedUninit re-create what they need; unload must
// free it (the leak checker of the sanitizer flavour judges).
void LateExportsThenUnload(int count) {
  VANTRELL_HOST::StandInPeers peers;
  for (int i = 0; i < count; ++i) {
    LoadedPlugin plugin;
    Check(Init(*plugin, nullptr), "ExportedInit");
    Check(plugin->uninit(), "ExportedUninit");
    uint8_t message[16] = {};
    plugin->onReceive(13400917, 0, message);
    plugin->onDelegate(13400917, 0, message);
    SetCallbacks(*plugin);
    AskThumbnails(*plugin);
    Check(ShareAudio(*plugin) == -1, "scShareAudio after ExportedUninit reported success");
    VantrellDesktopListBlock desktops{};
    Call(*plugin, VantrellMethod_scGetDesktopList, desktops);
    plugin.Unload();
  }
  SettleAsync();
}

struct Case {
  const char* name;
  void (*run)(int);
  int count;     // in CI
  int bigCount;  // with --big
};

const Case kCases[] = {
    {"thumbnails-across-uninit", ThumbnailsAcrossUninit, 300, 10000},
    {"unload-with-answers-in-flight", UnloadWithAnswersInFlight, 40, 1000},
    {"share-cycles", ShareCycles, 15, 1000},
    {"unload-during-share", UnloadDuringShare, 10, 200},
    {"share-audio-while-sound-flows", ShareAudioWhileSoundFlows, 50, 2000},
    {"two-host-threads", TwoHostThreads, 200, 20000},
    {"second-init-then-late-tick", SecondInitThenLateTick, 20, 1000},
    {"late-exports-then-unload", LateExportsThenUnload, 20, 1000},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Case& entry : kCases) std::printf("%s\n", entry.name);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: stress CASE [--count N] [--big] | --list\n");
    return 2;
  }
  const Case* chosen = nullptr;
  for (const Case& entry : kCases) {
    if (std::strcmp(argv[1], entry.name) == 0) chosen = &entry;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "stress: unknown case %s\n", argv[1]);
    return 2;
  }
  int count = chosen->count;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--big") == 0) {
      count = chosen->bigCount;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "stress: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const auto started = Clock::now();
  chosen->run(count);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("stress: %s x%d passed in %.1f s (frames %llu, sound %llu, card %llu, notes %llu)\n",
              chosen->name, count, seconds, static_cast<unsigned long long>(g_framesA.load()),
              static_cast<unsigned long long>(g_sound.load()),
              static_cast<unsigned long long>(g_cardFrames.load()),
              static_cast<unsigned long long>(g_notifications.load()));
  return 0;
}
