#include "host/recording.h"

#include <fmt/format.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/host_failure.h"
#include "host/interrupts.h"
#include "host/media_files.h"
#include "host/recent_lines.h"
#include "host/safe_text.h"
#if defined(VANTRELL_HOST_ENCODES)
#include "host/encoded_file.h"
#endif

namespace VANTRELL_HOST {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the host functions and callbacks write into. Every member is guarded
// by mutex.
struct RunState {
  std::mutex mutex;
  bool verbose = false;
  bool recording = false;  // callbacks write only while true
  bool began = false;      // BeginRecording ran
  Clock::time_point started = Clock::now();
  CheckedFile timeline;
  Y4mWriter video;
  WavWriter sound;
  std::string videoPath, soundPath;  // soundPath empty: the sound goes to the encoder only
  bool audio = false;
  // --format mkv, mp4 or webm: the writers feed it instead of video.y4m and
  // audio.wav. Closed through the video writer.
  std::unique_ptr<MediaSink> encoded;
  // The files in --out were removed before the share (PrepareOutputFolder),
  // so their names must still be free; --audio-out may replace a file of the
  // user's. Neither is opened through a link.
  Create soundCreate = Create::kNew;
  int fps = 15;
  // The recording's one size: --size, else the first frame's. Frames of
  // another size are scaled into it.
  int width = 0, height = 0;
  ScaledI420 scaled;
  // The video's clock: the sound written when sound is recorded, else the
  // time since the share started. Frames are repeated or skipped against it.
  bool soundClock = false;
  Clock::time_point shareStarted;
  LiveFramePacer pacer{15};                           // where each frame goes in the video
  std::vector<uint8_t> convertY, convertU, convertV;  // for pass-through frames
  uint64_t frames = 0, droppedFrames = 0, scaledFrames = 0, soundBuffers = 0;
  uint64_t framesShown = 0;  // delivered frames written at least once
  // Counted, with only the last few kept: they come all through a share.
  RecentLines blackChecks, levelLines;
  bool stopSeen = false;
  bool stopAsked = false;    // the host itself stops the share
  bool sourceEnded = false;  // the share stopped before the host asked
  double endedAt = 0;        // seconds since the share started
  std::string failure;       // the first failed write
  std::string soundSource;   // the audio capturer's source and why, for the summary
  // While paused the writers drop what comes and the clock stands still;
  // pausedFor is the time cut by the pauses that ended.
  struct Pause {
    double at = 0;       // where the cut is, in seconds of the recording
    double started = 0;  // seconds since the share started
    double seconds = 0;  // how long it lasted
    std::string by;      // who asked
    bool toEnd = false;  // the recording ended paused
  };
  bool paused = false;
  Clock::time_point pausedSince;
  Clock::duration pausedFor{};
  std::vector<Pause> pauses;
  // When share audio was asked for and where its first buffer went, in
  // seconds since the share started; < 0: not yet.
  double audioAskedAt = -1, soundFrom = -1, serverAnsweredAt = -1;
};

// An event's name from the hosts' header, or "unknown event".
const char* EventName(uint64_t id) {
#define VANTRELL_HOST_EVENT_NAME(event, eventId, payload) \
  if (id == eventId) return #event;
  VANTRELL_SCREENSHARE_EVENTS(VANTRELL_HOST_EVENT_NAME)
#undef VANTRELL_HOST_EVENT_NAME
  return "unknown event";
}

RunState& Run() {
  static RunState state;
  return state;
}

// The writers feed the encoded file; a WAV file only with --audio-out.
void StartEncoding(RunState& run, const ShareOptions& options, const fs::path& folder) {
#if defined(VANTRELL_HOST_ENCODES)
  const std::string container = options.Container();
  run.videoPath = options.Streaming() ? "-" : (folder / ("recording." + container)).string();
  run.soundPath = options.audioOut;
  std::string error;
  run.encoded = OpenEncodedFile(
      run.videoPath,
      EncodedSettings{container, options.Codec(), options.Crf(), options.fps, options.audio},
      error);
  if (run.encoded == nullptr) throw Failure{error};
  run.video.SendTo(run.encoded.get());
  if (options.audio) run.sound.SendTo(run.encoded.get());
#else
  (void)run;
  (void)folder;
  throw Failure{"--format " + options.Container() + " is not in this build", kExitUsage};
#endif
}

void FailRun(RunState& run, const std::string& message) {
  if (run.failure.empty()) run.failure = message;
}

// Seconds since the share started, pauses cut.
double ShareSeconds(const RunState& run) {
  const auto now = Clock::now();
  const Clock::duration cut =
      run.pausedFor + (run.paused ? now - run.pausedSince : Clock::duration{});
  return std::chrono::duration<double>(now - run.shareStarted - cut).count();
}

// The sound stops while paused, so its clock stands still by itself.
double ClockSeconds(const RunState& run) {
  // Until the first sound the time since the share started, pauses cut: the
  // video does not wait for a sound server's answer.
  if (run.soundClock && run.sound.IsOpen()) return run.sound.Seconds();
  return ShareSeconds(run);
}

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

void TimelineLine(RunState& run, const std::string& text) {
  if (!run.timeline.IsOpen()) return;
  const double at = std::chrono::duration<double>(Clock::now() - run.started).count();
  const std::string line = fmt::format("{:10.3f} s  {}\n", at, text);
  if (!run.timeline.Write(line.data(), line.size())) FailRun(run, run.timeline.Error());
}

// Appends `seconds` of silence to the sound. False once a write failed.
bool PadSound(RunState& run, double seconds) {
  const std::vector<uint8_t> silence(
      static_cast<std::size_t>(std::llround(seconds * run.sound.SampleRate())) *
          run.sound.BlockAlign(),
      0);
  if (run.sound.Write(silence.data(), silence.size())) return true;
  FailRun(run, run.sound.Error());
  return false;
}

// Writes what the pacer asks for before a frame of its own: the held frame,
// then repeats of the last one. False once a write failed.
bool PlaceFrames(RunState& run, const LiveFramePacer::Steps& steps) {
  if (steps.writeHeld) {
    ++run.framesShown;
    if (!run.video.WriteHeld()) {
      FailRun(run, run.video.Error());
      return false;
    }
  }
  if (!run.video.Repeat(steps.repeats)) {
    FailRun(run, run.video.Error());
    return false;
  }
  return true;
}

void KeepFrame(RunState& run, int width, int height, const uint8_t* y, int strideY,
               const uint8_t* u, int strideU, const uint8_t* v, int strideV) {
  if (!run.recording || run.paused || !run.failure.empty()) return;
  if (run.width == 0) {
    run.width = width;  // no --size: the first frame's
    run.height = height;
  }
  if (width != run.width || height != run.height) {
    if (!run.scaled.Scale(y, strideY, u, strideU, v, strideV, width, height, run.width,
                          run.height)) {
      ++run.droppedFrames;
      return;
    }
    ++run.scaledFrames;
    width = run.width;
    height = run.height;
    const int chromaWidth = (width + 1) / 2;
    y = run.scaled.Y();
    u = run.scaled.U();
    v = run.scaled.V();
    strideY = width;
    strideU = strideV = chromaWidth;
  }
  if (!run.video.IsOpen() && !run.video.Open(run.videoPath, width, height, run.fps, Create::kNew)) {
    FailRun(run, run.video.Error());
    return;
  }
  const LiveFramePacer::Steps steps = run.pacer.Arrive(ClockSeconds(run));
  if (!PlaceFrames(run, steps)) return;
  const Y4mWriter::Result result =
      steps.holdFrame
          ? run.video.Hold(width, height, y, strideY, u, strideU, v, strideV)
          : run.video.Write(width, height, y, strideY, u, strideU, v, strideV, steps.frameCopies);
  if (result != Y4mWriter::Result::kWritten) {
    FailRun(run, run.video.Error());
    return;
  }
  if (steps.frameCopies > 0) ++run.framesShown;
  ++run.frames;
}

// What the summary counts beyond the run's own members.
struct SummaryCounts {
  uint64_t skipped = 0, repeated = 0, fileBytes = 0;
};

// The summary as one JSON object: the progress line's figures (elapsed time,
// frames, file size, bit rate), the pauses and the rest of the text summary.
void WriteJsonSummary(const RunState& run, const ShareOptions& options, const fs::path& folder,
                      bool png, int code, const std::string& ended, const std::string& stopNote,
                      double elapsed, const SummaryCounts& counts) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["exitCode"] = code;
  if (Interrupted()) {
    out["stopped"] = "interrupted";
  } else if (!run.failure.empty()) {
    out["stopped"] = run.failure;
  } else if (!ended.empty()) {
    out["stopped"] = ended;
  } else {
    out["stopped"] = nullptr;
  }
  if (!stopNote.empty()) out["note"] = stopNote;
  const double recorded = run.video.Seconds();
  out["elapsedSeconds"] = elapsed;
  out["recordedSeconds"] = recorded;
  out["pausedSeconds"] = Seconds(run.pausedFor);
  out["frames"] = run.frames;
  out["fileBytes"] = counts.fileBytes;
  out["bitRateKbps"] =
      recorded > 0 ? static_cast<double>(counts.fileBytes) * 8 / recorded / 1e3 : 0.0;
  Json pauses = Json::array();
  for (const RunState::Pause& span : run.pauses) {
    pauses.push_back({{"atSeconds", span.at},
                      {"startedSeconds", span.started},
                      {"seconds", span.seconds},
                      {"by", span.by},
                      {"toEnd", span.toEnd}});
  }
  out["pauses"] = pauses;
  out["video"] = {{"frames", run.video.FramesWritten()},
                  {"fps", run.fps},
                  {"seconds", recorded},
                  {"width", run.video.Width()},
                  {"height", run.video.Height()},
                  {"repeated", counts.repeated},
                  {"skipped", counts.skipped},
                  {"scaled", run.scaledFrames},
                  {"dropped", run.droppedFrames}};
  out["format"] = options.Container();
  if (run.encoded) {
    out["encoded"] = {{"codec", options.Codec()},
                      {"crf", options.Crf()},
                      {"bytes", run.encoded->Bytes()},
                      {"droppedBehind", run.encoded->Dropped()}};
  }
  out["sound"] = {{"buffers", run.soundBuffers},
                  {"bytes", run.sound.DataBytes()},
                  {"seconds", run.sound.Seconds()}};
  if (!run.soundSource.empty()) out["sound"]["source"] = run.soundSource;
  const auto recent = [](const RecentLines& lines) {
    Json last = Json::array();
    for (const auto& text : lines.Lines()) last.push_back(text);
    return Json{{"count", lines.Count()}, {"last", last}};
  };
  out["blackChecks"] = recent(run.blackChecks);
  out["levelLines"] = recent(run.levelLines);
  out["files"] = options.Streaming() ? std::string("-") : folder.string();
  out["lastPng"] = png;
  // Standard output unless it carries the video.
  std::FILE* to = options.Streaming() ? stderr : stdout;
  std::fprintf(to, "%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  std::fflush(to);
}

}  // namespace

void SetVerboseLog(bool verbose) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.verbose = verbose;
}

void SetSummaryLines(std::size_t kept) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.blackChecks.SetKept(kept);
  run.levelLines.SetKept(kept);
}

// Every line the plug-in logs; text is valid during the call. [any thread]
void VANTRELL_CALL OnLogEvent(void*, int32_t kind, const char* tag, int level, const char* text) {
  RunState& run = Run();
  const std::string message = text;
  std::lock_guard<std::mutex> lock(run.mutex);
  if (kind == kVantrellLogLine) {
    if (message.rfind("check black frame", 0) == 0) run.blackChecks.Add(message);
    if (message.rfind("audio frame data info", 0) == 0 ||
        message.rfind("audio level is too low", 0) == 0) {
      run.levelLines.Add(message);
    }
  }
  if (run.verbose) {
    std::fprintf(stderr, "log L%d [%s] %s\n", level, SafeText(tag != nullptr ? tag : "").c_str(),
                 SafeText(message).c_str());
  }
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
      if (run.recording && !run.stopAsked && !run.sourceEnded) {
        run.sourceEnded = true;
        run.endedAt = std::chrono::duration<double>(Clock::now() - run.shareStarted).count();
      }
    }
  }
  TimelineLine(run, text);
  return 0;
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
  // The capturer keeps running through a pause; its sound is cut.
  if (!run.recording || run.paused || !run.failure.empty() || !run.audio) return;
  if (data == nullptr || frames <= 0 || bytesPerSample <= 0 || channels <= 0) return;
  if (!run.sound.IsOpen()) {
    if (!run.sound.Open(run.soundPath, 48000, static_cast<int>(channels),
                        static_cast<int>(bytesPerSample), run.soundCreate)) {
      FailRun(run, run.sound.Error());
      return;
    }
    // Silence for the time before the first buffer (a sound server that was
    // slow to answer), so it ends as it arrives and the sound keeps in step
    // with the video, which ran on the share's clock (pauses cut) meanwhile.
    const double gap = ShareSeconds(run) - static_cast<double>(frames) / 48000;
    if (run.soundClock && gap > 0 && !PadSound(run, gap)) return;
    run.soundFrom = run.sound.Seconds();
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

void WriteCardSound(const uint8_t* data, std::size_t bytes) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (run.recording && !run.paused && run.failure.empty() && run.sound.IsOpen() &&
      !run.sound.Write(data, bytes))
    FailRun(run, run.sound.Error());
}

std::FILE* Console(const ShareOptions& options) {
  return options.Streaming() || options.json ? stderr : stdout;
}

void BeginRecording(const ShareOptions& options, const fs::path& folder) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.videoPath = options.Streaming() ? "-" : (folder / "video.y4m").string();
  run.soundPath.clear();
  run.audio = options.audio;
  if (options.audio)
    run.soundPath = options.audioOut.empty() ? (folder / "audio.wav").string() : options.audioOut;
  run.soundCreate = options.audioOut.empty() ? Create::kNew : Create::kTruncate;
  // Refused now rather than at the first sound, before anything is written.
  std::error_code error;
  if (!options.audioOut.empty() &&
      fs::is_symlink(fs::symlink_status(fs::u8path(options.audioOut), error))) {
    throw Failure{"cannot write " + options.audioOut + ": it is a symbolic link"};
  }
  if (options.Encoded()) StartEncoding(run, options, folder);
  run.fps = options.fps;
  run.pacer = LiveFramePacer(options.fps);
  run.width = options.width;
  run.height = options.height;
  run.soundClock = options.audio;
  if (!options.Streaming() &&
      !run.timeline.Open((folder / "timeline.txt").string(), Create::kNew)) {
    throw Failure{run.timeline.Error()};
  }
  // The audio plug-in's pulls are what a meeting would hear; the file opens
  // now so the video's clock runs from the first pull.
  if (options.kind == "card" && options.audio &&
      !run.sound.Open(run.soundPath, 48000, 2, 2, run.soundCreate))
    throw Failure{run.sound.Error()};
  run.shareStarted = Clock::now();
  run.recording = true;
  run.began = true;
}

void ShareAudioAsked() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.audioAskedAt = std::chrono::duration<double>(Clock::now() - run.shareStarted).count();
}

void SoundServerAnswered(Clock::time_point at) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.serverAnsweredAt = std::chrono::duration<double>(at - run.shareStarted).count();
}

void SetSoundSource(const std::string& source, bool soundFlows) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  // No sound will come: the video keeps time with the clock instead.
  if (!soundFlows) run.soundClock = false;
  run.soundSource = source;
}

bool RecordingBegan() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  return run.began;
}

bool RecordingShouldStop() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  return Interrupted() || !run.failure.empty() || run.sourceEnded;
}

void HostStopsShare() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.stopAsked = true;
}

bool ShareStopSeen() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  return run.stopSeen;
}

void TickRecording() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (!run.recording || !run.failure.empty() || !run.video.IsOpen()) return;
  PlaceFrames(run, run.pacer.Tick(ClockSeconds(run)));
}

void PauseRecording(bool paused, const std::string& by) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (!run.recording || paused == run.paused) return;
  const auto now = Clock::now();
  if (paused) {
    RunState::Pause span;
    span.at = ClockSeconds(run);
    span.started = Seconds(now - run.shareStarted);
    span.by = by;
    run.pauses.push_back(span);
    run.paused = true;
    run.pausedSince = now;
    TimelineLine(run, fmt::format("paused by {} at {:.3f} s of the recording", by, span.at));
    return;
  }
  RunState::Pause& span = run.pauses.back();
  span.seconds = Seconds(now - run.pausedSince);
  run.pausedFor += now - run.pausedSince;
  run.paused = false;
  TimelineLine(run, fmt::format("resumed by {} after {:.3f} s paused, at {:.3f} s of the recording",
                                by, span.seconds, ClockSeconds(run)));
}

bool RecordingPaused() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  return run.paused;
}

RecordingProgress CurrentProgress() {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  const uint64_t bytes =
      run.encoded ? run.encoded->Bytes() : run.video.Bytes() + run.sound.DataBytes();
  return {run.frames, bytes, ClockSeconds(run), run.paused};
}

// After the share stopped: pads the video to the clock's end, closes every
// file (the WAV header gets its sizes), writes last.png and the summary.
// Returns the exit code.
int FinishRecording(const ShareOptions& options, const fs::path& folder, bool quiet,
                    const std::string& stopNote, const std::function<std::string()>& endReason) {
  RunState& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.recording = false;
  const double clock = ClockSeconds(run);
  const auto finished = Clock::now();
  if (run.paused) {
    // Paused at the end: the pause lasts to the end and is cut as well.
    RunState::Pause& span = run.pauses.back();
    span.seconds = Seconds(finished - run.pausedSince);
    span.toEnd = true;
    run.pausedFor += finished - run.pausedSince;
    run.paused = false;
    TimelineLine(run, fmt::format("still paused at the end, {:.3f} s paused", span.seconds));
  }
  if (run.video.IsOpen() && run.failure.empty() && run.frames > 0)
    PlaceFrames(run, run.pacer.Finish(clock));
  // The video may run up to a frame ahead of its clock; the sound is padded
  // with silence to its length, so both end within half a frame. A share
  // whose sound never came (a sound server that never answered) is all
  // padding.
  if (run.soundClock && run.failure.empty() && run.frames > 0 && !run.sound.IsOpen() &&
      !run.sound.Open(run.soundPath, 48000, 2, 2, run.soundCreate)) {
    FailRun(run, run.sound.Error());
  }
  if (run.soundClock && run.sound.IsOpen() && run.failure.empty() && run.frames > 0) {
    const double behind = run.video.Seconds() - run.sound.Seconds();
    if (behind > 0.5 / run.fps) PadSound(run, behind);
  }
  if (!run.video.Close()) FailRun(run, run.video.Error());
  if (!run.sound.Close()) FailRun(run, run.sound.Error());
  if (!stopNote.empty()) TimelineLine(run, stopNote);
  if (!run.timeline.Close()) FailRun(run, run.timeline.Error());
  // last.png shows the last frame that arrived as recorded, also one the disk
  // refused: the video writer keeps it for its repeats anyway. It replaces
  // whatever took its name during the share, a planted link included.
  std::string pngError;
  const uint8_t* last = run.video.LastFrame();
  const int width = run.video.Width(), height = run.video.Height();
  const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
  const std::size_t chromaSize = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  const bool png = !options.Streaming() && last != nullptr &&
                   WriteI420Png((folder / "last.png").string(), width, height, last, width,
                                last + lumaSize, (width + 1) / 2, last + lumaSize + chromaSize,
                                (width + 1) / 2, Place::kReplace, pngError);
  if (!pngError.empty()) FailRun(run, pngError);

  // What ended the recording, most telling first.
  std::string ended;
  int code = kExitOk;
  if (Interrupted()) {
    code = kExitInterrupted;
  } else if (!run.failure.empty()) {
    code = kExitFailure;
    std::fprintf(stderr, "vantrell-host: %s; the share was stopped\n",
                 SafeText(run.failure).c_str());
  } else if (run.frames == 0) {
    code = kExitFailure;
    // A share that ended before its first frame says why it ended (a
    // cancelled sharing dialog): that, not the missing frame, is the news.
    const std::string reason = run.sourceEnded && endReason ? endReason() : std::string();
    if (!reason.empty()) {
      ended = fmt::format("the share ended after {:.1f} s before its first frame: {}", run.endedAt,
                          reason);
    } else {
      ended = fmt::format("no frame arrived in {:.1f} s{}", ClockSeconds(run),
                          options.maxPixels ? "; --max-pixels may be below every frame's size"
                          : run.sourceEnded ? "; the share ended"
                                            : "");
    }
    std::fprintf(stderr, "vantrell-host: %s\n", SafeText(ended).c_str());
  } else if (run.sourceEnded) {
    code = kExitSourceEnded;
    std::string reason = endReason ? endReason() : std::string();
    if (reason.empty()) reason = "stopped by the capture library";
    ended = fmt::format("the share ended after {:.1f} s: {}", run.endedAt, reason);
    std::fprintf(stderr, "vantrell-host: %s\n", SafeText(ended).c_str());
  }
  if (quiet) return code;
  // Every delivered frame is written once unless skipped; the rest are repeats.
  const uint64_t skipped = run.frames - std::min(run.frames, run.framesShown);
  const uint64_t shown = std::min(run.framesShown, run.video.FramesWritten());
  const uint64_t repeated = run.video.FramesWritten() - shown;
  const uint64_t fileBytes =
      run.encoded ? run.encoded->Bytes() : run.video.Bytes() + run.sound.DataBytes();
  const double pausedSeconds = Seconds(run.pausedFor);
  if (options.json) {
    WriteJsonSummary(run, options, folder, png, code, ended, stopNote,
                     Seconds(finished - run.shareStarted), {skipped, repeated, fileBytes});
    return code;
  }
  std::FILE* out = Console(options);
  // One line each; what other programs wrote is made safe.
  const auto print = [out](const std::string& text) { std::fputs(text.c_str(), out); };
  const auto line = [&print](const std::string& text) { print(SafeText(text) + "\n"); };
  if (Interrupted()) print("stopped         interrupted\n");
  if (!run.failure.empty()) line("stopped         " + run.failure);
  if (!ended.empty()) line("stopped         " + ended);
  if (!stopNote.empty()) line("note            " + stopNote);
  print(fmt::format("frames          {} delivered", run.frames));
  if (run.frames > 0) {
    print(fmt::format(", {}x{}, {} scaled to fit", run.video.Width(), run.video.Height(),
                      run.scaledFrames));
  }
  print(fmt::format(
      "\nvideo           {} frames at {} fps, {:.2f} s ({} repeated, {} skipped to keep time)\n",
      run.video.FramesWritten(), run.fps, run.video.Seconds(), repeated, skipped));
  print(fmt::format("dropped frames  {}\n", run.droppedFrames));
  if (!run.pauses.empty()) {
    std::string spans;
    for (const RunState::Pause& span : run.pauses) {
      spans += fmt::format("{}at {:.2f} s for {:.2f} s{} ({})", spans.empty() ? "" : ", ", span.at,
                           span.seconds, span.toEnd ? " to the end" : "", span.by);
    }
    line(fmt::format("pauses          {}, {:.2f} s cut: {}", run.pauses.size(), pausedSeconds,
                     spans));
  }
  if (run.encoded) {
    print(
        fmt::format("encoded         {} ({}, crf {}), {} bytes; {} frames dropped, the encoder "
                    "behind\n",
                    options.Container(), options.Codec(), options.Crf(), run.encoded->Bytes(),
                    run.encoded->Dropped()));
  }
  print(fmt::format("black checks    {}\n", run.blackChecks.Heading()));
  for (const auto& check : run.blackChecks.Lines()) line("  " + check);
  print(fmt::format("sound buffers   {}, {} bytes written, {:.2f} s\n", run.soundBuffers,
                    run.sound.DataBytes(), run.sound.Seconds()));
  if (!run.soundSource.empty()) {
    line(fmt::format("sound source    {}; video {:.2f} s, sound {:.2f} s", run.soundSource,
                     run.video.Seconds(), run.sound.Seconds()));
    if (run.audioAskedAt >= 0) {
      line(fmt::format(
          "sound start     asked for at {:.3f} s, {}{}", run.audioAskedAt,
          run.serverAnsweredAt < 0
              ? std::string()
              : fmt::format("the sound server answered at {:.3f} s, ", run.serverAnsweredAt),
          run.soundFrom < 0 ? std::string("no sound came")
                            : fmt::format("sound from {:.3f} s", run.soundFrom)));
    }
  }
  print(fmt::format("level lines     {}\n", run.levelLines.Heading()));
  for (const auto& level : run.levelLines.Lines()) line("  " + level);
  if (options.Streaming()) {
    print("video           on standard output\n");
  } else {
    line(fmt::format("files in        {}{}", folder.string(),
                     png ? "" : " (no last.png: no frame)"));
  }
  return code;
}

}  // namespace VANTRELL_HOST
