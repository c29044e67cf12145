// The recording: what the host functions and the share callbacks deliver,
// written into video.y4m, audio.wav, last.png and timeline.txt, paced against
// one clock, and the summary at the end. One recording per process; every
// function may be called from any thread unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "host/command_line.h"
#include "platform/log/stand_in/vantrell_log_control.h"
#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_HOST {

// -v: every line the plug-in logs is printed on standard error. [main thread,
// before the plug-in loads]
void SetVerboseLog(bool verbose);
// Test seam: how many of the last black-check and level lines the summary
// shows (5 unless set). [main thread, before the plug-in loads]
void SetSummaryLines(std::size_t kept);

// The log hook lent to the log library stand-in; text is valid during the call.
// [any thread]
void VANTRELL_CALL OnLogEvent(void* context, int32_t kind, const char* tag, int level,
                              const char* text);
// The notify function lent at ExportedInit; payload is valid during the call.
// [capture thread, peer threads or host thread]
int32_t VANTRELL_CALL Notify(const char* caller, uint64_t eventId, void* payload);

// The share callbacks (scSetShareCallbacks). Frames are borrowed for the call.
void VANTRELL_CALL OnFrameA(int64_t value, int64_t width, int64_t height, int64_t strideY,
                            int64_t strideU, int64_t strideV, const char* y, const char* u,
                            const char* v);  // [capture thread]
void VANTRELL_CALL OnFrameB(uint64_t value, int64_t width, int64_t height,
                            const char* pixels);                   // [capture thread]
void VANTRELL_CALL OnShareText(uint64_t value, const char* text);  // [capture thread]
// Share audio: (data, frames, bytes per sample, channels, the capturer's
// sequence number); 48 kHz. [peer audio thread]
void VANTRELL_CALL OnSound(const char* data, int64_t frames, int64_t bytesPerSample,
                           int64_t channels, int64_t sequence);
// The capture card's callbacks (scShareCaptureCard): I420 data, width, height,
// byte count. [peer video thread], [peer audio thread]
bool VANTRELL_CALL OnCardVideo(const char* data, int64_t width, int64_t height, int64_t bytes);
bool VANTRELL_CALL OnCardSound(const char* data, int64_t frames, int64_t channels, int64_t bytes);
// What the audio plug-in pulls of the card's sound. [audio plug-in's pull thread]
void WriteCardSound(const uint8_t* data, std::size_t bytes);

// Where the summary and the progress line go: standard error when standard
// output carries the video or the JSON summary.
std::FILE* Console(const ShareOptions& options);

// Opens the timeline and starts the clocks; the callbacks write from now on.
// For a card with --audio the sound file opens at once, so the video's clock
// runs from the first pull. Throws Failure. [main thread]
void BeginRecording(const ShareOptions& options, const std::filesystem::path& folder);

// Share audio is about to be asked for: the summary says when, so where its
// sound starts can be read against it. [main thread, after BeginRecording]
void ShareAudioAsked();

// The share audio's source as the summary names it ("system (why)", "tone
// (why)", "none"); soundFlows false when share audio was refused, so the video
// keeps time with the clock. [main thread, after BeginRecording]
void SetSoundSource(const std::string& source, bool soundFlows);
// When the sound server answered, for the summary beside where the sound
// starts. [main thread, after BeginRecording]
void SoundServerAnswered(std::chrono::steady_clock::time_point at);

// True once BeginRecording ran: the run has files of its own. [main thread]
bool RecordingBegan();
// True once an interrupt arrived, a write failed or the share stopped before
// the host asked. [main thread]
bool RecordingShouldStop();
// The host is about to stop the share: a stop from now on is its own.
// [main thread]
void HostStopsShare();
// True once the plug-in notified that the share stopped. [main thread]
bool ShareStopSeen();

// Repeats the last frame into every frame time that passed without a new one,
// so the video (and a pipe's reader) keeps up with the clock between frames.
// [main thread, every turn of the host's loop]
void TickRecording();

// Pauses the recording's own writing (paused true) or resumes it: while
// paused, frames and sound are dropped and the video's clock stands still, so
// the span is cut out of the files and what comes after resuming is stamped
// just after what came before. by says who asked ("p key", "SIGUSR2",
// "--pause-after") for the timeline and the summary. A share's own pause is
// the caller's to ask of the plug-in. [main thread, after BeginRecording]
void PauseRecording(bool paused, const std::string& by);
bool RecordingPaused();

struct RecordingProgress {
  uint64_t frames = 0;
  uint64_t bytes = 0;  // video and sound written
  double seconds = 0;  // the recording's length so far, pauses cut
  bool paused = false;
};
RecordingProgress CurrentProgress();  // [main thread]

// After the share stopped: pads the video to the clock's end, closes every
// file (the WAV header gets its sizes), writes last.png and the summary (as
// JSON with --json; a pause still open ends here).
// Returns the exit code: 130 interrupted, 1 a failed write or no frame at
// all, 3 the share ended before the host stopped it (endReason says why, ""
// when it cannot tell), else 0. [main thread]
int FinishRecording(const ShareOptions& options, const std::filesystem::path& folder, bool quiet,
                    const std::string& stopNote,
                    const std::function<std::string()>& endReason = {});

}  // namespace VANTRELL_HOST
