/*
 * Carries out the list, share and capture-card commands against a loaded plug-in, calling its
 * methods through PluginHost::Call with blocks the plug-in fills in. Share and CaptureCard keep
 * one order: resolve the source, prepare the output folder, read the pause-request count, begin
 * the recording, configure and start the share, run the event loop through RunShare, stop through
 * StopShare, and let FinishRecording close the files and print the summary. Pausing turns the
 * host's own writing and, for a screen share, the plug-in's share too. The recording's state lives
 * behind free functions of the recording module.
 */
#include "host/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/capture_choice.h"
#include "host/interrupts.h"
#include "host/media_files.h"
#include "host/output_folders.h"
#include "host/pause_keys.h"
#include "host/recording.h"
#include "host/safe_text.h"

namespace VANTRELL_HOST {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct CardDevice {
  std::string id, name;
};
// One fixed device, the peer's constant id and name, so 0 is the only valid card number.
std::vector<CardDevice> CaptureCards() {
  return {{CaptureCardPeer::kDeviceId, CaptureCardPeer::kDeviceName}};
}

// Turns a share's pause on or off; by says who asked. [main thread]
using PauseTurn = std::function<void(bool on, const std::string& by)>;

// Runs the share until its time is up (wall time, pauses included), an
// interrupt or a failed write, with a progress line at most 4 times a second
// on a terminal. --pause-after pauses once; each SIGUSR2 after pauseRequests
// (PauseRequests() read before the recording began: one that lands while the
// share starts counts too), and each p key when standard input is a terminal,
// turns the pause over through pause. [main thread]
void RunShare(PluginHost& host, const ShareOptions& options, bool quiet, const PauseTurn& pause,
              unsigned pauseRequests) {
  std::FILE* console = Console(options);
  const bool progress = !quiet && IsTerminal(console);
  PauseKeys keys;
  if (keys.Start() && !quiet) std::fprintf(console, "p pauses and resumes\n");
  bool paused = false;
  bool pausedAfter = false;  // --pause-after has paused
  // turn keeps paused in step with what was last asked, so each toggle below flips from the
  // current state.
  const auto turn = [&](bool on, const char* by) {
    paused = on;
    pause(on, by);
  };
  const auto start = Clock::now();
  auto nextLine = start;
  // The limit is wall time, rounded by llround: e.g. --seconds 2.5 gives 2500 ms.
  host.Loop().RunFor(
      std::chrono::milliseconds(std::llround(options.seconds * 1000)),
      [&] {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Fires once; when a key or signal has already paused, the pause is left alone, but
        // pausedAfter is still set, so a later resume is not undone.
        if (options.pauseAfter && !pausedAfter && elapsed >= *options.pauseAfter) {
          pausedAfter = true;
          if (!paused) turn(true, "--pause-after");
        }
        // One toggle per request since pauseRequests, so two signals between ticks pause and
        // resume again; comparing unsigned counts for inequality keeps working when they wrap.
        for (const unsigned requests = PauseRequests(); pauseRequests != requests; ++pauseRequests)
          turn(!paused, "SIGUSR2");
        for (unsigned presses = keys.Presses(); presses > 0; --presses) turn(!paused, "p key");
        TickRecording();
        // The pause handling and TickRecording run on every tick; only the progress line is
        // limited.
        if (!progress || now < nextLine) return;
        // The next line comes no sooner than 250 ms, at most four a second.
        nextLine = now + std::chrono::milliseconds(250);
        const RecordingProgress counts = CurrentProgress();
        // Rates over the recording's own length, pauses cut.
        const double fps =
            counts.seconds > 0 ? static_cast<double>(counts.frames) / counts.seconds : 0;
        // E.g. 3,000,000 bytes over 4 s gives 3e6 * 8 / 4 / 1e3 = 6000 kbit/s.
        const double kbits =
            counts.seconds > 0 ? static_cast<double>(counts.bytes) * 8 / counts.seconds / 1e3 : 0;
        // The carriage return redraws one line in place; the spaces printed instead of "paused"
        // wipe that word from the previous line.
        std::fprintf(console, "\r%7.1f s  %llu frames  %5.1f fps  %.1f MB written  %.0f kbit/s  %s",
                     elapsed, static_cast<unsigned long long>(counts.frames), fps,
                     static_cast<double>(counts.bytes) / 1e6, kbits,
                     counts.paused ? "paused" : "      ");
        std::fflush(console);
      },
      RecordingShouldStop);
  keys.Stop();
  // Ends the redrawn line so later output starts on a fresh one.
  if (progress) std::fprintf(console, "\n");
}

// Stops what runs and waits (at most 5 s) for the stop notification. [main thread]
std::string StopShare(PluginHost& host, bool audio, bool waitForNotification) {
  HostStopsShare();
  if (audio) {
    // scShareStop leaves share audio running when no picture share does.
    VantrellInt64OutBlock stopAudio{-1};
    host.Call<VantrellMethod_scStopShareAudio>(stopAudio);
  }
  VantrellNoBlock none{};
  host.Call<VantrellMethod_scShareStop>(none);
  // Without waiting, the plug-in is let go at once and there is nothing to note.
  if (!waitForNotification) {
    PluginLetGo();
    return {};
  }
  // Interrupted, the plug-in has the watchdog's grace to let go.
  const auto wait = Interrupted() ? std::chrono::milliseconds(500) : std::chrono::seconds(5);
  // No tick work: the loop runs until ShareStopSeen is true or the wait ends, and PluginLetGo
  // follows either way.
  host.Loop().RunFor(wait, {}, ShareStopSeen);
  PluginLetGo();
  // A missing notification becomes a note, e.g. "no stop notification within 5.0 s", not a
  // Failure.
  return ShareStopSeen() ? std::string()
                         : fmt::format("no stop notification within {:.1f} s",
                                       std::chrono::duration<double>(wait).count());
}

int64_t ResolveSource(PluginHost& host, const ShareOptions& options) {
  const bool desktop = options.kind == "desktop";
  std::vector<int64_t> ids;
  if (desktop) {
    VantrellDesktopListBlock list{nullptr, 0};
    host.Call<VantrellMethod_scGetDesktopList>(list);
    // values[0] is the desktop id, the same one List prints.
    for (int32_t i = 0; i < list.count; ++i) ids.push_back(list.desktops[i].values[0]);
  } else {
    VantrellWindowListBlock list{nullptr, 0};
    host.Call<VantrellMethod_scGetWindowList>(list);
    for (int32_t i = 0; i < list.count; ++i) ids.push_back(list.windows[i].windowId);
  }
  if (options.number) {
    // The number indexes the list as read now, so it is checked against that list's size.
    if (*options.number < 0 || *options.number >= static_cast<int>(ids.size())) {
      throw Failure{fmt::format("no {} {} (see list)", options.kind, *options.number)};
    }
    return ids[static_cast<std::size_t>(*options.number)];
  }
  int64_t id = 0;
  // Reached only with --id, since CheckRecording requires one of the two.
  if (!ParseSourceId(*options.id, id)) {
    throw Failure{
        "--id of a " + options.kind + " is a number, decimal or 0x hex, not '" + *options.id + "'",
        kExitUsage};
  }
  // An id missing from the current list is refused before anything is written.
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    throw Failure{fmt::format("no {} with id {} (see list)", options.kind, id)};
  }
  return id;
}

}  // namespace

int List(PluginHost& host, const ListOptions& options, const std::string& backend) {
  // An interrupt that came before the command ends it without calling the plug-in.
  if (Interrupted()) return kExitInterrupted;
  VantrellDesktopListBlock desktops{nullptr, 0};
  host.Call<VantrellMethod_scGetDesktopList>(desktops);
  VantrellWindowListBlock windows{nullptr, 0};
  host.Call<VantrellMethod_scGetWindowList>(windows);
  const std::vector<CardDevice> cards = CaptureCards();

  if (options.json) {
    nlohmann::ordered_json out;
    out["backend"] = backend;
    out["desktops"] = nlohmann::json::array();
    for (int32_t i = 0; i < desktops.count; ++i) {
      // values holds id, x, y, width, height, primary and scale percent at indexes 0 to 6.
      const auto& d = desktops.desktops[i].values;
      // The picture in pixels; the listed size where the library does not
      // tell it apart.
      int64_t pixelWidth = d[3];
      int64_t pixelHeight = d[4];
      DesktopPixelSize(d[0], pixelWidth, pixelHeight);
      out["desktops"].push_back({{"index", i},
                                 {"id", d[0]},
                                 {"x", d[1]},
                                 {"y", d[2]},
                                 {"width", d[3]},
                                 {"height", d[4]},
                                 {"primary", d[5] != 0},
                                 {"scalePercent", d[6]},
                                 {"pixelWidth", pixelWidth},
                                 {"pixelHeight", pixelHeight}});
    }
    out["windows"] = nlohmann::json::array();
    for (int32_t i = 0; i < windows.count; ++i) {
      const auto& w = windows.windows[i];
      // A null title or program is written as an empty string.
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
    // error_handler_t::replace puts the replacement character in place of invalid UTF-8 in titles
    // instead of letting dump throw.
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
      // Window texts from the library go through SafeText before they are printed.
      std::printf("  %d: id %lld, \"%s\" (%s), %lldx%lld\n", i, static_cast<long long>(w.windowId),
                  SafeText(w.firstText ? w.firstText : "").c_str(),
                  SafeText(w.secondText ? w.secondText : "").c_str(),
                  static_cast<long long>(w.eighth), static_cast<long long>(w.ninth));
    }
    std::printf("capture cards\n");
    for (std::size_t i = 0; i < cards.size(); ++i) {
      std::printf("  %zu: id %s, \"%s\"\n", i, SafeText(cards[i].id).c_str(),
                  SafeText(cards[i].name).c_str());
    }
  }
  // Without --thumbnails the lists are all; no folder is made.
  if (options.thumbnails.empty()) return kExitOk;

  const fs::path folder = PrepareOutputFolder(options.thumbnails, false);
  const auto save = [&](const char* text, const std::string& name) {
    std::vector<uint8_t> png;
    // A missing, empty or undecodable answer counts as no thumbnail, and nothing is written.
    if (text == nullptr || *text == '\0' || !DecodeBase64(text, png)) return false;
    std::string error;
    // A link planted in the folder is an error, never written through.
    if (!WriteBytes((folder / name).string(), png, Place::kCreate, error)) throw Failure{error};
    if (!options.json) std::printf("  wrote %s\n", SafeText((folder / name).string()).c_str());
    return true;
  };
  // A source that went away since the lists were read has no thumbnail: say
  // which, beside the list (on standard error with --json, which owns standard output).
  std::FILE* notes = options.json ? stderr : stdout;
  const auto missing = [&](const char* kind, std::size_t index, int64_t id) {
    std::fprintf(notes, "  no thumbnail arrived for %s %zu (id %lld)\n", kind, index,
                 static_cast<long long>(id));
  };
  std::vector<int64_t> desktopIds, windowIds;
  // Thumbnails follow the printed lists' order, so desktop-2.png belongs to entry 2.
  for (int32_t i = 0; i < desktops.count; ++i) desktopIds.push_back(desktops.desktops[i].values[0]);
  for (int32_t i = 0; i < windows.count; ++i) windowIds.push_back(windows.windows[i].windowId);
  for (std::size_t i = 0; i < desktopIds.size(); ++i) {
    // Each thumbnail is asked at 320 by 180.
    VantrellThumbnailBlock block{desktopIds[i], 320, 180, nullptr};
    host.Call<VantrellMethod_scGetDesktopThumbnail>(block);
    if (!save(block.text, "desktop-" + std::to_string(i) + ".png"))
      missing("desktop", i, desktopIds[i]);
  }
  for (std::size_t i = 0; i < windowIds.size(); ++i) {
    VantrellThumbnailBlock block{windowIds[i], 320, 180, nullptr};
    host.Call<VantrellMethod_scGetWindowThumbnail>(block);
    if (!save(block.text, "window-" + std::to_string(i) + ".png"))
      missing("window", i, windowIds[i]);
    VantrellWindowIconBlock icon{windowIds[i], nullptr};
    host.Call<VantrellMethod_scGetWindowIcon>(icon);
    // A missing icon is not reported, unlike a missing thumbnail.
    save(icon.text, "window-" + std::to_string(i) + "-icon.png");
  }
  host.Drop(VantrellMethod_scGetDesktopThumbnail);
  host.Drop(VantrellMethod_scGetWindowThumbnail);
  host.Drop(VantrellMethod_scGetWindowIcon);
  return kExitOk;
}

int Share(PluginHost& host, const ShareOptions& options, bool quiet) {
  // The source is resolved first, so a bad number or id leaves the output folder untouched.
  const int64_t sourceId = ResolveSource(host, options);
  const fs::path out = options.Streaming() ? fs::path() : PrepareOutputFolder(options.out, true);
  const unsigned pauseRequests = PauseRequests();
  BeginRecording(options, out);

  VantrellSetShareCallbacksBlock callbacks{0, OnFrameA, OnFrameB, OnShareText, OnSound, false};
  host.Call<VantrellMethod_scSetShareCallbacks>(callbacks);
  VantrellScreenFrameTypeBlock frameType{options.frameType};
  host.Call<VantrellMethod_scSetScreenFrameType>(frameType);
  VantrellConfigFpsBlock rates{options.fps, options.fps};
  host.Call<VantrellMethod_scSetCaptureConfigFps>(rates);
  // The cursor and the pixel limit are sent only when given; otherwise the library keeps its own
  // settings.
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
  // A refused share still closes the recording, quietly, before the Failure is thrown.
  if (share.result != 0) {
    FinishRecording(options, out, true, {});
    throw Failure{
        fmt::format("the capture library refused to share {} {}", options.kind, sourceId)};
  }
  if (!quiet) {
    std::fprintf(Console(options), "sharing %s (id %lld) for %.1f s\n", options.kind.c_str(),
                 static_cast<long long>(sourceId), options.seconds);
  }
  // The source may be settled only once a sound server answers, after the
  // share started: it is read again at the end.
  VantrellInt64OutBlock audio{-1};
  // A source left empty is recorded as "none"; answeredAt is passed on only when set, the default
  // time point meaning no sound server answered.
  const auto noteSource = [&] {
    const SoundSourceChoice source = host.Peers().AudioCapturer().LastSource();
    SetSoundSource(source.source.empty() ? "none" : source.source + " (" + source.why + ")",
                   audio.result == 0);
    if (source.answeredAt != std::chrono::steady_clock::time_point{})
      SoundServerAnswered(source.answeredAt);
  };
  if (options.audio) {
    ShareAudioAsked();
    host.Call<VantrellMethod_scShareAudio>(audio);
    // A refused share audio is reported, but the share goes on without sound.
    if (audio.result != 0)
      std::fprintf(stderr, "share audio refused: %lld\n", static_cast<long long>(audio.result));
    noteSource();
  }
  // The host's writing pauses before the plug-in's and resumes before it, so
  // nothing the plug-in sends while paused is written and nothing after is lost.
  RunShare(
      host, options, quiet,
      [&](bool on, const std::string& by) {
        VantrellNoBlock none{};
        if (on) {
          PauseRecording(true, by);
          host.Call<VantrellMethod_scSharePause>(none);
        } else {
          PauseRecording(false, by);
          host.Call<VantrellMethod_scShareResume>(none);
        }
      },
      pauseRequests);
  // Waits for the stop notification; a timeout comes back as the note for the summary.
  const std::string note = StopShare(host, options.audio, true);
  if (options.audio) noteSource();
  // -q --json: the JSON summary still, the lines for people not.
  return FinishRecording(options, out, quiet && !options.json, note, CaptureLastStopReason);
}

int CaptureCard(PluginHost& host, const ShareOptions& options, bool quiet) {
  const std::vector<CardDevice> cards = CaptureCards();
  std::string device;
  // Card ids are names, matched as text against the listed devices.
  if (options.id) {
    device = *options.id;
    if (std::none_of(cards.begin(), cards.end(),
                     [&](const CardDevice& card) { return card.id == device; })) {
      throw Failure{"no capture card with id '" + device + "' (see list)"};
    }
  } else if (*options.number >= 0 && *options.number < static_cast<int>(cards.size())) {
    device = cards[static_cast<std::size_t>(*options.number)].id;
  } else {
    // Reached with a number outside the list; with one card, anything but 0.
    throw Failure{fmt::format("no capture card {} (see list)", *options.number)};
  }
  const fs::path out = options.Streaming() ? fs::path() : PrepareOutputFolder(options.out, true);
  const unsigned pauseRequests = PauseRequests();
  BeginRecording(options, out);
  // Card sound reaches the recording through this sink, which stays set until StopShare has
  // returned.
  host.Peers().Audio().SetSink(
      [](int64_t, const uint8_t* data, std::size_t bytes) { WriteCardSound(data, bytes); });
  VantrellInt64InBlock fps{options.fps};
  host.Call<VantrellMethod_scSetCaptureCardFps>(fps);
  // The sound callback is passed only with --audio.
  VantrellShareCaptureCardBlock block{device.c_str(), options.audio, OnCardVideo,
                                      options.audio ? OnCardSound : nullptr, -1};
  host.Call<VantrellMethod_scShareCaptureCard>(block);
  if (!quiet) {
    // The result is printed, not checked: the recording runs whatever the share call returned.
    std::fprintf(Console(options), "sharing capture card %s for %.1f s (result %lld)\n",
                 SafeText(device).c_str(), options.seconds, static_cast<long long>(block.result));
  }
  // The card's pause does nothing: the host pauses its own writing.
  RunShare(host, options, quiet, PauseRecording, pauseRequests);
  // The card's stop returns once its last delivery has; it sends no notification.
  StopShare(host, false, false);
  host.Peers().Audio().SetSink(nullptr);
  // No stop-reason reader is passed here, unlike Share.
  return FinishRecording(options, out, quiet && !options.json, {});
}

}  // namespace VANTRELL_HOST
