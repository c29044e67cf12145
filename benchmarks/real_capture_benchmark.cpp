// Capturing a real screen, side by side in one run. Linux: an Xvfb of its own
// at 1920 × 1080, the X11 backend's grab alone with MIT-SHM and with plain
// image requests, grab plus the plug-in's OnFrame to callback A, and ffmpeg's
// x11grab grabbing the same display to rawvideo (CPU time per frame from the
// child's rusage). Windows (under wine, with the display that
// tests/display/wine_display_run.sh gives it): the GDI backend's grab alone and
// with OnFrame. Figures are printed, never checked: the display server's own
// CPU time is in none of them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/clock.h"
#include "frame/event_loop.h"
#include "platform/screen_capture/stand_in/backend_table.h"
#include "screenshare/local_screen_share.h"
#if !defined(_WIN32)
#include "tests/display/x_test_client.h"
#include "tests/display/xvfb.h"
#endif

namespace {

using VANTRELL_SCREEN_CAPTURE::GrabRequest;
using VANTRELL_SCREEN_CAPTURE::GrabResult;
using VANTRELL_SCREEN_CAPTURE::Picture;
using VANTRELL_SCREEN_CAPTURE::ShareTarget;
using VANTRELL_SCREEN_CAPTURE::SourceBackend;
using VANTRELL_SCREEN_CAPTURE::SourceKind;

std::map<std::string, double> g_cpuPerFrame;  // microseconds, by benchmark name

VANTRELL_SCREEN_CAPTURE::BackendContext Quiet() {
  VANTRELL_SCREEN_CAPTURE::BackendContext context;
  context.log = [](int, const std::string&) {};
  return context;
}

#if defined(_WIN32)
std::shared_ptr<SourceBackend> Open(bool) {
  std::string reason;
  auto backend = VANTRELL_SCREEN_CAPTURE::OpenGdiBackend(Quiet(), reason);
  if (backend == nullptr) std::fprintf(stderr, "gdi backend: %s\n", reason.c_str());
  return backend;
}
#else
VANTRELL_TEST::Xvfb* g_server = nullptr;

std::shared_ptr<SourceBackend> Open(bool shm) {
  if (shm) {
    unsetenv("VT_SCREEN_CAPTURE_SHM");
  } else {
    setenv("VT_SCREEN_CAPTURE_SHM", "0", 1);
  }
  std::string reason;
  auto backend = VANTRELL_SCREEN_CAPTURE::OpenX11Backend(Quiet(), reason);
  if (backend == nullptr) std::fprintf(stderr, "x11 backend: %s\n", reason.c_str());
  return backend;
}
#endif

void VANTRELL_CALL SinkA(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const char* y,
                         const char*, const char*) {
  benchmark::DoNotOptimize(y);
}

int64_t FrozenNow() { return 1'765'000'000'000; }

void Grab(benchmark::State& state, bool shm, bool convert) {
  auto backend = Open(shm);
  if (backend == nullptr) {
    state.SkipWithError("no x11 backend");
    return;
  }
  const std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> none;
  GrabRequest request;
  request.ignored = &none;
  Picture picture;
  VANTRELL_SCREENSHARE::LocalScreenShare share;
  share.SetCallbacks(0, SinkA, nullptr, nullptr, nullptr);
  VANTRELL_COMMON::SetClockSourceForTesting(FrozenNow);  // no black checks after the first
  for (auto _ : state) {
    VANTRELL_SCREEN_CAPTURE::GrabReport report;
    if (backend->Grab({SourceKind::kDesktop, 1}, request, picture, report) != GrabResult::kFrame) {
      state.SkipWithError("grab failed");
      break;
    }
    if (convert) {
      share.OnFrame(1, picture.width, picture.height,
                    reinterpret_cast<const uint8_t*>(picture.pixels.data()));
    }
    benchmark::DoNotOptimize(picture.pixels.data());
  }
  VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  state.SetItemsProcessed(state.iterations());
}

#if !defined(_WIN32)
// CPU seconds (user + system) ffmpeg spends grabbing frames frames.
double FfmpegCpuSeconds(int frames) {
  const std::string display = g_server->Display();
  const std::string count = std::to_string(frames);
  const pid_t child = fork();
  if (child == 0) {
    execlp("ffmpeg", "ffmpeg", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-draw_mouse",
           "0", "-framerate", "1000", "-video_size", "1920x1080", "-i", display.c_str(),
           "-frames:v", count.c_str(), "-f", "rawvideo", "-y", "/dev/null",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

void FfmpegX11grab(benchmark::State& state) {
  // Two runs, so that ffmpeg's start-up cancels out of the difference.
  constexpr int kFew = 20;
  constexpr int kMany = 320;
  double perFrame = 0;
  for (auto _ : state) {
    const double few = FfmpegCpuSeconds(kFew);
    const double many = FfmpegCpuSeconds(kMany);
    if (few < 0 || many < 0) {
      state.SkipWithError("ffmpeg -f x11grab failed");
      return;
    }
    perFrame = (many - few) / (kMany - kFew);
  }
  state.counters["cpu_us_per_frame"] = perFrame * 1e6;
  g_cpuPerFrame["ffmpeg x11grab"] = perFrame * 1e6;
}
#endif

// Keeps each benchmark's CPU time per frame for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && run.benchmark_name().find("ffmpeg") == std::string::npos) {
        g_cpuPerFrame[run.benchmark_name()] =
            run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
#if defined(_WIN32)
  const std::string size = std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                           std::to_string(GetSystemMetrics(SM_CYSCREEN));
  benchmark::RegisterBenchmark(("grab/gdi " + size).c_str(), Grab, true, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("grab+OnFrame/gdi " + size).c_str(), Grab, true, true)
      ->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [name, cpu] : g_cpuPerFrame) {
    std::printf("%-34s %8.0f us CPU per frame\n", name.c_str(), cpu);
  }
  return 0;
#else
  VANTRELL_TEST::Xvfb server("1920x1080x24");
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", server.Error().c_str());
    return 1;
  }
  g_server = &server;
  setenv("DISPLAY", server.Display().c_str(), 1);
  // Something to grab besides the root's background.
  VANTRELL_TEST::XTestClient client(server.Display());
  for (int i = 0; i < 8; ++i) {
    client.CreateWindow(100 + i * 200, 100 + i * 100, 400, 300, 0x204080u * (i + 1), "window");
  }
  benchmark::RegisterBenchmark("grab/shm", Grab, true, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("grab/plain", Grab, false, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("grab+OnFrame/shm", Grab, true, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ffmpeg x11grab", FfmpegX11grab)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto ratio = [](const char* a, const char* b) {
    const auto x = g_cpuPerFrame.find(a);
    const auto y = g_cpuPerFrame.find(b);
    if (x == g_cpuPerFrame.end() || y == g_cpuPerFrame.end() || y->second <= 0) return;
    std::printf("%-34s %8.3f  (%.0f us / %.0f us CPU per frame)\n",
                (std::string(a) + " : " + b).c_str(), x->second / y->second, x->second, y->second);
  };
  std::printf("\nCPU time per frame, ratios (goal: first <= 1.0, second >= 5.0):\n");
  ratio("grab+OnFrame/shm", "ffmpeg x11grab");
  ratio("grab/plain", "grab/shm");
  ratio("grab/shm", "ffmpeg x11grab");
  return 0;
#endif
}
