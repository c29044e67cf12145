// What the reference host writes: Y4M video, WAV sound, PNG pictures, text.
// Every write is checked; a writer that failed keeps its first error, writes
// nothing more and leaves the file valid up to its last whole frame or block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace VANTRELL_HOST {

// Test seam: a write that would take any one file past this many bytes fails
// as on a full disk. 0 (the default) for no limit. [before any writer opens]
void SetFileByteLimit(uint64_t bytes);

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
  // False when the file cannot be created; Error() says why.
  bool Open(const std::string& path, int width, int height, int fps,
            Create how = Create::kTruncate);
  bool IsOpen() const { return m_file.IsOpen(); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Fps() const { return m_fps; }
  // Writes the frame copies times; 0 only keeps it as the frame Repeat writes.
  // A frame of another size is refused, since a Y4M file holds one size.
  Result Write(int width, int height, const uint8_t* y, int strideY, const uint8_t* u, int strideU,
               const uint8_t* v, int strideV, uint64_t copies = 1);
  // Writes the last frame again copies times.
  bool Repeat(uint64_t copies);
  // The last frame given to Write, also one the file refused, tightly packed:
  // Y (Width() × Height()), then U and V ((Width() + 1) / 2 × (Height() + 1) / 2
  // each); nullptr before the first. Valid until the next Write or Open.
  const uint8_t* LastFrame() const { return m_frame.empty() ? nullptr : m_frame.data() + 6; }
  uint64_t FramesWritten() const { return m_frames; }
  double Seconds() const { return m_fps > 0 ? static_cast<double>(m_frames) / m_fps : 0; }
  uint64_t Bytes() const { return m_file.Size(); }
  const std::string& Error() const { return m_file.Error(); }
  bool Close() { return m_file.Close(); }

 private:
  CheckedFile m_file;
  std::vector<uint8_t> m_frame;  // "FRAME\n" and the planes of the last frame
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
  bool Open(const std::string& path, int sampleRate, int channels, int bytesPerSample,
            Create how = Create::kTruncate);
  bool IsOpen() const { return m_file.IsOpen(); }
  // Whole blocks only; fails past the format's 4 GiB.
  bool Write(const void* data, std::size_t bytes);
  uint64_t DataBytes() const { return m_dataBytes; }
  // Sound written so far, in seconds: the recording's clock.
  double Seconds() const;
  const std::string& Error() const { return m_file.Error(); }
  bool Close();

 private:
  bool PatchSizes();

  CheckedFile m_file;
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
bool WriteI420Png(const std::string& path, int width, int height, const uint8_t* y, int strideY,
                  const uint8_t* u, int strideU, const uint8_t* v, int strideV, Place place,
                  std::string& error);
// Decodes standard base64 ('=' padded); false on a character outside the alphabet.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes);
// Writes the whole file or removes what it created; false with error then.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, Place place,
                std::string& error);

// Keeping video in step with a clock (the sound written, or the time since the
// share started). Frame n of the file is shown at n / fps seconds. A frame is
// held back until the next one arrives: then it fills the file up to
// FramesBefore(the next one's clock reading), the frames shown before the next
// one arrived, and the next one is held back in turn. So every frame starts
// within half a frame of when it arrived, a gap (an unmapped window, a still
// screen) repeats the frame before it, and a frame followed within the same
// frame time by another is skipped. Only the first frame also fills the time
// before it. At the end the frame held back fills the file up to
// FramesAtEnd(the clock), at least one frame, so the video lasts as long as
// the clock within half a frame.
uint64_t FramesBefore(double clockSeconds, int fps, uint64_t framesWritten);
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
