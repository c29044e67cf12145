// vantrell-host: the reference host. Loads the screen-share plug-in as a
// meeting client's host does, lends it an event loop, a notify function, the
// stand-in peer plug-ins and the share callbacks, and records what it delivers.
//
// Exit codes: 0 done, 1 a runtime failure (nothing to share, a failed write),
// 2 a usage error, 130 interrupted (the recording is still finalised).
#include <fmt/format.h>
#include <libyuv/convert.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define VANTRELL_ISATTY _isatty
#define VANTRELL_FILENO _fileno
#else
#include <unistd.h>
#define VANTRELL_ISATTY isatty
#define VANTRELL_FILENO fileno
#endif

#include "host/capture_choice.h"
#include "host/dynamic_library.h"
#include "host/host_event_loop.h"
#include "host/media_files.h"
#include "host/peers/stand_in_peers.h"
#include "platform/log/stand_in/vantrell_log_control.h"
#include "vantrell/vantrell_screenshare.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using VANTRELL_HOST::DynamicLibrary;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr double kLongestShare = 86400;
// The files a share writes into --out; only these are cleared when it is reused.
const char* const kOwnFiles[] = {"video.y4m", "audio.wav", "last.png", "timeline.txt"};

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

const char* EventName(uint64_t id) {
#define VANTRELL_HOST_EVENT_NAME(event, eventId, payload) \
  if (id == eventId) return #event;
  VANTRELL_SCREENSHARE_EVENTS(VANTRELL_HOST_EVENT_NAME)
#undef VANTRELL_HOST_EVENT_NAME
  return "unknown event";
}

struct Failure {
  std::string message;
  int code = kExitFailure;
};

// --- interrupts: the first asks the share to stop, the second ends the process.

std::atomic<int> g_interrupts{0};

constexpr char kSecondInterrupt[] =
    "vantrell-host: interrupted again; exiting without finishing the files\n";

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD) {  // [a thread the console creates]
  if (g_interrupts.fetch_add(1) > 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSecondInterrupt, sizeof(kSecondInterrupt) - 1,
              &written, nullptr);
    ExitProcess(kExitInterrupted);
  }
  return TRUE;
}
void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
extern "C" void OnSignal(int) {  // [any thread, async-signal-safe]
  if (g_interrupts.fetch_add(1) > 0) {
    if (write(STDERR_FILENO, kSecondInterrupt, sizeof(kSecondInterrupt) - 1) < 0)
      _exit(kExitInterrupted);
    _exit(kExitInterrupted);
  }
}
void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed pipe behind --out - is a failed write, not a silent death.
  signal(SIGPIPE, SIG_IGN);
}
#endif

bool Interrupted() { return g_interrupts.load() > 0; }

// --- the recording: what the plain host functions and callbacks write into,
// one per process. Every member is guarded by mutex.

struct RunState {
  std::mutex mutex;
  bool verbose = false;
  bool recording = false;  // callbacks write only while true
  Clock::time_point started = Clock::now();
  VANTRELL_HOST::CheckedFile timeline;
  VANTRELL_HOST::Y4mWriter video;
  VANTRELL_HOST::WavWriter sound;
  std::string videoPath, soundPath;
  int fps = 15;
  // The video's clock: the sound written when sound is recorded, else the
  // time since the share started. Frames are repeated or skipped against it.
  bool soundClock = false;
  Clock::time_point shareStarted;
  std::vector<uint8_t> lastY, lastU, lastV;  // the last frame, tightly packed
  int lastWidth = 0, lastHeight = 0;
  std::vector<uint8_t> convertY, convertU, convertV;  // for pass-through frames
  uint64_t frames = 0, droppedFrames = 0, skippedFrames = 0, soundBuffers = 0;
  std::vector<std::string> blackChecks, levelLines;
  bool stopSeen = false;
  std::string failure;      // the first failed write
  std::string soundSource;  // the audio capturer's source and why, for the summary
};

RunState& Run() {
  static RunState state;
  return state;
}

void FailRun(RunState& run, const std::string& message) {
  if (run.failure.empty()) run.failure = message;
}

double ClockSeconds(const RunState& run) {
  if (run.soundClock) return run.sound.Seconds();
  return std::chrono::duration<double>(Clock::now() - run.shareStarted).count();
}

void TimelineLine(RunState& run, const std::string& text) {
  if (!run.timeline.IsOpen()) return;
  const double at = std::chrono::duration<double>(Clock::now() - run.started).count();
  const std::string line = fmt::format("{:10.3f} s  {}\n", at, text);
  if (!run.timeline.Write(line.data(), line.size())) FailRun(run, run.timeline.Error());
}

// --- host functions lent at ExportedInit

// Every line the plug-in logs; text is valid during the call. [any thread]
void VANTRELL_CALL OnLogEvent(void*, int32_t kind, const char* tag, int level, const char* text) {
  RunState& run = Run();
  const std::string message = text;
  std::lock_guard<std::mutex> lock(run.mutex);
  if (kind == kVantrellLogLine) {
    if (message.rfind("check black frame", 0) == 0) run.blackChecks.push_back(message);
    if (message.rfind("audio frame data info", 0) == 0 ||
        message.rfind("audio level is too low", 0) == 0) {
      run.levelLines.push_back(message);
    }
  }
  if (run.verbose) std::fprintf(stderr, "log L%d [%s] %s\n", level, tag, text);
}

// The payload is valid during the call only. [capture library's or capture card peer's threads]
int32_t VANTRELL_CALL Notify(const char* caller, uint64_t eventId, void* payload) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  std::string text =
      fmt::format("{} {} from {}", EventName(eventId), eventId, caller ? caller : "");
  if (eventId == VantrellEvent_NotifyDesktopThumbnails ||
      eventId == VantrellEvent_NotifyWindowThumbnails) {
    const auto* list = static_cast<const VantrellThumbnailListPayload*>(payload);
    text += fmt::format(" thumbnails {}", list->count);
    for (int32_t i = 0; i < list->count; ++i)
      text += fmt::format(" [{}]", list->records[i].sourceId);
  } else if (eventId == VantrellEvent_NotifyShareDesktopChanged) {
    text += fmt::format(" ({})", static_cast<const VantrellOneValuePayload*>(payload)->value);
  } else {
    const auto* values = static_cast<const VantrellTwoValuePayload*>(payload);
    text += fmt::format(" ({},{})", values->first, values->second);
    if (eventId == VantrellEvent_NotifyShareStatus && values->first == VantrellShareState_Stopped) {
      run.stopSeen = true;
    }
  }
  TimelineLine(run, text);
  return 0;
}

void KeepFrame(RunState& run, int width, int height, const uint8_t* y, int strideY,
               const uint8_t* u, int strideU, const uint8_t* v, int strideV) {
  if (!run.recording || !run.failure.empty()) return;
  if (!run.video.IsOpen() && !run.video.Open(run.videoPath, width, height, run.fps)) {
    FailRun(run, run.video.Error());
    return;
  }
  const uint64_t due = VANTRELL_HOST::FramesDue(ClockSeconds(run), run.fps);
  const uint64_t copies = due > run.video.FramesWritten() ? due - run.video.FramesWritten() : 0;
  const auto result = run.video.Write(width, height, y, strideY, u, strideU, v, strideV, copies);
  if (result == VANTRELL_HOST::Y4mWriter::Result::kWrongSize) {
    ++run.droppedFrames;  // a Y4M file holds one size
    return;
  }
  if (result == VANTRELL_HOST::Y4mWriter::Result::kFailed) {
    FailRun(run, run.video.Error());
  } else {
    ++run.frames;
    if (copies == 0) ++run.skippedFrames;
  }
  // last.png shows the last frame that arrived, also one the disk refused.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  run.lastWidth = width;
  run.lastHeight = height;
  run.lastY.resize(static_cast<std::size_t>(width) * height);
  run.lastU.resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
  run.lastV.resize(run.lastU.size());
  libyuv::I420Copy(y, strideY, u, strideU, v, strideV, run.lastY.data(), width, run.lastU.data(),
                   chromaWidth, run.lastV.data(), chromaWidth, width, height);
}

// [capture thread]
void VANTRELL_CALL OnFrameA(int64_t, int64_t width, int64_t height, int64_t strideY,
                            int64_t strideU, int64_t strideV, const char* y, const char* u,
                            const char* v) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (y == nullptr || u == nullptr || v == nullptr) {
    ++run.droppedFrames;  // planar formats are not written
    return;
  }
  KeepFrame(run, static_cast<int>(width), static_cast<int>(height),
            reinterpret_cast<const uint8_t*>(y), static_cast<int>(strideY),
            reinterpret_cast<const uint8_t*>(u), static_cast<int>(strideU),
            reinterpret_cast<const uint8_t*>(v), static_cast<int>(strideV));
}

// [capture thread]
void VANTRELL_CALL OnFrameB(uint64_t, int64_t width64, int64_t height64, const char* pixels) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  const int width = static_cast<int>(width64) & ~1, height = static_cast<int>(height64) & ~1;
  if (pixels == nullptr || width <= 0 || height <= 0) {
    ++run.droppedFrames;
    return;
  }
  run.convertY.resize(static_cast<std::size_t>(width) * height);
  run.convertU.resize(static_cast<std::size_t>(width / 2) * (height / 2));
  run.convertV.resize(run.convertU.size());
  libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(pixels), static_cast<int>(width64) * 4,
                     run.convertY.data(), width, run.convertU.data(), width / 2,
                     run.convertV.data(), width / 2, width, height);
  KeepFrame(run, width, height, run.convertY.data(), width, run.convertU.data(), width / 2,
            run.convertV.data(), width / 2);
}

// [capture thread]
void VANTRELL_CALL OnShareText(uint64_t value, const char* text) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  TimelineLine(run, fmt::format("share text {} {}", value, text ? text : ""));
}

// Share audio: (data, frames, bytes per sample, channels, the capturer's
// sequence number); 48 kHz. [audio capturer peer's thread]
void VANTRELL_CALL OnSound(const char* data, int64_t frames, int64_t bytesPerSample,
                           int64_t channels, int64_t) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  ++run.soundBuffers;
  if (!run.recording || !run.failure.empty() || run.soundPath.empty()) return;
  if (data == nullptr || frames <= 0 || bytesPerSample <= 0 || channels <= 0) return;
  if (!run.sound.IsOpen() && !run.sound.Open(run.soundPath, 48000, static_cast<int>(channels),
                                             static_cast<int>(bytesPerSample))) {
    FailRun(run, run.sound.Error());
    return;
  }
  if (!run.sound.Write(data, static_cast<std::size_t>(frames * bytesPerSample * channels))) {
    FailRun(run, run.sound.Error());
  }
}

// Capture card video: (I420 data, width, height, byte count). [capture card peer's video thread]
bool VANTRELL_CALL OnCardVideo(const char* data, int64_t width, int64_t height, int64_t bytes) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int64_t expected = int64_t{w} * h + 2 * int64_t{(w + 1) / 2} * ((h + 1) / 2);
  if (data == nullptr || w <= 0 || h <= 0 || bytes < expected) {
    ++run.droppedFrames;
    return true;
  }
  const auto* y = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* u = y + static_cast<std::size_t>(w) * h;
  const uint8_t* v = u + static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
  KeepFrame(run, w, h, y, w, u, (w + 1) / 2, v, (w + 1) / 2);
  return true;
}

// [capture card peer's audio thread]
bool VANTRELL_CALL OnCardSound(const char*, int64_t, int64_t, int64_t) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  ++run.soundBuffers;
  return true;
}

// --- the plug-in

class PluginHost {
 public:
  PluginHost(const std::string& path, const std::string& logDir, int logLevel, bool verbose) {
    Run().verbose = verbose;
    std::string error;
    if (!fs::exists(fs::u8path(path))) throw Failure{"plug-in not found: " + path};
    if (!m_plugin.Open(path, error)) throw Failure{"cannot load the plug-in: " + error};
    const std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
    if (m_log.Open(folder + VANTRELL_HOST::LogLibraryFileName(), error)) {
      m_setHook =
          m_log.Function<void(VANTRELL_CALL*)(VantrellLogHook, void*)>("VantrellLogSetHook");
      if (m_setHook != nullptr) m_setHook(OnLogEvent, nullptr);
    }
    Resolve("ExportedInit", m_init);
    Resolve("ExportedStart", m_start);
    Resolve("ExportedStop", m_stop);
    Resolve("ExportedUninit", m_uninit);
    Resolve("ExportedCallEvent", m_callEvent);
    Resolve("ExportedCallDrop", m_callDrop);
    if (!m_init(StandInPeersFunction(), Notify, this, &m_loop.Table(), logDir.c_str(),
                "vantrell-host", logLevel) ||
        !m_start()) {
      throw Failure{"the plug-in refused to start"};
    }
  }
  ~PluginHost() {
    m_peers.StopAll();
    m_stop();
    m_uninit();
    if (m_setHook != nullptr) m_setHook(nullptr, nullptr);
  }

  template <VantrellMethodId id>
  void Call(typename Method<id>::Block& block) {
    if (!m_callEvent(id, 0, &block))
      throw Failure{std::string("the plug-in has no method ") + Method<id>::kName};
  }
  void Drop(VantrellMethodId id) { m_callDrop(id, 0); }
  VANTRELL_HOST::HostEventLoop& Loop() { return m_loop; }
  VANTRELL_HOST::StandInPeers& Peers() { return m_peers; }

 private:
  static VantrellCallFunction StandInPeersFunction() {
    return VANTRELL_HOST::StandInPeers::Function();
  }
  template <typename Fn>
  void Resolve(const char* name, Fn& out) {
    out = m_plugin.Function<Fn>(name);
    if (out == nullptr) throw Failure{std::string("the plug-in lacks the export ") + name};
  }

  DynamicLibrary m_plugin;
  DynamicLibrary m_log;
  void(VANTRELL_CALL* m_setHook)(VantrellLogHook, void*) = nullptr;
  VANTRELL_HOST::StandInPeers m_peers;
  VANTRELL_HOST::HostEventLoop m_loop;
  VantrellExportedInitFn m_init = nullptr;
  VantrellExportedStartFn m_start = nullptr;
  VantrellExportedStopFn m_stop = nullptr;
  VantrellExportedUninitFn m_uninit = nullptr;
  VantrellExportedCallEventFn m_callEvent = nullptr;
  VantrellExportedCallDropFn m_callDrop = nullptr;
};

// --- options

// Options every command takes, before or after its name.
struct GlobalOptions {
  std::string plugin = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
  std::string logDir;  // empty: inside --out, or the temporary folder
  int logLevel = 3;
  bool verbose = false;
  bool quiet = false;
  std::string capture;  // empty: VT_SCREEN_CAPTURE as the environment has it
  std::string sound;    // empty: VT_SOUND_SOURCE as the environment has it
};

struct ShareOptions {
  std::string kind;  // desktop, window or card
  std::optional<int> number;
  std::optional<std::string> id;
  double seconds = 5;
  bool audio = false;
  std::string audioOut;
  int fps = 15;
  int frameType = 0;
  std::optional<bool> cursor;
  std::optional<int64_t> maxPixels;
  std::optional<double> pauseAfter;
  std::string out = "vantrell-share";
  bool Streaming() const { return out == "-"; }
};

struct ListOptions {
  std::string thumbnails;
  bool json = false;
};

// A number of seconds: finite, above 0, at most a day.
const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0 ||
          value > kLongestShare) {
        return fmt::format("expected seconds above 0 and at most {}, not '{}'", kLongestShare,
                           text);
      }
      return {};
    },
    "SECONDS in (0, 86400]");

// Registered on the top command; subcommands fall through to them, so they
// may stand anywhere on the line.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("--plugin", options.plugin, "the plug-in to load");
  app.add_option(
      "--log-dir", options.logDir,
      "folder of the plug-in's log (default: logs inside --out; for list, lifecycle and --out -, "
      "vantrell-host-logs in the temporary folder)");
  app.add_option("--log-level", options.logLevel,
                 "lowest level the log keeps: 1 verbose .. 5 errors only")
      ->check(CLI::Range(1, 5));
  app.add_flag("-v,--verbose", options.verbose,
               "print every line the plug-in logs on standard error");
  app.add_flag("-q,--quiet", options.quiet, "no progress line and no summary; errors only");
  app.add_option(
         "--capture", options.capture,
         "capture backend of the capture library stand-in (default: VT_SCREEN_CAPTURE, else auto)")
      ->check(CLI::IsMember({"auto", "synthetic", "x11", "gdi"}));
  app.add_option("--sound", options.sound,
                 "source of the stand-in audio capturer's sound: what the computer plays "
                 "(system), a tone, or system when a sound server answers (default: "
                 "VT_SOUND_SOURCE, else auto)")
      ->check(CLI::IsMember({"auto", "system", "tone"}));
}

// The source: its number in list, or --id.
void AddSourceOptions(CLI::App& command, ShareOptions& options, const char* numberHelp,
                      const char* idHelp) {
  auto* number = command.add_option("number", options.number, numberHelp);
  command.add_option("--id", options.id, idHelp)->excludes(number);
}

void AddRecordingOptions(CLI::App& command, ShareOptions& options) {
  command.add_option("--seconds", options.seconds, "how long to share")->check(kSeconds);
  command.add_flag("--audio", options.audio, "record the sound too, into audio.wav");
  command.add_option("--audio-out", options.audioOut,
                     "the sound's file instead of audio.wav (needed with --out -)");
  command.add_option(
      "--out", options.out,
      "output folder (its video.y4m, audio.wav, last.png and timeline.txt are replaced; "
      "- streams the video to standard output)");
}

CLI::App* AddShareCommand(CLI::App& app, ShareOptions& options) {
  auto* share = app.add_subcommand("share", "share a desktop or a window and record what arrives");
  share->add_option("kind", options.kind, "desktop or window")
      ->required()
      ->check(CLI::IsMember({"desktop", "window"}));
  AddSourceOptions(*share, options, "the number list shows", "the desktop or window id list shows");
  AddRecordingOptions(*share, options);
  share->add_option("--fps", options.fps, "frames per second, asked of the capture and written")
      ->check(CLI::Range(1, 60));
  share
      ->add_option("--frame-type", options.frameType,
                   "0: I420 from the plug-in, 1: frames as captured")
      ->check(CLI::IsMember({0, 1}));
  share->add_flag("--cursor,!--no-cursor", options.cursor,
                  "show or hide the mouse pointer (default: the library's)");
  share
      ->add_option("--max-pixels", options.maxPixels,
                   "largest frame in pixels, asked of the capture library")
      ->check(CLI::Range(int64_t{1}, int64_t{INT32_MAX}));
  share->add_option("--pause-after", options.pauseAfter, "pause the share after this many seconds")
      ->check(kSeconds);
  return share;
}

CLI::App* AddCaptureCardCommand(CLI::App& app, ShareOptions& options) {
  options.kind = "card";
  options.fps = 5;
  options.out = "vantrell-capture-card";
  auto* card =
      app.add_subcommand("capture-card", "share a capture card through the stand-in peers");
  AddSourceOptions(*card, options, "the number list shows", "the device id list shows");
  AddRecordingOptions(*card, options);
  card->add_option("--fps", options.fps, "the card's frames per second")->check(CLI::Range(1, 60));
  return card;
}

// Usage errors the parser cannot see.
void CheckRecording(const ShareOptions& options) {
  if (options.out.empty())
    throw Failure{"--out needs a folder, or - for standard output", kExitUsage};
  if (!options.number && !options.id) {
    throw Failure{"which one? give the number list shows, or --id", kExitUsage};
  }
  if (options.Streaming() && options.audio && options.audioOut.empty()) {
    throw Failure{"--out - streams the video only; give the sound a file with --audio-out",
                  kExitUsage};
  }
  if (!options.audio && !options.audioOut.empty())
    throw Failure{"--audio-out needs --audio", kExitUsage};
  if (options.pauseAfter && *options.pauseAfter >= options.seconds) {
    throw Failure{"--pause-after must be shorter than --seconds", kExitUsage};
  }
}

// --- files

// Makes the output folder; clears only what an earlier share wrote there.
fs::path PrepareOutputFolder(const std::string& out, bool clearOwnFiles) {
  const fs::path folder = fs::u8path(out);
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path probePath = folder / ".vantrell-host-write-test";
  {
    VANTRELL_HOST::CheckedFile probe;
    if (!probe.Open(probePath.string())) throw Failure{"cannot write to the output folder " + out};
  }
  fs::remove(probePath, error);
  if (clearOwnFiles) {
    for (const char* name : kOwnFiles) fs::remove(folder / name, error);
  }
  return folder;
}

std::string DefaultLogDir(const ShareOptions* recording) {
  if (recording != nullptr && !recording->Streaming())
    return (fs::u8path(recording->out) / "logs").string();
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  return ((error ? fs::path(".") : temp) / "vantrell-host-logs").string();
}

// --- commands

struct CardDevice {
  std::string id, name;
};
std::vector<CardDevice> CaptureCards() {
  return {{VANTRELL_HOST::CaptureCardPeer::kDeviceId, VANTRELL_HOST::CaptureCardPeer::kDeviceName}};
}

int List(PluginHost& host, const ListOptions& options) {
  VantrellDesktopListBlock desktops{nullptr, 0};
  host.Call<VantrellMethod_scGetDesktopList>(desktops);
  VantrellWindowListBlock windows{nullptr, 0};
  host.Call<VantrellMethod_scGetWindowList>(windows);
  const std::vector<CardDevice> cards = CaptureCards();

  if (options.json) {
    nlohmann::ordered_json out;
    out["desktops"] = nlohmann::json::array();
    for (int32_t i = 0; i < desktops.count; ++i) {
      const auto& d = desktops.desktops[i].values;
      out["desktops"].push_back({{"index", i},
                                 {"id", d[0]},
                                 {"x", d[1]},
                                 {"y", d[2]},
                                 {"width", d[3]},
                                 {"height", d[4]},
                                 {"primary", d[5] != 0},
                                 {"scalePercent", d[6]}});
    }
    out["windows"] = nlohmann::json::array();
    for (int32_t i = 0; i < windows.count; ++i) {
      const auto& w = windows.windows[i];
      out["windows"].push_back({{"index", i},
                                {"id", w.windowId},
                                {"title", w.firstText ? w.firstText : ""},
                                {"program", w.secondText ? w.secondText : ""},
                                {"desktopId", w.third},
                                {"x", w.sixth},
                                {"y", w.seventh},
                                {"width", w.eighth},
                                {"height", w.ninth}});
    }
    out["captureCards"] = nlohmann::json::array();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      out["captureCards"].push_back({{"index", i}, {"id", cards[i].id}, {"name", cards[i].name}});
    }
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::printf("desktops\n");
    for (int32_t i = 0; i < desktops.count; ++i) {
      const auto& d = desktops.desktops[i].values;
      std::printf("  %d: id %lld, %lldx%lld at (%lld,%lld)%s\n", i, static_cast<long long>(d[0]),
                  static_cast<long long>(d[3]), static_cast<long long>(d[4]),
                  static_cast<long long>(d[1]), static_cast<long long>(d[2]),
                  d[5] != 0 ? ", primary" : "");
    }
    std::printf("windows\n");
    for (int32_t i = 0; i < windows.count; ++i) {
      const auto& w = windows.windows[i];
      std::printf("  %d: id %lld, \"%s\" (%s), %lldx%lld\n", i, static_cast<long long>(w.windowId),
                  w.firstText ? w.firstText : "", w.secondText ? w.secondText : "",
                  static_cast<long long>(w.eighth), static_cast<long long>(w.ninth));
    }
    std::printf("capture cards\n");
    for (std::size_t i = 0; i < cards.size(); ++i) {
      std::printf("  %zu: id %s, \"%s\"\n", i, cards[i].id.c_str(), cards[i].name.c_str());
    }
  }
  if (options.thumbnails.empty()) return kExitOk;

  const fs::path folder = PrepareOutputFolder(options.thumbnails, false);
  const auto save = [&](const char* text, const std::string& name) {
    std::vector<uint8_t> png;
    if (text == nullptr || *text == '\0' || !VANTRELL_HOST::DecodeBase64(text, png)) return;
    std::string error;
    if (!VANTRELL_HOST::WriteBytes((folder / name).string(), png, error)) throw Failure{error};
    if (!options.json) std::printf("  wrote %s\n", (folder / name).string().c_str());
  };
  std::vector<int64_t> desktopIds, windowIds;
  for (int32_t i = 0; i < desktops.count; ++i) desktopIds.push_back(desktops.desktops[i].values[0]);
  for (int32_t i = 0; i < windows.count; ++i) windowIds.push_back(windows.windows[i].windowId);
  for (std::size_t i = 0; i < desktopIds.size(); ++i) {
    VantrellThumbnailBlock block{desktopIds[i], 320, 180, nullptr};
    host.Call<VantrellMethod_scGetDesktopThumbnail>(block);
    save(block.text, "desktop-" + std::to_string(i) + ".png");
  }
  for (std::size_t i = 0; i < windowIds.size(); ++i) {
    VantrellThumbnailBlock block{windowIds[i], 320, 180, nullptr};
    host.Call<VantrellMethod_scGetWindowThumbnail>(block);
    save(block.text, "window-" + std::to_string(i) + ".png");
    VantrellWindowIconBlock icon{windowIds[i], nullptr};
    host.Call<VantrellMethod_scGetWindowIcon>(icon);
    save(icon.text, "window-" + std::to_string(i) + "-icon.png");
  }
  host.Drop(VantrellMethod_scGetDesktopThumbnail);
  host.Drop(VantrellMethod_scGetWindowThumbnail);
  host.Drop(VantrellMethod_scGetWindowIcon);
  return kExitOk;
}

// Where the summary and the progress line go: standard error when standard
// output carries the video.
std::FILE* Console(const ShareOptions& options) { return options.Streaming() ? stderr : stdout; }

void BeginRecording(const ShareOptions& options, const fs::path& folder) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.videoPath = options.Streaming() ? "-" : (folder / "video.y4m").string();
  run.soundPath.clear();
  if (options.audio)
    run.soundPath = options.audioOut.empty() ? (folder / "audio.wav").string() : options.audioOut;
  run.fps = options.fps;
  run.soundClock = options.audio;
  if (!options.Streaming() && !run.timeline.Open((folder / "timeline.txt").string())) {
    throw Failure{run.timeline.Error()};
  }
  run.shareStarted = Clock::now();
  run.recording = true;
}

// Runs the share until its time is up, an interrupt or a failed write, with a
// progress line at most 4 times a second on a terminal. atElapsed sees the
// seconds passed on every turn of the loop. [main thread]
void RunShare(PluginHost& host, const ShareOptions& options, bool quiet,
              const std::function<void(double)>& atElapsed = {}) {
  std::FILE* console = Console(options);
  const bool progress = !quiet && VANTRELL_ISATTY(VANTRELL_FILENO(console)) != 0;
  const auto start = Clock::now();
  auto nextLine = start;
  const auto stop = [] {
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    return Interrupted() || !run.failure.empty();
  };
  host.Loop().RunFor(
      std::chrono::milliseconds(std::llround(options.seconds * 1000)),
      [&] {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (atElapsed) atElapsed(elapsed);
        if (!progress || now < nextLine) return;
        nextLine = now + std::chrono::milliseconds(250);
        RunState& run = Run();
        std::lock_guard<std::mutex> lock(run.mutex);
        const double fps = elapsed > 0 ? static_cast<double>(run.frames) / elapsed : 0;
        std::fprintf(console, "\r%7.1f s  %llu frames  %5.1f fps  %.1f MB written  ", elapsed,
                     static_cast<unsigned long long>(run.frames), fps,
                     static_cast<double>(run.video.Bytes() + run.sound.DataBytes()) / 1e6);
        std::fflush(console);
      },
      stop);
  if (progress) std::fprintf(console, "\n");
}

// After the share stopped: pads the video to the clock's end, closes every
// file (the WAV header gets its sizes), writes last.png and the summary.
// Returns the exit code.
int FinishRecording(const ShareOptions& options, const fs::path& folder, bool quiet,
                    const std::string& stopNote) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.recording = false;
  const double clock = ClockSeconds(run);
  if (run.video.IsOpen() && run.failure.empty()) {
    const uint64_t end = VANTRELL_HOST::FramesAtEnd(clock, run.fps);
    if (end > run.video.FramesWritten() && !run.video.Repeat(end - run.video.FramesWritten())) {
      FailRun(run, run.video.Error());
    }
  }
  if (!run.video.Close()) FailRun(run, run.video.Error());
  if (!run.sound.Close()) FailRun(run, run.sound.Error());
  if (!stopNote.empty()) TimelineLine(run, stopNote);
  if (!run.timeline.Close()) FailRun(run, run.timeline.Error());
  std::string pngError;
  const bool png = !options.Streaming() && run.lastWidth > 0 &&
                   VANTRELL_HOST::WriteI420Png((folder / "last.png").string(), run.lastWidth,
                                               run.lastHeight, run.lastY.data(), run.lastWidth,
                                               run.lastU.data(), (run.lastWidth + 1) / 2,
                                               run.lastV.data(), (run.lastWidth + 1) / 2, pngError);
  if (!pngError.empty()) FailRun(run, pngError);

  const int code = Interrupted() ? kExitInterrupted : run.failure.empty() ? kExitOk : kExitFailure;
  if (!run.failure.empty())
    std::fprintf(stderr, "vantrell-host: %s; the share was stopped\n", run.failure.c_str());
  if (quiet) return code;
  std::FILE* out = Console(options);
  const auto print = [out](const std::string& text) { std::fputs(text.c_str(), out); };
  if (Interrupted()) print("stopped         interrupted\n");
  if (!run.failure.empty()) print("stopped         " + run.failure + "\n");
  if (!stopNote.empty()) print("note            " + stopNote + "\n");
  print(fmt::format("frames          {} delivered", run.frames));
  if (run.frames > 0) print(fmt::format(", {}x{}", run.video.Width(), run.video.Height()));
  // Every delivered frame is written once unless skipped; the rest are repeats.
  const uint64_t once = run.frames - run.skippedFrames;
  const uint64_t repeated = run.video.FramesWritten() > once ? run.video.FramesWritten() - once : 0;
  print(fmt::format(
      "\nvideo           {} frames at {} fps, {:.2f} s ({} repeated, {} skipped to keep time)\n",
      run.video.FramesWritten(), run.fps, run.video.Seconds(), repeated, run.skippedFrames));
  print(fmt::format("dropped frames  {}\n", run.droppedFrames));
  print(fmt::format("black checks    {}\n", run.blackChecks.size()));
  for (const auto& line : run.blackChecks) print("  " + line + "\n");
  print(fmt::format("sound buffers   {}, {} bytes written, {:.2f} s\n", run.soundBuffers,
                    run.sound.DataBytes(), run.sound.Seconds()));
  if (!run.soundSource.empty()) {
    print(fmt::format("sound source    {}; video {:.2f} s, sound {:.2f} s\n", run.soundSource,
                      run.video.Seconds(), run.sound.Seconds()));
  }
  print(fmt::format("level lines     {}\n", run.levelLines.size()));
  for (const auto& line : run.levelLines) print("  " + line + "\n");
  if (options.Streaming()) {
    print("video           on standard output\n");
  } else {
    print(fmt::format("files in        {}{}\n", folder.string(),
                      png ? "" : " (no last.png: no frame)"));
  }
  return code;
}

// Stops what runs and waits (at most 5 s) for the stop notification. [main thread]
std::string StopShare(PluginHost& host, bool audio, bool waitForNotification) {
  if (audio) {
    // scShareStop leaves share audio running when no picture share does.
    VantrellInt64OutBlock stopAudio{-1};
    host.Call<VantrellMethod_scStopShareAudio>(stopAudio);
  }
  VantrellNoBlock none{};
  host.Call<VantrellMethod_scShareStop>(none);
  if (!waitForNotification) return {};
  const auto seen = [] {
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.stopSeen;
  };
  host.Loop().RunFor(std::chrono::seconds(5), {}, seen);
  return seen() ? std::string() : "no stop notification within 5 s";
}

int64_t ResolveSource(PluginHost& host, const ShareOptions& options) {
  const bool desktop = options.kind == "desktop";
  std::vector<int64_t> ids;
  if (desktop) {
    VantrellDesktopListBlock list{nullptr, 0};
    host.Call<VantrellMethod_scGetDesktopList>(list);
    for (int32_t i = 0; i < list.count; ++i) ids.push_back(list.desktops[i].values[0]);
  } else {
    VantrellWindowListBlock list{nullptr, 0};
    host.Call<VantrellMethod_scGetWindowList>(list);
    for (int32_t i = 0; i < list.count; ++i) ids.push_back(list.windows[i].windowId);
  }
  if (options.number) {
    if (*options.number < 0 || *options.number >= static_cast<int>(ids.size())) {
      throw Failure{fmt::format("no {} {} (see list)", options.kind, *options.number)};
    }
    return ids[static_cast<std::size_t>(*options.number)];
  }
  char* end = nullptr;
  const long long id = std::strtoll(options.id->c_str(), &end, 10);
  if (end == options.id->c_str() || *end != '\0')
    throw Failure{"--id of a " + options.kind + " is a number", kExitUsage};
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    throw Failure{fmt::format("no {} with id {} (see list)", options.kind, id)};
  }
  return id;
}

int Share(PluginHost& host, const ShareOptions& options, bool quiet) {
  const int64_t sourceId = ResolveSource(host, options);
  const fs::path out = options.Streaming() ? fs::path() : PrepareOutputFolder(options.out, true);
  BeginRecording(options, out);

  VantrellSetShareCallbacksBlock callbacks{0, OnFrameA, OnFrameB, OnShareText, OnSound, false};
  host.Call<VantrellMethod_scSetShareCallbacks>(callbacks);
  VantrellScreenFrameTypeBlock frameType{options.frameType};
  host.Call<VantrellMethod_scSetScreenFrameType>(frameType);
  VantrellConfigFpsBlock rates{options.fps, options.fps};
  host.Call<VantrellMethod_scSetCaptureConfigFps>(rates);
  if (options.cursor) {
    VantrellBoolInBlock cursor{*options.cursor};
    host.Call<VantrellMethod_scShowCursor>(cursor);
  }
  if (options.maxPixels) {
    VantrellInt64InBlock limit{*options.maxPixels};
    host.Call<VantrellMethod_scSetCaptureFramePixelLimit>(limit);
  }
  VantrellShareBlock share{sourceId, -1};
  if (options.kind == "desktop") {
    host.Call<VantrellMethod_scShareDesktop>(share);
  } else {
    host.Call<VantrellMethod_scShareWindow>(share);
  }
  if (share.result != 0) {
    FinishRecording(options, out, true, {});
    throw Failure{
        fmt::format("the capture library refused to share {} {}", options.kind, sourceId)};
  }
  if (!quiet) {
    std::fprintf(Console(options), "sharing %s (id %lld) for %.1f s\n", options.kind.c_str(),
                 static_cast<long long>(sourceId), options.seconds);
  }
  if (options.audio) {
    VantrellInt64OutBlock audio{-1};
    host.Call<VantrellMethod_scShareAudio>(audio);
    if (audio.result != 0)
      std::fprintf(stderr, "share audio refused: %lld\n", static_cast<long long>(audio.result));
    const VANTRELL_HOST::SoundSourceChoice source = host.Peers().AudioCapturer().LastSource();
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    // No sound will come: the video keeps time with the clock instead.
    if (audio.result != 0) run.soundClock = false;
    run.soundSource = source.source.empty() ? "none" : source.source + " (" + source.why + ")";
  }
  bool paused = false;
  RunShare(host, options, quiet, [&](double elapsed) {
    if (!options.pauseAfter || paused || elapsed < *options.pauseAfter) return;
    paused = true;
    VantrellNoBlock none{};
    host.Call<VantrellMethod_scSharePause>(none);
  });
  const std::string note = StopShare(host, options.audio, true);
  return FinishRecording(options, out, quiet, note);
}

int CaptureCard(PluginHost& host, const ShareOptions& options, bool quiet) {
  const std::vector<CardDevice> cards = CaptureCards();
  std::string device;
  if (options.id) {
    device = *options.id;
  } else if (*options.number >= 0 && *options.number < static_cast<int>(cards.size())) {
    device = cards[static_cast<std::size_t>(*options.number)].id;
  } else {
    throw Failure{fmt::format("no capture card {} (see list)", *options.number)};
  }
  const fs::path out = options.Streaming() ? fs::path() : PrepareOutputFolder(options.out, true);
  BeginRecording(options, out);
  {
    // The audio plug-in's pulls are what a meeting would hear; open the file
    // now so the video's clock runs from the first pull.
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (options.audio && !run.sound.Open(run.soundPath, 48000, 2, 2))
      throw Failure{run.sound.Error()};
  }
  host.Peers().Audio().SetSink([](int64_t, const uint8_t* data, std::size_t bytes) {
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (run.recording && run.failure.empty() && run.sound.IsOpen() &&
        !run.sound.Write(data, bytes)) {
      FailRun(run, run.sound.Error());
    }
  });
  VantrellInt64InBlock fps{options.fps};
  host.Call<VantrellMethod_scSetCaptureCardFps>(fps);
  VantrellShareCaptureCardBlock block{device.c_str(), options.audio, OnCardVideo,
                                      options.audio ? OnCardSound : nullptr, -1};
  host.Call<VantrellMethod_scShareCaptureCard>(block);
  if (!quiet) {
    std::fprintf(Console(options), "sharing capture card %s for %.1f s (result %lld)\n",
                 device.c_str(), options.seconds, static_cast<long long>(block.result));
  }
  RunShare(host, options, quiet);
  // The card's stop returns once its last delivery has; it sends no notification.
  StopShare(host, false, false);
  host.Peers().Audio().SetSink(nullptr);
  return FinishRecording(options, out, quiet, {});
}

// The first word that is not an option or an option's value: the command's name.
std::string CommandWord(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] != '-') return word;
    if (word.find('=') != std::string::npos) continue;
    try {
      const CLI::Option* option = app.get_option(word);
      if (option->get_type_size() > 0) ++i;  // its value
    } catch (const CLI::OptionNotFound&) {
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vantrell-host: the reference host of the screen-share plug-in"};
  app.option_defaults()->always_capture_default();
  app.set_version_flag("--version", "vantrell-host " VANTRELL_VERSION);
  app.require_subcommand(1);
  GlobalOptions global;
  AddGlobalOptions(app, global);

  ListOptions listOptions;
  auto* list = app.add_subcommand("list", "desktops, windows and capture cards with their numbers");
  list->add_option("--thumbnails", listOptions.thumbnails,
                   "write each thumbnail and icon as a PNG file into this folder");
  list->add_flag("--json", listOptions.json, "print the lists as JSON");

  ShareOptions shareOptions;
  auto* share = AddShareCommand(app, shareOptions);
  ShareOptions cardOptions;
  auto* card = AddCaptureCardCommand(app, cardOptions);
  auto* lifecycle = app.add_subcommand("lifecycle", "only start and stop the plug-in");
  for (auto* command : app.get_subcommands({})) command->fallthrough();

  const std::string word = CommandWord(app, argc, argv);
  const auto commands = app.get_subcommands({});
  if (!word.empty() && std::none_of(commands.begin(), commands.end(), [&](const CLI::App* command) {
        return command->get_name() == word;
      })) {
    std::fprintf(stderr,
                 "vantrell-host: unknown command '%s'; the commands are list, share, capture-card, "
                 "lifecycle\n",
                 word.c_str());
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }

  InstallInterruptHandlers();
  // Test seam: files end at this many bytes, as on a full disk.
  if (const char* limit = std::getenv("VANTRELL_HOST_FILE_LIMIT")) {
    VANTRELL_HOST::SetFileByteLimit(std::strtoull(limit, nullptr, 10));
  }
  try {
    const ShareOptions* recording = *share ? &shareOptions : *card ? &cardOptions : nullptr;
    if (recording != nullptr) CheckRecording(*recording);
    std::string logDir = global.logDir.empty() ? DefaultLogDir(recording) : global.logDir;
    if (recording != nullptr && !recording->Streaming()) PrepareOutputFolder(recording->out, false);
    VANTRELL_HOST::ApplyCaptureChoice(global.capture);
    VANTRELL_HOST::ApplySoundChoice(global.sound);
    PluginHost host(global.plugin, logDir, global.logLevel, global.verbose);
    // On standard error: standard output may carry the video or the JSON lists.
    if (!global.quiet) {
      std::fprintf(stderr, "capture backend: %s\n", VANTRELL_HOST::ServedCaptureBackend().c_str());
    }
    if (*list) return List(host, listOptions);
    if (*share) return Share(host, shareOptions, global.quiet);
    if (*card) return CaptureCard(host, cardOptions, global.quiet);
    if (*lifecycle && !global.quiet) std::printf("the plug-in started and stops again\n");
    return kExitOk;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "vantrell-host: %s\n", failure.message.c_str());
    return failure.code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrell-host: %s\n", error.what());
    return kExitFailure;
  }
}
