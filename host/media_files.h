// What the reference host writes: Y4M video, WAV sound, PNG pictures, text.
// Every write is checked; a writer that failed keeps its first error, writes
// nothing more and leaves the file valid up to its last whole frame or block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace VANTRELL_HOST {

// Test seam: a write that would take any one file past this many bytes fails
// as on a full disk. 0 (the default) for no limit. [before any writer opens]
void SetFileByteLimit(uint64_t bytes);
uint64_t FileByteLimit();

// Where a Y4mWriter and a WavWriter send what they would write when the
// recording is encoded (host/encoded_file.h): one file that takes the frames,
// each with the frame times it covers, and the sound. Called by the writers
// only, one call at a time; the writers borrow it, the recording owns it.
class MediaSink {
 public:
  virtual ~MediaSink() = default;
  // A new frame, tightly packed I420 of width × height, shown from the end of
  // what came before for frameTimes frame times; with 0 it only replaces the
  // frame that MoreTime shows next.
  virtual void Frame(const uint8_t* i420, int width, int height, uint64_t frameTimes) = 0;
  // The last frame stays frameTimes more.
  virtual void MoreTime(uint64_t frameTimes) = 0;
  // Interleaved signed 16-bit sound at 48 kHz, whole blocks.
  virtual void Sound(const uint8_t* data, std::size_t bytes, int channels) = 0;
  // Once anything failed: every later call is ignored.
  virtual bool Failed() const = 0;
  virtual std::string Error() const = 0;  // "cannot write PATH: reason"
  virtual uint64_t Bytes() const = 0;     // written to the file so far
  virtual uint64_t Dropped() const = 0;   // frames the encoder was too far behind for
  // Writes what is left and closes the file; false when that failed.
  virtual bool Close() = 0;
};

// How an output file is created. Neither follows a symbolic link in the
// file's place: opening through one fails with "it is a symbolic link", so a
// link planted where the host writes never gets its target changed.
enum class Create {
  kTruncate,  // an existing file is emptied (the user's own --audio-out)
  kNew,       // the name must be free: the host removed the old file first
};

// One output file, or standard output for the path "-". Unbuffered, so a
// failed write leaves nothing pending that a later flush could add.
// [one thread at a time]
class CheckedFile {
 public:
  CheckedFile() = default;
  ~CheckedFile();
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  bool Open(const std::string& path, Create how = Create::kTruncate);
  bool IsOpen() const { return m_file != nullptr; }
  bool Failed() const { return !m_error.empty(); }
  // The first failure, with the file's name: "cannot write PATH: reason".
  const std::string& Error() const { return m_error; }
  // All or nothing as far as the file's end goes: after a short write the file
  // is cut back to where it stood. False once anything failed.
  bool Write(const void* data, std::size_t bytes);
  // Overwrites bytes at offset without moving the end; for headers.
  bool WriteAt(uint64_t offset, const void* data, std::size_t bytes);
  // Grows the file by bytes of zeros without writing them (a hole where the
  // file system keeps sparse files); lets tests reach sizes past 2 GiB.
  bool Skip(uint64_t bytes);
  uint64_t Size() const { return m_size; }
  // Closes (flushes standard output); false when that failed.
  bool Close();
  // Records a failure of the caller's own (a format limit); returns false.
  bool Fail(const std::string& reason);

 private:
  std::FILE* m_file = nullptr;
  bool m_stream = false;  // standard output: no seeking, never closed
  std::string m_path;
  std::string m_error;
  uint64_t m_size = 0;
};

// I420 frames of one size into a YUV4MPEG2 file at a constant frame rate.
// [one thread at a time]
class Y4mWriter {
 public:
  enum class Result { kWritten, kWrongSize, kFailed };
  // From the next Open on, frames go to sink instead of a file; nullptr for a
  // file again.
  void SendTo(MediaSink* sink) { m_sink = sink; }
  // False when the file cannot be created; Error() says why.
  bool Open(const std::string& path, int width, int height, int fps,
            Create how = Create::kTruncate);
  bool IsOpen() const { return m_sink != nullptr ? m_sinkOpen : m_file.IsOpen(); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Fps() const { return m_fps; }
  // Writes the frame copies times; 0 only keeps it as the frame Repeat writes.
  // A frame of another size is refused, since a Y4M file holds one size.
  Result Write(int width, int height, const uint8_t* y, int strideY, const uint8_t* u, int strideU,
               const uint8_t* v, int strideV, uint64_t copies = 1);
  // Writes the last frame again copies times.
  bool Repeat(uint64_t copies);
  // Keeps a frame for later without writing it, replacing one kept before;
  // WriteHeld writes it once and makes it the frame Repeat writes.
  Result Hold(int width, int height, const uint8_t* y, int strideY, const uint8_t* u, int strideU,
              const uint8_t* v, int strideV);
  bool WriteHeld();
  bool Holding() const { return !m_held.empty(); }
  // The newest frame given to Write or Hold, also one the file refused, tightly packed:
  // Y (Width() × Height()), then U and V ((Width() + 1) / 2 × (Height() + 1) / 2
  // each); nullptr before the first. Valid until the next Write or Open.
  const uint8_t* LastFrame() const {
    const std::vector<uint8_t>& newest = m_held.empty() ? m_frame : m_held;
    return newest.empty() ? nullptr : newest.data() + 6;
  }
  uint64_t FramesWritten() const { return m_frames; }
  double Seconds() const { return m_fps > 0 ? static_cast<double>(m_frames) / m_fps : 0; }
  uint64_t Bytes() const { return m_sink != nullptr ? m_sink->Bytes() : m_file.Size(); }
  std::string Error() const { return m_sink != nullptr ? m_sink->Error() : m_file.Error(); }
  bool Close();

 private:
  bool Failed() const { return m_sink != nullptr ? m_sink->Failed() : m_file.Failed(); }

  CheckedFile m_file;
  MediaSink* m_sink = nullptr;  // borrowed
  bool m_sinkOpen = false;
  // "FRAME\n" and the planes; false on a frame of another size.
  bool Pack(std::vector<uint8_t>& into, int width, int height, const uint8_t* y, int strideY,
            const uint8_t* u, int strideU, const uint8_t* v, int strideV) const;

  std::vector<uint8_t> m_frame;  // "FRAME\n" and the planes of the last frame
  std::vector<uint8_t> m_held;   // the same for a held frame; empty when none
  int m_width = 0;
  int m_height = 0;
  int m_fps = 0;
  uint64_t m_frames = 0;
};

// Interleaved PCM into a RIFF WAVE file; the header's sizes are written about
// once a second of sound and at Close, also after a failed write, for the
// whole blocks written.
// [one thread at a time]
class WavWriter {
 public:
  // From the next Open on, the sound goes to sink too: 16-bit sound at 48 kHz
  // only. nullptr to stop.
  void SendTo(MediaSink* sink) { m_sink = sink; }
  // An empty path writes no file: the sound goes to the sink alone.
  bool Open(const std::string& path, int sampleRate, int channels, int bytesPerSample,
            Create how = Create::kTruncate);
  bool IsOpen() const { return m_open; }
  // Whole blocks only; fails past the format's 4 GiB.
  bool Write(const void* data, std::size_t bytes);
  uint64_t DataBytes() const { return m_dataBytes; }
  // Sound written so far, in seconds: the recording's clock.
  double Seconds() const;
  // Bytes of one sample of every channel, and samples a second.
  uint32_t BlockAlign() const { return m_blockAlign; }
  uint32_t SampleRate() const { return m_sampleRate; }
  std::string Error() const;
  bool Close();

 private:
  bool PatchSizes();

  CheckedFile m_file;
  MediaSink* m_sink = nullptr;  // borrowed
  bool m_open = false;
  std::string m_error;  // a format the sink cannot take
  int m_channels = 0;
  uint64_t m_dataBytes = 0;
  uint64_t m_patchedBytes = 0;  // what the header says
  uint32_t m_sampleRate = 0;
  uint32_t m_blockAlign = 0;
};

// How WriteBytes puts a whole file in place.
enum class Place {
  kCreate,   // opened as Create::kTruncate: a link in the file's place is an error
  kReplace,  // written beside under a fresh name, then renamed over whatever is
             // there, a planted link included (the link goes, its target stays)
};

// One I420 picture as an RGB PNG file; nothing is left behind on failure.
// [one thread at a time: the encoder's settings are process-wide]
bool WriteI420Png(const std::string& path, int width, int height, const uint8_t* y, int strideY,
                  const uint8_t* u, int strideU, const uint8_t* v, int strideV, Place place,
                  std::string& error);
// Decodes standard base64 ('=' padded); false on a character outside the alphabet.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes);
// Writes the whole file or removes what it created; false with error then.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, Place place,
                std::string& error);

// Keeping video in step with a clock (the sound written, or the time since the
// share started), live: frame n of the file is shown at n / fps seconds, and
// every frame is written as soon as it arrives, into the first frame time at
// or after its arrival, so a reader of a pipe sees a change at once. When a
// frame time passes without a new frame, the host's tick repeats the last one
// then, not when the next frame comes. A frame that arrives for a frame time
// already written is held for the next one (a newer frame replaces it: the
// newest of a frame time wins without delaying the first), so the file runs
// at most one frame ahead of the clock and a frame is never shown before it
// arrived. Only the first frame also fills the time before it. At the end a
// held frame is written when the file has room for it before the clock's end,
// then the last frame fills the file up to FramesAtEnd(the clock), at least
// one frame. The recording pads its sound to the video's length.
// [one thread at a time]
class LiveFramePacer {
 public:
  // What to write, in this order.
  struct Steps {
    bool writeHeld = false;    // the held frame, once
    uint64_t repeats = 0;      // the last frame written, again
    uint64_t frameCopies = 0;  // the frame that arrived, this many times
    bool holdFrame = false;    // or: hold the frame that arrived
  };
  explicit LiveFramePacer(int fps) : m_fps(fps > 0 ? fps : 15) {}
  Steps Arrive(double clockSeconds);
  Steps Tick(double clockSeconds);
  Steps Finish(double clockSeconds);
  uint64_t Written() const { return m_written; }
  bool Holding() const { return m_holding; }

 private:
  // The held frame goes out once its frame time has come; then the last frame
  // fills every frame time before the clock.
  void CatchUp(double clockSeconds, Steps& steps);

  int m_fps;
  uint64_t m_written = 0;
  bool m_holding = false;
};
// The frame times strictly before clockSeconds: those a frame arriving then
// may no longer take.
uint64_t FrameTimesBefore(double clockSeconds, int fps);
// The frames a video that lasts clockSeconds holds, rounded.
uint64_t FramesAtEnd(double clockSeconds, int fps);

// A picture of another size scaled into the recording's size with its aspect
// kept, centred between black borders (libyuv's box filter).
// [one thread at a time]
class ScaledI420 {
 public:
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // Where a fromWidth × fromHeight picture lands in width × height; false on
  // a size below 1.
  bool Fit(int width, int height, int fromWidth, int fromHeight);
  const Rect& Picture() const { return m_picture; }
  // Scales the picture into the planes below; false on bad arguments.
  bool Scale(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
             int strideV, int fromWidth, int fromHeight, int width, int height);
  const uint8_t* Y() const { return m_y.data(); }
  const uint8_t* U() const { return m_u.data(); }
  const uint8_t* V() const { return m_v.data(); }

 private:
  int m_width = 0, m_height = 0;
  Rect m_picture;
  std::vector<uint8_t> m_y, m_u, m_v;
};

}  // namespace VANTRELL_HOST
