// CPU per 1080p frame of the wayland backend (wlr-screencopy into wl_shm)
// beside the X11 backend (MIT-SHM), side by side in one run: a headless sway
// session and an Xvfb of its own, both 1920 × 1080. Each grab is a whole
// frame (untracked), as a share's first frame or a busy screen's each frame
// is; the grab plus the plug-in's OnFrame is measured too. The client's CPU is
// this process's; the compositor's (sway) and the X server's are read from
// their /proc stat around each run. Figures are printed, never checked.
//
// Then the portal backend on the same session with the portal's services:
// the portal admits only the session's user, so this program runs again as
// that user (--portal-child) for those cases, while a full-screen window of a
// painter it starts changes every frame (the stream sends frames only on
// change). Each iteration is one new frame of a share (tracked grabs); the
// services' CPU (sway, xdg-desktop-portal-wlr, PipeWire, WirePlumber) is read
// the same way. The child's feeding thread counts as client CPU.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/process_cpu.h"
#include "frame/clock.h"
#include "frame/event_loop.h"
#include "platform/screen_capture/stand_in/backends/portal/portal_module.h"
#include "platform/screen_capture/stand_in/backends/wayland/wayland_module.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "screenshare/local_screen_share.h"
#include "tests/display/portal_services.h"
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

// CPU microseconds, as this benchmark counts them.
double ProcessCpu(pid_t pid) { return VANTRELL_BENCHMARK::ProcessCpuSeconds(pid) * 1e6; }

double OwnCpu() { return VANTRELL_BENCHMARK::OwnCpuSeconds() * 1e6; }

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

// The portal's services in the child: name and pid, from --pids=name:pid,...
std::vector<std::pair<std::string, pid_t>> g_services;

std::shared_ptr<SourceBackend> OpenPortal() {
  void* module = dlopen(VANTRELL_PORTAL_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  auto open = reinterpret_cast<VANTRELL_SCREEN_CAPTURE::PortalModuleOpenFunction>(
      dlsym(module, VANTRELL_SCREEN_CAPTURE::kPortalModuleEntry));
  const VANTRELL_SCREEN_CAPTURE::PortalModuleContext context{
      VANTRELL_SCREEN_CAPTURE::kPortalModuleVersion, &g_quiet};
  std::string reason;
  std::shared_ptr<SourceBackend> backend(open != nullptr ? open(&context, &reason) : nullptr);
  if (backend == nullptr) std::fprintf(stderr, "portal backend: %s\n", reason.c_str());
  return backend;
}

// A full-screen window repainted in two colours by turns as fast as the
// compositor takes it, on a thread of its own.
class Painter {
 public:
  bool Start() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(VANTRELL_WAYLAND_PAINTER, "wayland_painter", "1920", "1080", "204080",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_to = fdopen(in[1], "w");
    m_from = fdopen(out[0], "r");
    if (!Painted()) return false;
    m_thread = std::thread([this] {
      bool light = false;
      while (!m_stop) {
        std::fprintf(m_to, light ? "d0d0d0\n" : "303030\n");
        std::fflush(m_to);
        light = !light;
        if (!Painted()) break;
      }
    });
    return true;
  }
  ~Painter() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_to != nullptr) std::fclose(m_to);
    if (m_from != nullptr) std::fclose(m_from);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }

 private:
  bool Painted() {
    char line[64] = {};
    return std::fgets(line, sizeof(line), m_from) != nullptr && std::strcmp(line, "painted\n") == 0;
  }
  pid_t m_pid = -1;
  FILE* m_to = nullptr;
  FILE* m_from = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Each iteration: tracked grabs until a new frame came (the first, from the
// portal's dialog on, is not counted).
void PortalGrab(benchmark::State& state, const std::string& name, bool convert) {
  auto backend = OpenPortal();
  if (backend == nullptr) {
    state.SkipWithError("no portal backend");
    return;
  }
  const std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> none;
  GrabRequest request;
  request.ignored = &none;
  request.tracked = true;
  Picture picture;
  const auto next = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      VANTRELL_SCREEN_CAPTURE::GrabReport report;
      const GrabResult result = backend->Grab({SourceKind::kDesktop, 1}, request, picture, report);
      if (result == GrabResult::kFrame) return true;
      if (result == GrabResult::kSourceGone) {
        std::fprintf(stderr, "portal: %s\n", report.why.c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a share's tick, shortened
    }
    return false;
  };
  if (!next()) {
    state.SkipWithError("no first frame");
    return;
  }
  VANTRELL_SCREENSHARE::LocalScreenShare share;
  share.SetCallbacks(0, SinkA, nullptr, nullptr, nullptr);
  VANTRELL_COMMON::SetClockSourceForTesting(FrozenNow);
  std::vector<double> before;
  for (const auto& service : g_services) before.push_back(ProcessCpu(service.second));
  const double clientBefore = OwnCpu();
  for (auto _ : state) {
    if (!next()) {
      state.SkipWithError("no frame");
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
    g_cpuPerFrame[name + " client"] = state.counters["client_us"];
    for (size_t i = 0; i < g_services.size(); ++i) {
      g_cpuPerFrame[name + " " + g_services[i].first] =
          (ProcessCpu(g_services[i].second) - before[i]) / frames;
    }
  }
  backend->ShareEnded();
  VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  state.SetItemsProcessed(state.iterations());
}

void PrintCpu() {
  std::printf("\nCPU per 1080p frame, microseconds (printed, never checked):\n");
  for (const auto& [name, micros] : g_cpuPerFrame)
    std::printf("  %-44s %9.0f\n", name.c_str(), micros);
}

// As the session's user, with the portal's environment: the portal cases.
int PortalChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pids=", 7) != 0) continue;
    std::istringstream list(argv[i] + 7);
    std::string entry;
    while (std::getline(list, entry, ',')) {
      const size_t colon = entry.find(':');
      if (colon == std::string::npos) continue;
      g_services.emplace_back(entry.substr(0, colon),
                              static_cast<pid_t>(std::atoi(entry.c_str() + colon + 1)));
    }
  }
  Painter painter;
  if (!painter.Start()) {
    std::fprintf(stderr, "cannot start the painter\n");
    return 1;
  }
  for (const bool convert : {false, true}) {
    const std::string what = convert ? "grab+OnFrame/" : "grab/";
    benchmark::RegisterBenchmark((what + "portal").c_str(), PortalGrab, what + "portal", convert)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintCpu();
  return 0;
}

// Starts the portal's services on session and this program as its user for
// the portal cases; their output goes to standard output.
void RunPortalCases(VANTRELL_TEST::SwaySession& session, int argc, char** argv) {
  VANTRELL_TEST::PortalServices services(session, VANTRELL_PORTAL_SHIM);
  if (!services.Start()) {
    std::fprintf(stderr, "portal cases skipped: %s\n", services.Error().c_str());
    return;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return;
  std::vector<std::string> args = {self, "--portal-child"};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::string pids = fmt::format("--pids=sway:{}", session.CompositorPid());
  for (const char* name :
       {"xdg-desktop-portal-wlr", "pipewire", "wireplumber", "xdg-desktop-portal"}) {
    pids += fmt::format(",{}:{}", name, services.Pid(name));
  }
  args.push_back(pids);
  std::string output;
  const int code =
      session.RunAsUser(args, services.Environment(), &output, std::chrono::seconds(600));
  std::printf("\nThe portal cases, as the session's user:\n%s", output.c_str());
  if (code != 0) std::fprintf(stderr, "the portal cases exited %d\n", code);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--portal-child") == 0) {
      std::memmove(argv + i, argv + i + 1, sizeof(char*) * static_cast<size_t>(argc - i));
      --argc;
      benchmark::Initialize(&argc, argv);
      return PortalChild(argc, argv);
    }
  }
  std::vector<char*> childArgs(argv, argv + argc);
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
  PrintCpu();
  std::fflush(stdout);
  RunPortalCases(sway, static_cast<int>(childArgs.size()), childArgs.data());
  return 0;
}
