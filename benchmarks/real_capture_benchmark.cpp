// Capturing a real screen, side by side in one run. Linux: an Xvfb of its own
// at 1920 × 1080, the X11 backend's grab alone with MIT-SHM and with plain
// image requests, grab plus the plug-in's OnFrame to callback A, and ffmpeg's
// x11grab grabbing the same display to rawvideo (CPU time per frame from the
// child's rusage); and whole recordings at 15 fps to a pipe, the reference
// host's process (grab, OnFrame, its Y4M writer and pacing, every thread)
// against ffmpeg x11grab converting to yuv420p, idle and busy; and 10 s
// recordings people keep, the host's default format (H.264 and Opus in
// Matroska, to a folder) busy and still against ffmpeg x11grab to libx264 and
// libopus busy, counters side by side in one run. Windows (under
// wine, with the display that tests/display/wine_display_run.sh gives it): the
// GDI backend's grab alone and with OnFrame. Figures are printed, never
// checked: the display server's own CPU time is in none of them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/clock.h"
#include "frame/event_loop.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"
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

// A share's grabs on a still screen (GDI: the BitBlt and the block compare,
// X11: the damage check): tracked grabs into the picture the share keeps.
void StillShareGrab(benchmark::State& state, bool shm) {
  auto backend = Open(shm);
  if (backend == nullptr) {
    state.SkipWithError("no backend");
    return;
  }
  const std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> none;
  GrabRequest request;
  request.ignored = &none;
  request.tracked = true;
  Picture picture;
  VANTRELL_SCREEN_CAPTURE::GrabReport report;
  backend->Grab({SourceKind::kDesktop, 1}, request, picture, report);  // the first is whole
  for (auto _ : state) {
    report = {};
    const GrabResult result = backend->Grab({SourceKind::kDesktop, 1}, request, picture, report);
    if (result != GrabResult::kUnchanged && result != GrabResult::kFrame) {
      state.SkipWithError("grab failed");
      break;
    }
    benchmark::DoNotOptimize(picture.pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}

#if !defined(_WIN32)
// Repaints a window over the whole screen 30 times a second, on its own
// connection and thread, while it lives.
class Painter {
 public:
  // detailed: in place of one colour, a picture with detail in every block
  // (gradients under a grain, as a photo or a video has) that scrolls 8 rows
  // a paint, 20 paints a second: what an encoder meets on a busy screen.
  explicit Painter(const std::string& display, bool detailed = false) : m_client(display) {
    m_window = m_client.CreateWindow(0, 0, kWidth, kHeight, 0x102030u, "painter");
    if (detailed) MakePicture();
    m_thread = std::thread([this, detailed] {
      uint32_t colour = 0;
      int shift = 0;
      while (!m_stop.load()) {
        if (detailed) {
          // Rows shift..end at the top, then 0..shift below them.
          shift = (shift + 8) % kHeight;
          m_client.Put(m_window, 0, 0, kWidth, kHeight - shift,
                       m_picture.data() + static_cast<std::size_t>(shift) * kWidth);
          m_client.Put(m_window, 0, kHeight - shift, kWidth, shift, m_picture.data());
          m_client.Sync();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
          colour = (colour + 0x010203u) & 0xFFFFFFu;
          m_client.Fill(m_window, colour);
          std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
      }
    });
  }
  ~Painter() {
    m_stop.store(true);
    m_thread.join();
    m_client.Destroy(m_window);
  }

 private:
  static constexpr int kWidth = 1920, kHeight = 1080;

  void MakePicture() {
    m_picture.resize(static_cast<std::size_t>(kWidth) * kHeight);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>(seed >> 27) - 16;  // -16..15
        const auto channel = [&](int base) {
          return static_cast<uint32_t>(std::clamp(base + grain, 0, 255));
        };
        const uint32_t r = channel(x * 255 / kWidth), g = channel(y * 255 / kHeight),
                       b = channel(((x / 64 + y / 64) % 2) * 96 + 64);
        m_picture[static_cast<std::size_t>(y) * kWidth + x] = r << 16 | g << 8 | b;
      }
    }
  }

  VANTRELL_TEST::XTestClient m_client;
  uint32_t m_window = 0;
  std::vector<uint32_t> m_picture;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A 15 fps desktop share as the engine makes it (tracked grabs, OnFrame for a
// changed picture and once a second for an unchanged one), on a still screen
// or one repainted 30 times a second. CPU time of this thread per frame
// period; the painter's thread and the X server are in neither.
void Share15(benchmark::State& state, bool busy) {
  auto backend = Open(true);
  if (backend == nullptr) {
    state.SkipWithError("no x11 backend");
    return;
  }
  std::unique_ptr<Painter> painter;
  if (busy) painter = std::make_unique<Painter>(g_server->Display());
  const std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> none;
  GrabRequest request;
  request.ignored = &none;
  request.tracked = true;
  Picture picture;
  VANTRELL_SCREENSHARE::LocalScreenShare share;
  share.SetCallbacks(0, SinkA, nullptr, nullptr, nullptr);
  VANTRELL_COMMON::SetClockSourceForTesting(FrozenNow);
  // The share's first picture is whole and always goes; it is a start-up
  // cost, outside the steady state measured here.
  VANTRELL_SCREEN_CAPTURE::GrabReport first;
  if (backend->Grab({SourceKind::kDesktop, 1}, request, picture, first) != GrabResult::kFrame) {
    state.SkipWithError("grab failed");
    return;
  }
  share.OnFrame(1, picture.width, picture.height,
                reinterpret_cast<const uint8_t*>(picture.pixels.data()));
  auto lastDelivered = std::chrono::steady_clock::now();
  auto due = lastDelivered;
  int64_t delivered = 1;
  for (auto _ : state) {
    state.PauseTiming();
    due += std::chrono::microseconds(1000000 / 15);
    std::this_thread::sleep_until(due);
    state.ResumeTiming();
    VANTRELL_SCREEN_CAPTURE::GrabReport report;
    const GrabResult result = backend->Grab({SourceKind::kDesktop, 1}, request, picture, report);
    const auto now = std::chrono::steady_clock::now();
    if (result == GrabResult::kFrame ||
        (result == GrabResult::kUnchanged && now - lastDelivered >= std::chrono::seconds(1))) {
      share.OnFrame(++delivered, picture.width, picture.height,
                    reinterpret_cast<const uint8_t*>(picture.pixels.data()));
      lastDelivered = now;
    }
  }
  VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  state.counters["frames_delivered"] = static_cast<double>(delivered);
}

// CPU seconds (user + system) ffmpeg spends grabbing frames frames. Every
// frame written is a grab: without passthrough ffmpeg fills a 1000 fps
// output it cannot keep up with by repeating frames (199 of 200 when
// converting to yuv420p).
double FfmpegCpuSeconds(int frames, bool yuv420p) {
  const std::string display = g_server->Display();
  const std::string count = std::to_string(frames);
  const pid_t child = fork();
  if (child == 0) {
    execlp("ffmpeg", "ffmpeg", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-draw_mouse",
           "0", "-framerate", "1000", "-video_size", "1920x1080", "-i", display.c_str(),
           "-fps_mode", "passthrough", "-frames:v", count.c_str(), "-f", "rawvideo", "-pix_fmt",
           yuv420p ? "yuv420p" : "bgr0", "-y", "/dev/null", static_cast<char*>(nullptr));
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

// A child's CPU seconds (user + system, all its threads) from start to exit,
// its standard output drained through a pipe as a recording's reader would;
// -1 when it fails.
double ChildCpuSeconds(const std::vector<std::string>& command) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::vector<char> sink(1 << 16);
  while (read(pipeEnds[0], sink.data(), sink.size()) > 0) {
  }
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

std::string BinaryFolder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  std::string self(path.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
  return self.substr(0, self.find_last_of('/') + 1);
}

// The host sharing the benchmark's screen (desktop id 1) at 15 fps for
// seconds into out: options before the command (--log-dir, --sound), and
// shareOptions after it (--audio).
std::vector<std::string> HostShareCommand(double seconds, const std::string& out,
                                          const std::vector<std::string>& options,
                                          const std::vector<std::string>& shareOptions = {}) {
  std::vector<std::string> command = {BinaryFolder() + "vantrell-host", "--capture", "x11"};
  command.insert(command.end(), options.begin(), options.end());
  const std::vector<std::string> share = {
      "-q", "share", "desktop", "--id", "1", "--seconds", std::to_string(seconds), "--fps", "15"};
  command.insert(command.end(), share.begin(), share.end());
  command.insert(command.end(), shareOptions.begin(), shareOptions.end());
  command.push_back("--out");
  command.push_back(out);
  return command;
}

// One recording of seconds at 15 fps to a pipe: the reference host sharing
// desktop 1 (grab, OnFrame, the host's Y4M writer and pacing, every thread of
// the process), or ffmpeg's x11grab converting to yuv420p.
std::vector<std::string> RecordingCommand(bool host, double seconds, const std::string& logDir) {
  const std::string duration = std::to_string(seconds);
  if (host) return HostShareCommand(seconds, "-", {"--log-dir", logDir});
  return {
      "ffmpeg", "-loglevel",  "error", "-nostdin",    "-f",        "x11grab", "-draw_mouse",
      "0",      "-framerate", "15",    "-video_size", "1920x1080", "-i",      g_server->Display(),
      "-t",     duration,     "-f",    "rawvideo",    "-pix_fmt",  "yuv420p", "pipe:1"};
}

// CPU seconds per second of a 15 fps recording, from a short and a long run so
// that start-up and shut-down cancel out; busy: the painter repaints the
// screen 30 times a second meanwhile.
void Recording15(benchmark::State& state, bool host, bool busy) {
  std::unique_ptr<Painter> painter;
  if (busy) painter = std::make_unique<Painter>(g_server->Display());
  char logDir[] = "/tmp/vantrell-benchmark-logs-XXXXXX";
  if (mkdtemp(logDir) == nullptr) {
    state.SkipWithError("no log folder");
    return;
  }
  constexpr double kShort = 1;
  constexpr double kLong = 5;
  double perSecond = 0;
  for (auto _ : state) {
    const double few = ChildCpuSeconds(RecordingCommand(host, kShort, logDir));
    const double many = ChildCpuSeconds(RecordingCommand(host, kLong, logDir));
    if (few < 0 || many < 0) {
      state.SkipWithError(host ? "vantrell-host share failed" : "ffmpeg -f x11grab failed");
      break;
    }
    perSecond = (many - few) / (kLong - kShort);
  }
  std::system((std::string("rm -rf ") + logDir).c_str());
  state.counters["cpu_ms_per_s"] = perSecond * 1e3;
  g_cpuPerFrame[std::string("recording ") + (host ? "host " : "ffmpeg yuv420p ") +
                (busy ? "busy" : "idle")] = perSecond * 1e6 / 15;
}

// One 10 s recording people keep, at 15 fps with sound, to a file: the host's
// default (recording.mkv, H.264 veryfast CRF 23 and Opus; the stand-in's tone
// as its sound) or ffmpeg x11grab with libx264 at the same settings and libopus
// on a sine of its own. CPU seconds of the whole process, every thread; the
// file's bytes through bytes; sound false: the host records no sound; seconds:
// the host's length (ffmpeg's is 10 s). -1 when the run fails.
double KeptRecordingCpu(bool host, const std::string& folder, uint64_t& bytes, bool sound = true,
                        double seconds = 10) {
  std::vector<std::string> command;
  std::string file;
  if (host) {
    file = folder + "/recording.mkv";
    command =
        HostShareCommand(seconds, folder, {"--sound", "tone"},
                         sound ? std::vector<std::string>{"--audio"} : std::vector<std::string>{});
  } else {
    file = folder + "/ffmpeg.mkv";
    command = {"ffmpeg",      "-loglevel",
               "error",       "-nostdin",
               "-f",          "x11grab",
               "-draw_mouse", "0",
               "-framerate",  "15",
               "-video_size", "1920x1080",
               "-i",          g_server->Display(),
               "-f",          "lavfi",
               "-i",          "sine=frequency=440:sample_rate=48000",
               "-t",          "10",
               "-c:v",        "libx264",
               "-preset",     "veryfast",
               "-crf",        "23",
               "-pix_fmt",    "yuv420p",
               "-c:a",        "libopus",
               "-y",          file};
  }
  const double cpu = ChildCpuSeconds(command);
  struct stat info {};
  bytes = stat(file.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return bytes > 0 ? cpu : -1;
}

// The kept recordings side by side: host busy, ffmpeg busy, host still; then
// the host busy and still without sound, which shows what the sound costs,
// and 2 s ones busy and still, which leave start-up and the end out of what
// a second more of each costs.
void KeptRecordings(benchmark::State& state) {
  char folder[] = "/tmp/vantrell-benchmark-kept-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string base = folder;
  double hostBusy = 0, ffmpegBusy = 0, hostStill = 0, muteBusy = 0, muteStill = 0;
  double hostDetailed = 0, ffmpegDetailed = 0, shortBusy = 0, shortStill = 0;
  uint64_t shortBytes = 0;
  uint64_t busyBytes = 0, ffmpegBytes = 0, stillBytes = 0, muteBytes = 0;
  uint64_t detailedBytes = 0, ffmpegDetailedBytes = 0;
  for (auto _ : state) {
    {
      Painter painter(g_server->Display());
      hostBusy = KeptRecordingCpu(true, base + "/busy", busyBytes);
      ffmpegBusy = KeptRecordingCpu(false, base, ffmpegBytes);
      muteBusy = KeptRecordingCpu(true, base + "/busy-mute", muteBytes, false);
      shortBusy = KeptRecordingCpu(true, base + "/busy-short", shortBytes, true, 2);
    }
    {
      Painter painter(g_server->Display(), true);
      hostDetailed = KeptRecordingCpu(true, base + "/detailed", detailedBytes);
      ffmpegDetailed = KeptRecordingCpu(false, base, ffmpegDetailedBytes);
    }
    hostStill = KeptRecordingCpu(true, base + "/still", stillBytes);
    muteStill = KeptRecordingCpu(true, base + "/still-mute", muteBytes, false);
    shortStill = KeptRecordingCpu(true, base + "/still-short", shortBytes, true, 2);
    if (hostBusy < 0 || ffmpegBusy < 0 || hostStill < 0 || muteBusy < 0 || muteStill < 0 ||
        hostDetailed < 0 || ffmpegDetailed < 0 || shortBusy < 0 || shortStill < 0) {
      state.SkipWithError(ffmpegBusy < 0 || ffmpegDetailed < 0
                              ? "ffmpeg -f x11grab -c:v libx264 failed"
                              : "vantrell-host share failed");
      break;
    }
  }
  std::system(("rm -rf " + base).c_str());
  state.counters["host_busy_cpu_s"] = hostBusy;
  state.counters["ffmpeg_busy_cpu_s"] = ffmpegBusy;
  state.counters["host_detailed_cpu_s"] = hostDetailed;
  state.counters["ffmpeg_detailed_cpu_s"] = ffmpegDetailed;
  state.counters["host_still_cpu_s"] = hostStill;
  state.counters["host_busy_MB"] = static_cast<double>(busyBytes) / 1e6;
  state.counters["ffmpeg_busy_MB"] = static_cast<double>(ffmpegBytes) / 1e6;
  state.counters["host_detailed_MB"] = static_cast<double>(detailedBytes) / 1e6;
  state.counters["ffmpeg_detailed_MB"] = static_cast<double>(ffmpegDetailedBytes) / 1e6;
  state.counters["host_still_MB"] = static_cast<double>(stillBytes) / 1e6;
  state.counters["host_busy_mute_cpu_s"] = muteBusy;
  state.counters["host_still_mute_cpu_s"] = muteStill;
  state.counters["host_busy_2s_cpu_s"] = shortBusy;
  state.counters["host_still_2s_cpu_s"] = shortStill;
  if (ffmpegBusy > 0 && hostBusy > 0 && ffmpegDetailed > 0 && hostDetailed > 0) {
    std::printf(
        "\nKept 10 s recordings at 1080p, 15 fps (printed, never checked);\n"
        "busy: one colour repainted, detailed: a grained picture scrolling:\n");
    std::printf("  host busy : ffmpeg busy CPU   %6.3f  (%.2f s / %.2f s; target <= 1.2)\n",
                hostBusy / ffmpegBusy, hostBusy, ffmpegBusy);
    std::printf("  host detailed : ffmpeg        %6.3f  (%.2f s / %.2f s; %.1f MB / %.1f MB)\n",
                hostDetailed / ffmpegDetailed, hostDetailed, ffmpegDetailed,
                static_cast<double>(detailedBytes) / 1e6,
                static_cast<double>(ffmpegDetailedBytes) / 1e6);
    std::printf("  still desktop, 10 s           %6.2f MB  (target <= 2 MB)\n",
                static_cast<double>(stillBytes) / 1e6);
    std::printf("  host still : host busy CPU    %6.3f  (%.2f s / %.2f s; target <= 0.10)\n",
                hostStill / hostBusy, hostStill, hostBusy);
    std::printf("  host still : host detailed    %6.3f  (%.2f s / %.2f s)\n",
                hostStill / hostDetailed, hostStill, hostDetailed);
    std::printf("  the same without sound        %6.3f  (%.2f s / %.2f s)\n", muteStill / muteBusy,
                muteStill, muteBusy);
    // What a second more costs: the 10 s run less the 2 s one, over 8 s.
    const double stillPerSecond = (hostStill - shortStill) / 8;
    const double busyPerSecond = (hostBusy - shortBusy) / 8;
    std::printf("  a second more, still : busy   %6.3f  (%.3f s / %.3f s; with sound)\n",
                stillPerSecond / busyPerSecond, stillPerSecond, busyPerSecond);
    std::printf("  start-up and end, still, busy %6.2f s, %.2f s  (2 s run less 2 s of it)\n\n",
                shortStill - 2 * stillPerSecond, shortBusy - 2 * busyPerSecond);
  }
}

void FfmpegX11grab(benchmark::State& state, bool yuv420p) {
  // Two runs, so that ffmpeg's start-up cancels out of the difference.
  constexpr int kFew = 20;
  constexpr int kMany = 320;
  double perFrame = 0;
  for (auto _ : state) {
    const double few = FfmpegCpuSeconds(kFew, yuv420p);
    const double many = FfmpegCpuSeconds(kMany, yuv420p);
    if (few < 0 || many < 0) {
      state.SkipWithError("ffmpeg -f x11grab failed");
      return;
    }
    perFrame = (many - few) / (kMany - kFew);
  }
  state.counters["cpu_us_per_frame"] = perFrame * 1e6;
  g_cpuPerFrame[yuv420p ? "ffmpeg x11grab yuv420p" : "ffmpeg x11grab"] = perFrame * 1e6;
}
#endif

// Keeps each benchmark's CPU time per frame for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && run.benchmark_name().find("ffmpeg") == std::string::npos &&
          run.benchmark_name().rfind("recording/", 0) != 0) {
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
  benchmark::RegisterBenchmark(("grab+compare/gdi " + size).c_str(), StillShareGrab, true)
      ->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [name, cpu] : g_cpuPerFrame) {
    std::printf("%-34s %8.0f us CPU per frame\n", name.c_str(), cpu);
  }
  const auto compare = g_cpuPerFrame.find("grab+compare/gdi " + size);
  const auto grab = g_cpuPerFrame.find("grab/gdi " + size);
  if (compare != g_cpuPerFrame.end() && grab != g_cpuPerFrame.end() && grab->second > 0) {
    std::printf(
        "block compare's share: %.0f us of %.0f us (BitBlt and compare : BitBlt and copy "
        "= %.3f)\n",
        compare->second - grab->second, compare->second, compare->second / grab->second);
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
  benchmark::RegisterBenchmark("still share grab/shm", StillShareGrab, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("share 15fps idle", Share15, false)
      ->Iterations(45)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("share 15fps busy", Share15, true)
      ->Iterations(45)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("recording/host idle", Recording15, true, false)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("recording/host busy", Recording15, true, true)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("recording/ffmpeg yuv420p busy", Recording15, false, true)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("recording/kept 10s h264 host vs ffmpeg", KeptRecordings)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ffmpeg x11grab", FfmpegX11grab, false)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ffmpeg x11grab yuv420p", FfmpegX11grab, true)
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
  std::printf("\nCPU time per frame, ratios (printed, never checked):\n");
  ratio("grab+OnFrame/shm", "ffmpeg x11grab");
  ratio("grab+OnFrame/shm", "ffmpeg x11grab yuv420p");
  ratio("share 15fps idle/iterations:45", "share 15fps busy/iterations:45");
  ratio("recording host busy", "recording ffmpeg yuv420p busy");
  ratio("recording host idle", "recording host busy");
  ratio("still share grab/shm", "grab/shm");
  ratio("grab/plain", "grab/shm");
  ratio("grab/shm", "ffmpeg x11grab");
  return 0;
#endif
}
