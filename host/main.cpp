// vantrell-host: the reference host. Loads the screen-share plug-in as a
// meeting client's host does, lends it an event loop, a notify function, the
// stand-in peer plug-ins and the share callbacks, and shows what it delivers.
#include <CLI/CLI.hpp>
#include <libyuv/convert.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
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
using VANTRELL_HOST::DynamicLibrary;

// Each method's argument block and name, from the hosts' header, so a call with
// the wrong block does not compile.
template <VantrellMethodId>
struct Method;
#define VANTRELL_HOST_METHOD(method, id, block) \
  template <>                                   \
  struct Method<VantrellMethod_##method> {      \
    using Block = block;                        \
    static constexpr const char* kName = #method; \
  };
VANTRELL_SCREENSHARE_METHODS(VANTRELL_HOST_METHOD)
#undef VANTRELL_HOST_METHOD

struct Failure {
  std::string message;
};

// Everything the plain host functions and callbacks write into: one run per process.
struct RunState {
  std::mutex mutex;
  bool verbose = false;
  std::ofstream timeline;
  VANTRELL_HOST::Y4mWriter video;
  VANTRELL_HOST::WavWriter sound;
  std::string soundPath;
  int fps = 15;
  std::string videoPath;
  std::vector<uint8_t> lastY, lastU, lastV;  // the last frame, tightly packed
  int lastWidth = 0, lastHeight = 0;
  std::vector<uint8_t> convertY, convertU, convertV;  // for pass-through frames
  uint64_t frames = 0, droppedFrames = 0, soundBuffers = 0;
  std::vector<std::string> blackChecks, levelLines;
  std::vector<std::pair<int64_t, int64_t>> statuses;
  std::chrono::steady_clock::time_point firstFrame, lastFrameAt;
};

RunState& Run() {
  static RunState state;
  return state;
}

// --- host functions lent at ExportedInit

void VANTRELL_CALL OnLogEvent(void*, int32_t kind, const char* tag, int level, const char* text) {
  RunState& run = Run();
  const std::string message = text;
  if (kind == kVantrellLogLine) {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (message.rfind("check black frame", 0) == 0) run.blackChecks.push_back(message);
    if (message.rfind("audio frame data info", 0) == 0 || message.rfind("audio level is too low", 0) == 0) {
      run.levelLines.push_back(message);
    }
  }
  if (run.verbose) std::fprintf(stderr, "log L%d [%s] %s\n", level, tag, text);
}

int32_t VANTRELL_CALL Notify(const char* caller, uint64_t eventId, void* payload) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (!run.timeline.is_open()) return 0;
  run.timeline << "event " << eventId << " from " << caller;
  if (eventId == VantrellEvent_NotifyDesktopThumbnails || eventId == VantrellEvent_NotifyWindowThumbnails) {
    const auto* list = static_cast<const VantrellThumbnailListPayload*>(payload);
    run.timeline << " thumbnails " << list->count;
    for (int32_t i = 0; i < list->count; ++i) run.timeline << " [" << list->records[i].sourceId << "]";
  } else if (eventId == VantrellEvent_NotifyShareDesktopChanged) {
    run.timeline << " (" << static_cast<const VantrellOneValuePayload*>(payload)->value << ")";
  } else {
    const auto* values = static_cast<const VantrellTwoValuePayload*>(payload);
    run.timeline << " (" << values->first << "," << values->second << ")";
    if (eventId == VantrellEvent_NotifyShareStatus) run.statuses.emplace_back(values->first, values->second);
  }
  run.timeline << "\n";
  run.timeline.flush();
  return 0;
}

void KeepFrame(RunState& run, int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
               int strideU, const uint8_t* v, int strideV) {
  const auto now = std::chrono::steady_clock::now();
  if (run.frames == 0) run.firstFrame = now;
  run.lastFrameAt = now;
  if (!run.video.IsOpen()) {
    std::string error;
    if (!run.video.Open(run.videoPath, width, height, run.fps, error)) return;
  }
  if (!run.video.Write(width, height, y, strideY, u, strideU, v, strideV)) {
    ++run.droppedFrames;  // a Y4M file holds one size
    return;
  }
  ++run.frames;
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  run.lastWidth = width;
  run.lastHeight = height;
  run.lastY.resize(static_cast<std::size_t>(width) * height);
  run.lastU.resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
  run.lastV.resize(run.lastU.size());
  libyuv::I420Copy(y, strideY, u, strideU, v, strideV, run.lastY.data(), width, run.lastU.data(),
                   chromaWidth, run.lastV.data(), chromaWidth, width, height);
}

void VANTRELL_CALL OnFrameA(int64_t, int64_t width, int64_t height, int64_t strideY, int64_t strideU,
                            int64_t strideV, const char* y, const char* u, const char* v) {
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
                     run.convertY.data(), width, run.convertU.data(), width / 2, run.convertV.data(),
                     width / 2, width, height);
  KeepFrame(run, width, height, run.convertY.data(), width, run.convertU.data(), width / 2,
            run.convertV.data(), width / 2);
}

void VANTRELL_CALL OnShareText(uint64_t value, const char* text) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (run.timeline.is_open()) run.timeline << "share text " << value << " " << (text ? text : "") << "\n";
}

// Share audio: (data, frames, bytes per sample, channels, the capturer's first value).
void VANTRELL_CALL OnSound(const char* data, int64_t frames, int64_t bytesPerSample, int64_t channels,
                           int64_t) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  ++run.soundBuffers;
  if (data == nullptr || frames <= 0 || bytesPerSample <= 0 || channels <= 0) return;
  if (!run.sound.IsOpen()) {
    std::string error;
    if (!run.sound.Open(run.soundPath, 48000, static_cast<int>(channels), static_cast<int>(bytesPerSample), error)) return;
  }
  run.sound.Write(data, static_cast<std::size_t>(frames * bytesPerSample * channels));
}

// Capture card video: (I420 data, width, height, byte count).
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

bool VANTRELL_CALL OnCardSound(const char*, int64_t, int64_t, int64_t) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  ++run.soundBuffers;
  return true;
}

// --- the plug-in

class PluginHost {
 public:
  PluginHost(const std::string& path, const std::string& logDir, bool verbose) {
    Run().verbose = verbose;
    std::string error;
    if (!fs::exists(fs::u8path(path))) throw Failure{"plug-in not found: " + path};
    if (!m_plugin.Open(path, error)) throw Failure{"cannot load the plug-in: " + error};
    const std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
    if (m_log.Open(folder + VANTRELL_HOST::LogLibraryFileName(), error)) {
      m_setHook = m_log.Function<void(VANTRELL_CALL*)(VantrellLogHook, void*)>("VantrellLogSetHook");
      if (m_setHook != nullptr) m_setHook(OnLogEvent, nullptr);
    }
    Resolve("ExportedInit", m_init);
    Resolve("ExportedStart", m_start);
    Resolve("ExportedStop", m_stop);
    Resolve("ExportedUninit", m_uninit);
    Resolve("ExportedCallEvent", m_callEvent);
    Resolve("ExportedCallDrop", m_callDrop);
    if (!m_init(StandInPeersFunction(), Notify, this, &m_loop.Table(), logDir.c_str(), "vantrell-host", 3) ||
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
    if (!m_callEvent(id, 0, &block)) throw Failure{std::string("the plug-in has no method ") + Method<id>::kName};
  }
  void Drop(VantrellMethodId id) { m_callDrop(id, 0); }
  VANTRELL_HOST::HostEventLoop& Loop() { return m_loop; }
  VANTRELL_HOST::StandInPeers& Peers() { return m_peers; }

 private:
  static VantrellCallFunction StandInPeersFunction() { return VANTRELL_HOST::StandInPeers::Function(); }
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

fs::path MakeOutputFolder(const std::string& out) {
  const fs::path folder = fs::u8path(out);
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path probePath = folder / ".vantrell-host-write-test";
  {
    std::ofstream probe(probePath);
    if (!probe) throw Failure{"cannot write to the output folder " + out};
  }
  fs::remove(probePath, error);
  return folder;
}

std::string Quote(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

// --- commands

int List(PluginHost& host, const std::string& thumbnails) {
  VantrellDesktopListBlock desktops{nullptr, 0};
  host.Call<VantrellMethod_scGetDesktopList>(desktops);
  std::printf("desktops\n");
  for (int32_t i = 0; i < desktops.count; ++i) {
    const auto& d = desktops.desktops[i].values;
    std::printf("  %d: id %lld, %lldx%lld at (%lld,%lld)%s\n", i, static_cast<long long>(d[0]),
                static_cast<long long>(d[3]), static_cast<long long>(d[4]), static_cast<long long>(d[1]),
                static_cast<long long>(d[2]), d[5] != 0 ? ", primary" : "");
  }
  VantrellWindowListBlock windows{nullptr, 0};
  host.Call<VantrellMethod_scGetWindowList>(windows);
  std::printf("windows\n");
  for (int32_t i = 0; i < windows.count; ++i) {
    const auto& w = windows.windows[i];
    std::printf("  %d: id %lld, %s (%s)\n", i, static_cast<long long>(w.windowId),
                Quote(w.firstText).c_str(), w.secondText);
  }
  if (thumbnails.empty()) return 0;

  const fs::path folder = MakeOutputFolder(thumbnails);
  const auto save = [&](const char* text, const std::string& name) {
    std::vector<uint8_t> png;
    if (text == nullptr || *text == '\0' || !VANTRELL_HOST::DecodeBase64(text, png)) return;
    if (!VANTRELL_HOST::WriteBytes((folder / name).string(), png)) throw Failure{"cannot write " + name};
    std::printf("  wrote %s\n", (folder / name).string().c_str());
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
  return 0;
}

struct ShareOptions {
  double seconds = 5;
  bool audio = false;
  int fps = 15;
  int frameType = 0;
  std::string out = "vantrell-share";
};

void OpenRun(const fs::path& folder, const ShareOptions& options) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.timeline.open(folder / "timeline.txt");
  run.videoPath = (folder / "video.y4m").string();
  run.soundPath = (folder / "audio.wav").string();
  run.fps = options.fps;
}

void RunWithProgress(PluginHost& host, double seconds) {
  const bool terminal = VANTRELL_ISATTY(VANTRELL_FILENO(stdout)) != 0;
  const auto start = std::chrono::steady_clock::now();
  host.Loop().RunFor(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), [&] {
    if (!terminal) return;
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\r%5.1f s  %llu frames  %llu sound buffers  ", elapsed,
                static_cast<unsigned long long>(run.frames), static_cast<unsigned long long>(run.soundBuffers));
    std::fflush(stdout);
  });
  if (terminal) std::printf("\n");
}

void Summarise(const fs::path& folder) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.video.Close();
  run.sound.Close();
  run.timeline.close();
  const double span = std::chrono::duration<double>(run.lastFrameAt - run.firstFrame).count();
  std::printf("frames          %llu", static_cast<unsigned long long>(run.frames));
  if (run.frames > 1 && span > 0) std::printf(", %.1f fps", static_cast<double>(run.frames - 1) / span);
  if (run.frames > 0) std::printf(", %dx%d", run.video.Width(), run.video.Height());
  std::printf("\ndropped frames  %llu\n", static_cast<unsigned long long>(run.droppedFrames));
  std::printf("black checks    %zu\n", run.blackChecks.size());
  for (const auto& line : run.blackChecks) std::printf("  %s\n", line.c_str());
  std::printf("sound buffers   %llu, %llu bytes written\n", static_cast<unsigned long long>(run.soundBuffers),
              static_cast<unsigned long long>(run.sound.DataBytes()));
  std::printf("level lines     %zu\n", run.levelLines.size());
  for (const auto& line : run.levelLines) std::printf("  %s\n", line.c_str());
  if (run.frames > 0) {
    const std::string png = (folder / "last.png").string();
    VANTRELL_HOST::WriteI420Png(png, run.lastWidth, run.lastHeight, run.lastY.data(), run.lastWidth,
                                run.lastU.data(), (run.lastWidth + 1) / 2, run.lastV.data(),
                                (run.lastWidth + 1) / 2);
  }
  std::printf("files in        %s\n", folder.string().c_str());
}

int Share(PluginHost& host, const std::string& kind, int number, const ShareOptions& options) {
  const bool desktop = kind == "desktop";
  if (!desktop && kind != "window") throw Failure{"share what? desktop or window, not " + kind};
  int64_t sourceId = 0;
  if (desktop) {
    VantrellDesktopListBlock list{nullptr, 0};
    host.Call<VantrellMethod_scGetDesktopList>(list);
    if (number < 0 || number >= list.count) throw Failure{"no desktop " + std::to_string(number) + " (see list)"};
    sourceId = list.desktops[number].values[0];
  } else {
    VantrellWindowListBlock list{nullptr, 0};
    host.Call<VantrellMethod_scGetWindowList>(list);
    if (number < 0 || number >= list.count) throw Failure{"no window " + std::to_string(number) + " (see list)"};
    sourceId = list.windows[number].windowId;
  }
  const fs::path folder = MakeOutputFolder(options.out);
  OpenRun(folder, options);

  VantrellSetShareCallbacksBlock callbacks{0, OnFrameA, OnFrameB, OnShareText, OnSound, false};
  host.Call<VantrellMethod_scSetShareCallbacks>(callbacks);
  VantrellScreenFrameTypeBlock frameType{options.frameType};
  host.Call<VantrellMethod_scSetScreenFrameType>(frameType);
  VantrellConfigFpsBlock rates{options.fps, options.fps};
  host.Call<VantrellMethod_scSetCaptureConfigFps>(rates);
  VantrellShareBlock share{sourceId, -1};
  if (desktop) {
    host.Call<VantrellMethod_scShareDesktop>(share);
  } else {
    host.Call<VantrellMethod_scShareWindow>(share);
  }
  if (share.result != 0) throw Failure{"the capture library refused to share " + kind + " " + std::to_string(number)};
  std::printf("sharing %s %d (id %lld) for %.1f s\n", kind.c_str(), number, static_cast<long long>(sourceId),
              options.seconds);
  if (options.audio) {
    VantrellInt64OutBlock audio{-1};
    host.Call<VantrellMethod_scShareAudio>(audio);
    if (audio.result != 0) std::printf("share audio refused: %lld\n", static_cast<long long>(audio.result));
  }
  RunWithProgress(host, options.seconds);
  if (options.audio) {
    VantrellInt64OutBlock stop{-1};
    host.Call<VantrellMethod_scStopShareAudio>(stop);
  }
  VantrellNoBlock none{};
  host.Call<VantrellMethod_scShareStop>(none);
  Summarise(folder);
  return 0;
}

int CaptureCard(PluginHost& host, const std::string& device, const ShareOptions& options) {
  const fs::path folder = MakeOutputFolder(options.out);
  OpenRun(folder, options);
  {
    // The audio plug-in's pulls are what a meeting would hear.
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    std::string error;
    if (options.audio && !run.sound.Open(run.soundPath, 48000, 2, 2, error)) throw Failure{error};
  }
  host.Peers().Audio().SetSink([](int64_t, const uint8_t* data, std::size_t bytes) {
    RunState& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.sound.Write(data, bytes);
  });
  VantrellShareCaptureCardBlock block{device.c_str(), options.audio, OnCardVideo, options.audio ? OnCardSound : nullptr, -1};
  host.Call<VantrellMethod_scShareCaptureCard>(block);
  std::printf("sharing capture card %s for %.1f s (result %lld)\n", device.c_str(), options.seconds,
              static_cast<long long>(block.result));
  RunWithProgress(host, options.seconds);
  VantrellNoBlock none{};
  host.Call<VantrellMethod_scShareStop>(none);
  host.Peers().Audio().SetSink(nullptr);
  Summarise(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vantrell-host: the reference host of the screen-share plug-in"};
  app.require_subcommand(1);
  std::string pluginPath = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
  std::string logDir = "vantrell-host-logs";
  bool verbose = false;
  app.add_option("--plugin", pluginPath, "the plug-in to load (default: the one beside this program)");
  app.add_option("--log-dir", logDir, "folder of the log file");
  app.add_flag("-v,--verbose", verbose, "print every line the plug-in logs on standard error");
  std::string capture;
  app.add_option("--capture", capture, "capture backend of the capture library stand-in")
      ->check(CLI::IsMember({"auto", "synthetic", "x11", "gdi"}));

  std::string thumbnails;
  auto* list = app.add_subcommand("list", "desktops and windows with their numbers and titles");
  list->add_option("--thumbnails", thumbnails, "write each thumbnail and icon as a PNG file into this folder");

  ShareOptions options;
  std::string kind;
  int number = 0;
  auto* share = app.add_subcommand("share", "share a desktop or a window and record what arrives");
  share->add_option("kind", kind, "desktop or window")->required()->check(CLI::IsMember({"desktop", "window"}));
  share->add_option("number", number, "the number list shows")->required();
  share->add_option("--seconds", options.seconds, "how long to share")->check(CLI::PositiveNumber);
  share->add_flag("--audio", options.audio, "share the computer's sound too");
  share->add_option("--fps", options.fps, "frames per second")->check(CLI::Range(1, 60));
  share->add_option("--frame-type", options.frameType, "0: I420 from the plug-in, 1: frames as captured")
      ->check(CLI::IsMember({0, 1}));
  share->add_option("--out", options.out, "output folder");

  std::string device;
  ShareOptions cardOptions;
  cardOptions.out = "vantrell-capture-card";
  auto* card = app.add_subcommand("capture-card", "share a capture card through the stand-in peers");
  card->add_option("device", device, "device identifier")->required();
  card->add_option("--seconds", cardOptions.seconds, "how long to share")->check(CLI::PositiveNumber);
  card->add_flag("--audio", cardOptions.audio, "share the card's sound too");
  card->add_option("--out", cardOptions.out, "output folder");

  auto* lifecycle = app.add_subcommand("lifecycle", "only start and stop the plug-in");
  CLI11_PARSE(app, argc, argv);

  try {
    VANTRELL_HOST::ApplyCaptureChoice(capture);
    PluginHost host(pluginPath, logDir, verbose);
    std::printf("capture backend: %s\n", VANTRELL_HOST::ServedCaptureBackend().c_str());
    if (*list) return List(host, thumbnails);
    if (*share) return Share(host, kind, number, options);
    if (*card) return CaptureCard(host, device, cardOptions);
    if (*lifecycle) std::printf("the plug-in started and stops again\n");
    return 0;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "vantrell-host: %s\n", failure.message.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrell-host: %s\n", error.what());
    return 1;
  }
}
