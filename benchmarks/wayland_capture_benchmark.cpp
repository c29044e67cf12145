// CPU per 1080p frame of the wayland backend (wlr-screencopy into wl_shm)
// beside the X11 backend (MIT-SHM), side by side in one run: a headless sway
// session and an Xvfb of its own, both 1920 × 1080. Each grab is a whole
// frame (untracked), as a share's first frame or a busy screen's each frame
// is; the grab plus the plug-in's OnFrame is measured too. The client's CPU is
// this process's; the compositor's (sway) and the X server's are read from
// their /proc stat around each run. Figures are printed, never checked.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/clock.h"
#include "frame/event_loop.h"
#include "platform/screen_capture/stand_in/backend_table.h"
#include "platform/screen_capture/stand_in/wayland/wayland_module.h"
#include "screenshare/local_screen_share.h"
#include "tests/display/sway_session.h"
#include "tests/display/xvfb.h"

namespace {

using VANTRELL_SCREEN_CAPTURE::GrabRequest;
using VANTRELL_SCREEN_CAPTURE::GrabResult;
using VANTRELL_SCREEN_CAPTURE::Picture;
using VANTRELL_SCREEN_CAPTURE::SourceBackend;
using VANTRELL_SCREEN_CAPTURE::SourceKind;

pid_t g_swayPid = -1;
pid_t g_xvfbPid = -1;
std::map<std::string, double> g_cpuPerFrame;  // microseconds: client, and the server's

VANTRELL_SCREEN_CAPTURE::MonitorIds g_ids;
const VANTRELL_SCREEN_CAPTURE::BackendLog g_quiet = [](int, const std::string&) {};

// utime + stime of a process, in microseconds; 0 when it cannot be read.
double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) rest >> field;  // state … cmajflt
  unsigned long long user = 0, system = 0;
  rest >> user >> system;
  return static_cast<double>(user + system) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
         usage.ru_stime.tv_usec;
}

std::shared_ptr<SourceBackend> OpenWayland() {
  void* module = dlopen(VANTRELL_WAYLAND_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  auto open = reinterpret_cast<VANTRELL_SCREEN_CAPTURE::WaylandModuleOpenFunction>(
      dlsym(module, VANTRELL_SCREEN_CAPTURE::kWaylandModuleEntry));
  const VANTRELL_SCREEN_CAPTURE::WaylandModuleContext context{
      VANTRELL_SCREEN_CAPTURE::kWaylandModuleVersion, &g_quiet, &g_ids};
  std::string reason;
  std::shared_ptr<SourceBackend> backend(open != nullptr ? open(&context, &reason) : nullptr);
  if (backend == nullptr) std::fprintf(stderr, "wayland backend: %s\n", reason.c_str());
  return backend;
}

std::shared_ptr<SourceBackend> OpenX11() {
  VANTRELL_SCREEN_CAPTURE::BackendContext context;
  context.log = g_quiet;
  std::string reason;
  auto backend = VANTRELL_SCREEN_CAPTURE::OpenX11Backend(context, reason);
  if (backend == nullptr) std::fprintf(stderr, "x11 backend: %s\n", reason.c_str());
  return backend;
}

void VANTRELL_CALL SinkA(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const char* y,
                         const char*, const char*) {
  benchmark::DoNotOptimize(y);
}

int64_t FrozenNow() { return 1'765'000'000'000; }

void Grab(benchmark::State& state, const std::string& name, bool wayland, bool convert) {
  auto backend = wayland ? OpenWayland() : OpenX11();
  if (backend == nullptr) {
    state.SkipWithError("no backend");
    return;
  }
  const auto desktops = backend->Desktops();
  if (desktops.empty()) {
    state.SkipWithError("no desktop");
    return;
  }
  const std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> none;
  GrabRequest request;
  request.ignored = &none;
  Picture picture;
  VANTRELL_SCREENSHARE::LocalScreenShare share;
  share.SetCallbacks(0, SinkA, nullptr, nullptr, nullptr);
  VANTRELL_COMMON::SetClockSourceForTesting(FrozenNow);  // no black checks after the first
  const pid_t server = wayland ? g_swayPid : g_xvfbPid;
  const double serverBefore = ProcessCpu(server);
  const double clientBefore = OwnCpu();
  for (auto _ : state) {
    VANTRELL_SCREEN_CAPTURE::GrabReport report;
    if (backend->Grab({SourceKind::kDesktop, desktops[0].desktopId}, request, picture, report) !=
        GrabResult::kFrame) {
      state.SkipWithError("grab failed");
      break;
    }
    if (convert) {
      share.OnFrame(1, picture.width, picture.height,
                    reinterpret_cast<const uint8_t*>(picture.pixels.data()));
    }
    benchmark::DoNotOptimize(picture.pixels.data());
  }
  const double frames = static_cast<double>(state.iterations());
  if (frames > 0) {
    state.counters["client_us"] = (OwnCpu() - clientBefore) / frames;
    state.counters["server_us"] = (ProcessCpu(server) - serverBefore) / frames;
    g_cpuPerFrame[name + " client"] = state.counters["client_us"];
    g_cpuPerFrame[name + (wayland ? " sway" : " Xvfb")] = state.counters["server_us"];
  }
  VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  VANTRELL_TEST::SwaySession sway(1, "#204080", 1920, 1080);
  if (!sway.Start()) {
    std::fprintf(stderr, "cannot start sway: %s\n", sway.Error().c_str());
    return 1;
  }
  VANTRELL_TEST::Xvfb xvfb("1920x1080x24");
  if (!xvfb.Start()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", xvfb.Error().c_str());
    return 1;
  }
  g_swayPid = sway.CompositorPid();
  g_xvfbPid = xvfb.Pid();
  setenv("WAYLAND_DISPLAY", sway.Socket().c_str(), 1);
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  for (const bool convert : {false, true}) {
    const std::string what = convert ? "grab+OnFrame/" : "grab/";
    benchmark::RegisterBenchmark((what + "wayland").c_str(), Grab, what + "wayland", true, convert)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((what + "x11").c_str(), Grab, what + "x11", false, convert)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nCPU per 1080p frame, microseconds (printed, never checked):\n");
  for (const auto& [name, micros] : g_cpuPerFrame)
    std::printf("  %-36s %9.0f\n", name.c_str(), micros);
  return 0;
}
