// How soon a change reaches a share: a 256 × 256 window in the middle of a
// 1920 × 1080 screen flips between black and white every 700 ms while a share
// runs at 15 fps; each case times the flip being drawn (the X server synced,
// or on Wayland the painter's commit: the compositor draws it when it renders
// next, and the time it took to confirm is printed beside) to the first frame
// whose probe pixel shows it. Observers: callback A of the plug-in in this process
// (the capture library's engine, waiting for change where the backend tells
// of it), ffmpeg's x11grab at the same rate on the same flips, and the
// reference host's `share desktop --out -` pipe (its Y4M frames as read from
// the pipe). Still: nothing else moves; busy: another window repaints 30 times
// a second. On an Xvfb (x11) and a headless sway session (wayland) of its own;
// then the ScreenCast portal (portal) on that session with the portal's
// services, which admit only the session's user: this program runs again as
// that user (--portal-child) for those cases.
// Medians, 90th percentiles, maxima and missed flips are printed as counters,
// with the CPU the share costs per second idle and busy; nothing is checked.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/process_cpu.h"
#include "tests/display/x_test_client.h"
#include "tests/display/xvfb.h"
#include "tests/support/screen_share_fixture.h"
#if defined(VANTRELL_WAYLAND_PAINTER)
#include "tests/display/painter_process.h"
#include "tests/display/sway_session.h"
#endif
#if defined(VANTRELL_PORTAL_SHIM)
#include "tests/display/portal_services.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using VANTRELL_TEST::Plugin;
using VANTRELL_TEST::RecordingHost;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSide = 256;
// Inside the flipping window, away from the middle, where the pointer rests.
constexpr int kProbeX = kWidth / 2 + kSide / 3;
constexpr int kProbeY = kHeight / 2 + kSide / 3;
constexpr int kFps = 15;
constexpr auto kFlipPeriod = std::chrono::milliseconds(700);
constexpr int kFlips = 24;

std::string g_x11Display;
std::string g_waylandSocket;
std::map<std::string, double> g_cpuPerSecond;  // ms of CPU per second of a share, by case

// CPU milliseconds, as this benchmark counts them.
double ProcessCpuMs(pid_t pid) { return VANTRELL_BENCHMARK::ProcessCpuSeconds(pid) * 1e3; }

double OwnCpuMs() { return VANTRELL_BENCHMARK::OwnCpuSeconds() * 1e3; }

// When one observer first showed each flip. Expect runs on the flipping
// thread before the flip is drawn; Saw on the observer's thread (the capture
// thread, a pipe reader).
class Watcher {
 public:
  explicit Watcher(std::string name) : m_name(std::move(name)), m_seen(kFlips) {}
  void Expect(int flip, bool white) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flip = flip;
    m_white = white;
  }
  void Saw(int luma) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_frames;
    m_lastLuma = luma;
    if (m_flip < 0 || m_seen[static_cast<size_t>(m_flip)] != Clock::time_point()) return;
    if ((luma > 128) == m_white) m_seen[static_cast<size_t>(m_flip)] = now;
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  int LastLuma() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastLuma;
  }
  // Median, 90th percentile, maximum and missed flips as counters.
  void Report(benchmark::State& state, const std::vector<Clock::time_point>& drawn) {
    std::vector<double> ms;
    int missed = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (size_t i = 0; i < drawn.size(); ++i) {
        if (m_seen[i] == Clock::time_point()) {
          ++missed;
          continue;
        }
        // A frame may come between the drawing and its sync's return.
        ms.push_back(
            std::max(0.0, std::chrono::duration<double, std::milli>(m_seen[i] - drawn[i]).count()));
      }
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
      return ms.empty() ? -1.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
    };
    state.counters[m_name + "_median_ms"] = at(0.5);
    state.counters[m_name + "_p90_ms"] = at(0.9);
    state.counters[m_name + "_max_ms"] = ms.empty() ? -1.0 : ms.back();
    state.counters[m_name + "_missed"] = missed;
  }

 private:
  const std::string m_name;
  std::mutex m_mutex;
  int m_flip = -1;
  bool m_white = false;
  int m_frames = 0;
  int m_lastLuma = -1;
  std::vector<Clock::time_point> m_seen;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The plug-in's callback A feeds this watcher. [capture thread]
Watcher* g_callbackWatcher = nullptr;
std::mutex g_callbackMutex;

void VANTRELL_CALL CallbackA(int64_t, int64_t width, int64_t height, int64_t strideY, int64_t,
                             int64_t, const char* y, const char*, const char*) {
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  if (g_callbackWatcher == nullptr || width != kWidth || height != kHeight) return;
  g_callbackWatcher->Saw(static_cast<uint8_t>(y[kProbeY * strideY + kProbeX]));
}

// A share of the first desktop through the plug-in's exports, frames to
// callback A, while it lives.
class PluginShare {
 public:
  explicit PluginShare(const char* backend) {
    setenv("VT_SCREEN_CAPTURE", backend, 1);
    VtCaptureReset();
    m_table = RecordingHost::Instance().Table();
    m_started = Plugin().init(nullptr, RecordingHost::Notify, nullptr, &m_table, "", "latency", 4);
    if (!m_started) return;
    VtCaptureSetFrameSource(kVtCaptureMovingPicture);
    VANTRELL_SCREENSHARE::BoolInBlock cursor{false};
    Call(23800311, cursor);  // scShowCursor
    VANTRELL_SCREENSHARE::Int64InBlock fps{kFps};
    Call(23800882, fps);  // scSetCaptureRtcFps
    VANTRELL_SCREENSHARE::SetShareCallbacksBlock callbacks{};
    callbacks.callbackA = CallbackA;
    Call(23800477, callbacks);
    VANTRELL_SCREENSHARE::DesktopListBlock desktops{};
    Call(23800797, desktops);
    if (desktops.count < 1) {
      m_started = false;
      return;
    }
    VANTRELL_SCREENSHARE::ShareBlock share{desktops.desktops[0].values[0], 99};
    m_started = Call(23800411, share) && share.result == 0;
  }
  ~PluginShare() {
    uint8_t unused[8] = {};
    Plugin().callEvent(23800162, 0, unused);  // scShareStop
    Plugin().uninit();
  }
  bool Started() const { return m_started; }

 private:
  template <typename Block>
  bool Call(uint32_t methodId, Block& block) {
    return Plugin().callEvent(methodId, 0, &block);
  }
  VANTRELL_COMMON::HostEventLoopTable m_table{};
  bool m_started = false;
};

std::string BinaryFolder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  std::string self(path.data(), length > 0 ? static_cast<size_t>(length) : 0);
  return self.substr(0, self.find_last_of('/') + 1);
}

// A child whose standard output is read frame by frame on a thread of its
// own: ffmpeg's gray rawvideo, or the host's Y4M.
class PipedFrames {
 public:
  PipedFrames(const std::vector<std::string>& command, bool y4m, Watcher& watcher)
      : m_watcher(watcher) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(ends[1], 1);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
      std::vector<char*> argv;
      for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    m_in = fdopen(ends[0], "r");
    m_thread = std::thread([this, y4m] { y4m ? ReadY4m() : ReadGray(); });
  }
  ~PipedFrames() {
    if (m_pid > 0) {
      kill(m_pid, SIGINT);
      // The reader drains the pipe until the child's end closes it.
      if (m_thread.joinable()) m_thread.join();
      waitpid(m_pid, nullptr, 0);
    } else if (m_thread.joinable()) {
      m_thread.join();
    }
    if (m_in != nullptr) std::fclose(m_in);
  }
  double CpuMs() const { return m_pid > 0 ? ProcessCpuMs(m_pid) : 0; }

 private:
  void ReadGray() {
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
    while (std::fread(frame.data(), 1, frame.size(), m_in) == frame.size()) {
      m_watcher.Saw(frame[static_cast<size_t>(kProbeY) * kWidth + kProbeX]);
    }
  }
  void ReadY4m() {
    char line[512];
    if (std::fgets(line, sizeof line, m_in) == nullptr) return;
    int width = 0;
    int height = 0;
    for (char* word = std::strtok(line, " \n"); word != nullptr;
         word = std::strtok(nullptr, " \n")) {
      if (word[0] == 'W') width = std::atoi(word + 1);
      if (word[0] == 'H') height = std::atoi(word + 1);
    }
    if (width != kWidth || height != kHeight) return;
    const size_t chroma =
        static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height + 2 * chroma);
    while (std::fgets(line, sizeof line, m_in) != nullptr && std::strncmp(line, "FRAME", 5) == 0) {
      if (std::fread(frame.data(), 1, frame.size(), m_in) != frame.size()) return;
      m_watcher.Saw(frame[static_cast<size_t>(kProbeY) * width + kProbeX]);
    }
  }

  Watcher& m_watcher;
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  std::thread m_thread;
};

std::vector<std::string> HostCommand(const char* backend, const std::string& logDir) {
  return {BinaryFolder() + "vantrell-host",
          "--capture",
          backend,
          "--log-dir",
          logDir,
          "-q",
          "share",
          "desktop",
          "0",
          "--no-cursor",
          "--fps",
          std::to_string(kFps),
          "--seconds",
          "600",
          "--format",
          "y4m",
          "--out",
          "-"};
}

std::vector<std::string> FfmpegCommand() {
  return {"ffmpeg",      "-loglevel",
          "error",       "-nostdin",
          "-f",          "x11grab",
          "-draw_mouse", "0",
          "-framerate",  std::to_string(kFps),
          "-video_size", fmt::format("{}x{}", kWidth, kHeight),
          "-i",          g_x11Display,
          "-f",          "rawvideo",
          "-pix_fmt",    "gray",
          "pipe:1"};
}

// What a case draws on: the flipping window, and the busy one while it lives.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual bool Ready() const = 0;
  // Draws the window white or black; returns once the server has it, with
  // the time the flip counts as drawn from.
  virtual Clock::time_point Flip(bool white) = 0;
};

class XScreen final : public Screen {
 public:
  explicit XScreen(bool busy) : m_client(g_x11Display) {
    m_window = m_client.CreateWindow((kWidth - kSide) / 2, (kHeight - kSide) / 2, kSide, kSide,
                                     0x000000u, "flip");
    m_client.Sync();
    if (!busy) return;
    m_thread = std::thread([this] {
      // Its own connection: XTestClient is one thread's.
      VANTRELL_TEST::XTestClient busyClient(g_x11Display);
      const uint32_t window = busyClient.CreateWindow(100, 100, 640, 360, 0x204080u, "busy");
      uint32_t colour = 0;
      Clock::time_point next = Clock::now();
      while (!m_stop.load()) {
        colour = (colour + 0x010203u) & 0xFFFFFFu;
        busyClient.Fill(window, colour);
        busyClient.Sync();
        next += std::chrono::microseconds(1000000 / 30);
        std::this_thread::sleep_until(next);
      }
      busyClient.Destroy(window);
      busyClient.Sync();
    });
  }
  ~XScreen() override {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    m_client.Destroy(m_window);
    m_client.Sync();
  }
  bool Ready() const override { return m_client.Connected(); }
  Clock::time_point Flip(bool white) override {
    m_client.Fill(m_window, white ? 0xFFFFFFu : 0x000000u);
    m_client.Sync();
    return Clock::now();
  }

 private:
  VANTRELL_TEST::XTestClient m_client;
  uint32_t m_window = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

#if defined(VANTRELL_WAYLAND_PAINTER)
// On sway the painter's windows float centred: the busy one, larger, first,
// so that the flipping one lies on top of it.
class WaylandScreen final : public Screen {
 public:
  explicit WaylandScreen(bool busy) {
    if (busy) {
      m_ready = m_busy.Start(VANTRELL_WAYLAND_PAINTER, g_waylandSocket, 800, 500, 0x204080u);
      m_thread = std::thread([this] {
        bool light = false;
        Clock::time_point next = Clock::now();
        while (!m_stop.load()) {
          light = !light;
          if (!m_busy.Repaint(light ? 0x4060A0u : 0x204080u)) break;
          next += std::chrono::microseconds(1000000 / 30);
          std::this_thread::sleep_until(next);
        }
      });
    }
    m_ready = m_flip.Start(VANTRELL_WAYLAND_PAINTER, g_waylandSocket, kSide, kSide, 0x000000u) &&
              (!busy || m_ready);
  }
  ~WaylandScreen() override {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  bool Ready() const override { return m_ready; }
  Clock::time_point Flip(bool white) override {
    const Clock::time_point asked = Clock::now();
    m_flip.Repaint(white ? 0xFFFFFFu : 0x000000u);
    m_compositorMs.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    return asked;
  }
  // How long the compositor took to take each repaint, sorted.
  std::vector<double> CompositorMs() const {
    std::vector<double> sorted = m_compositorMs;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  VANTRELL_TEST::PainterProcess m_flip;
  VANTRELL_TEST::PainterProcess m_busy;
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<double> m_compositorMs;
};
#endif

std::unique_ptr<Screen> MakeScreen(bool wayland, bool busy) {
#if defined(VANTRELL_WAYLAND_PAINTER)
  if (wayland) return std::make_unique<WaylandScreen>(busy);
#endif
  (void)wayland;
  return std::make_unique<XScreen>(busy);
}

enum class Observer { kCallback, kCallbackAndFfmpeg, kHostPipe };

// One case: the observers start, the screen flips kFlips times, each flip's
// latency per observer is reported; cpu_ms_per_s is the share's (this
// process, or the host's) CPU per second over the flips.
// backend: "x11", else a Wayland session's ("wayland", "portal").
void Flips(benchmark::State& state, const char* backend, bool busy, Observer observer) {
  const bool wayland = std::strcmp(backend, "x11") != 0;
  for (auto _ : state) {
    std::unique_ptr<Screen> screen = MakeScreen(wayland, busy);
    if (!screen->Ready()) {
      state.SkipWithError("cannot draw on the screen");
      return;
    }
    Watcher callback("callback");
    Watcher ffmpeg("ffmpeg");
    Watcher host("host_pipe");
    std::vector<Watcher*> watchers;
    std::unique_ptr<PluginShare> share;
    std::unique_ptr<PipedFrames> ffmpegFrames;
    std::unique_ptr<PipedFrames> hostFrames;
    char logDir[] = "/tmp/vantrell-latency-logs-XXXXXX";
    if (mkdtemp(logDir) == nullptr) {
      state.SkipWithError("no log folder");
      return;
    }
    if (observer == Observer::kHostPipe) {
      hostFrames = std::make_unique<PipedFrames>(HostCommand(backend, logDir), true, host);
      watchers.push_back(&host);
    } else {
      {
        std::lock_guard<std::mutex> lock(g_callbackMutex);
        g_callbackWatcher = &callback;
      }
      share = std::make_unique<PluginShare>(backend);
      if (!share->Started()) {
        state.SkipWithError("the share did not start");
        std::lock_guard<std::mutex> lock(g_callbackMutex);
        g_callbackWatcher = nullptr;
        return;
      }
      watchers.push_back(&callback);
      if (observer == Observer::kCallbackAndFfmpeg) {
        ffmpegFrames = std::make_unique<PipedFrames>(FfmpegCommand(), false, ffmpeg);
        watchers.push_back(&ffmpeg);
      }
    }
    // Every observer has shown the black window before the first flip.
    const bool started = WaitFor(
        [&] {
          return std::all_of(watchers.begin(), watchers.end(), [](Watcher* w) {
            return w->Frames() > 0 && w->LastLuma() >= 0 && w->LastLuma() < 128;
          });
        },
        std::chrono::seconds(20));
    std::vector<Clock::time_point> drawn;
    const double cpuBefore = hostFrames != nullptr ? hostFrames->CpuMs() : OwnCpuMs();
    const Clock::time_point began = Clock::now();
    if (started) {
      Clock::time_point next = Clock::now();
      for (int flip = 0; flip < kFlips; ++flip) {
        const bool white = flip % 2 == 0;
        for (Watcher* w : watchers) w->Expect(flip, white);
        drawn.push_back(screen->Flip(white));
        next += kFlipPeriod;
        std::this_thread::sleep_until(next);
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = (hostFrames != nullptr ? hostFrames->CpuMs() : OwnCpuMs()) - cpuBefore;
    {
      std::lock_guard<std::mutex> lock(g_callbackMutex);
      g_callbackWatcher = nullptr;
    }
    share.reset();
    ffmpegFrames.reset();
    hostFrames.reset();
    std::system(fmt::format("rm -rf '{}'", logDir).c_str());
    if (!started) {
      state.SkipWithError("no first frame from every observer");
      return;
    }
    for (Watcher* w : watchers) w->Report(state, drawn);
    state.counters["cpu_ms_per_s"] = cpu / seconds;
#if defined(VANTRELL_WAYLAND_PAINTER)
    if (wayland) {
      const auto ms = static_cast<WaylandScreen&>(*screen).CompositorMs();
      if (!ms.empty()) {
        state.counters["compositor_median_ms"] = ms[ms.size() / 2];
        state.counters["compositor_max_ms"] = ms.back();
      }
    }
#endif
  }
}

// The share's CPU per second on a still screen (nothing flips) and on a busy
// one, through the plug-in in this process.
void ShareCpu(benchmark::State& state, bool wayland, bool busy) {
  for (auto _ : state) {
    std::unique_ptr<Screen> screen = MakeScreen(wayland, busy);
    PluginShare share(wayland ? "wayland" : "x11");
    if (!screen->Ready() || !share.Started()) {
      state.SkipWithError("the share did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its first frame
    const double before = OwnCpuMs();
    const Clock::time_point began = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const double perSecond =
        (OwnCpuMs() - before) / std::chrono::duration<double>(Clock::now() - began).count();
    state.counters["cpu_ms_per_s"] = perSecond;
    g_cpuPerSecond[fmt::format("{} {}", wayland ? "wayland" : "x11", busy ? "busy" : "idle")] =
        perSecond;
  }
}

void Register(const char* name, const char* backend, bool busy, Observer observer) {
  benchmark::RegisterBenchmark(name, Flips, backend, busy, observer)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
}

#if defined(VANTRELL_PORTAL_SHIM)
// As the session's user, with the portal's environment: the portal cases.
int PortalChild() {
  Register("portal/still callback", "portal", false, Observer::kCallback);
  Register("portal/busy callback", "portal", true, Observer::kCallback);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Starts the portal's services on session and this program as its user for
// the portal cases; their output goes to standard output.
void RunPortalCases(VANTRELL_TEST::SwaySession& session, const std::vector<std::string>& args) {
  VANTRELL_TEST::PortalServices services(session, VANTRELL_PORTAL_SHIM);
  if (!services.Start()) {
    std::fprintf(stderr, "portal cases skipped: %s\n", services.Error().c_str());
    return;
  }
  std::vector<std::string> child = {BinaryFolder() + "latency_benchmark", "--portal-child"};
  child.insert(child.end(), args.begin(), args.end());
  std::string output;
  const int code =
      session.RunAsUser(child, services.Environment(), &output, std::chrono::seconds(300));
  std::printf("\nThe portal cases, as the session's user:\n%s", output.c_str());
  if (code != 0) std::fprintf(stderr, "the portal cases exited %d\n", code);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--portal-child") != 0) continue;
    std::memmove(argv + i, argv + i + 1, sizeof(char*) * static_cast<size_t>(argc - i));
    --argc;
    benchmark::Initialize(&argc, argv);
#if defined(VANTRELL_PORTAL_SHIM)
    return PortalChild();
#else
    return 1;
#endif
  }
  benchmark::Initialize(&argc, argv);
  VANTRELL_TEST::Xvfb xvfb(fmt::format("{}x{}x24", kWidth, kHeight));
  if (!xvfb.Start()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", xvfb.Error().c_str());
    return 1;
  }
  g_x11Display = xvfb.Display();
  setenv("DISPLAY", g_x11Display.c_str(), 1);
  Register("x11/still callback+ffmpeg", "x11", false, Observer::kCallbackAndFfmpeg);
  Register("x11/busy callback+ffmpeg", "x11", true, Observer::kCallbackAndFfmpeg);
  Register("x11/still host pipe", "x11", false, Observer::kHostPipe);
  Register("x11/busy host pipe", "x11", true, Observer::kHostPipe);
  for (const bool busy : {false, true}) {
    benchmark::RegisterBenchmark(busy ? "x11/cpu busy" : "x11/cpu idle", ShareCpu, false, busy)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  }
#if defined(VANTRELL_WAYLAND_PAINTER)
  std::unique_ptr<VANTRELL_TEST::SwaySession> sway;
  if (VANTRELL_TEST::SwaySession::Installed()) {
    sway = std::make_unique<VANTRELL_TEST::SwaySession>(1, "#204080", kWidth, kHeight);
    if (sway->Start()) {
      g_waylandSocket = sway->Socket();
      setenv("WAYLAND_DISPLAY", g_waylandSocket.c_str(), 1);
      Register("wayland/still callback", "wayland", false, Observer::kCallback);
      Register("wayland/busy callback", "wayland", true, Observer::kCallback);
      Register("wayland/still host pipe", "wayland", false, Observer::kHostPipe);
      for (const bool busy : {false, true}) {
        benchmark::RegisterBenchmark(busy ? "wayland/cpu busy" : "wayland/cpu idle", ShareCpu, true,
                                     busy)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
      }
    } else {
      std::fprintf(stderr, "wayland cases skipped: %s\n", sway->Error().c_str());
    }
  }
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#if defined(VANTRELL_PORTAL_SHIM)
  std::fflush(stdout);
  if (sway != nullptr && !g_waylandSocket.empty() && VANTRELL_TEST::PortalServices::Installed()) {
    RunPortalCases(*sway, args);
  }
#endif
  std::printf("\nCPU of a share, idle : busy (printed, never checked):\n");
  for (const char* backend : {"x11", "wayland"}) {
    const auto idle = g_cpuPerSecond.find(fmt::format("{} idle", backend));
    const auto busy = g_cpuPerSecond.find(fmt::format("{} busy", backend));
    if (idle == g_cpuPerSecond.end() || busy == g_cpuPerSecond.end() || busy->second <= 0) continue;
    std::printf("  %-8s %.3f  (%.1f / %.1f ms per second)\n", backend, idle->second / busy->second,
                idle->second, busy->second);
  }
  return 0;
}
