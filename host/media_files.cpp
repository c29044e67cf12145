/*
 * Writes a recording's outputs: Y4M video, WAV sound, PNG pictures and whole files. CheckedFile is
 * the layer under all of them: it counts the bytes written, applies the process-wide byte limit,
 * keeps its first error and cuts a short write back to the last whole one. Y4mWriter packs each
 * frame into a "FRAME\n"-plus-planes buffer and then writes that buffer as copies to its
 * CheckedFile, or hands it to a MediaSink instead. WavWriter writes a 44-byte header and later
 * patches its sizes through WriteAt. LiveFramePacer turns clock readings into the Steps that a
 * caller carries out on a Y4mWriter; ScaledI420 fits off-size pictures into the recording's size
 * first.
 */
#include "host/media_files.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// Large files on 32-bit builds: a share of 1080p passes 2 GiB within a minute.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace VANTRELL_HOST {
namespace {

// Holds the per-file byte limit, with 0 for none. It is compared with each CheckedFile's own size,
// not with a total across files; being atomic, a value set on another thread is still seen.
std::atomic<uint64_t> g_byteLimit{0};

// Gives a 64-bit position, or a negative value when the position cannot be read.
int64_t Tell(std::FILE* file) {
#if defined(_WIN32)
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

bool Seek(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Shrinks or grows the file to size. Write uses it to cut back after a short write, and Skip uses
// it to extend the file.
bool Truncate(std::FILE* file, uint64_t size) {
#if defined(_WIN32)
  return _chsize_s(_fileno(file), static_cast<int64_t>(size)) == 0;
#else
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
#endif
}

#if !defined(_WIN32)
// Why opening path failed with error: a link in its place is named as such
// (O_NOFOLLOW gives ELOOP, O_EXCL gives EEXIST).
std::string OpenFailure(const std::string& path, int error) {
  struct stat info {};
  // Only ELOOP or EEXIST with a link at path gets the link wording; lstat does not follow the
  // link, so it sees the link itself. Any other error gets strerror's text.
  if ((error == ELOOP || error == EEXIST) && lstat(path.c_str(), &info) == 0 &&
      S_ISLNK(info.st_mode)) {
    return "it is a symbolic link";
  }
  return std::strerror(error);
}
#endif

// Stores the low byte first, as RIFF requires: value 0x12345678 with bytes 4 gives 78 56 34 12.
void PutLe(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void SetFileByteLimit(uint64_t bytes) { g_byteLimit = bytes; }
uint64_t FileByteLimit() { return g_byteLimit.load(); }

CheckedFile::~CheckedFile() { Close(); }

bool CheckedFile::Open(const std::string& path, Create how) {
  // Reopening closes the previous file and clears its error and size, so one object can be reused.
  Close();
  m_path = path;
  m_error.clear();
  m_size = 0;
  // The path "-" selects standard output, so nothing is created and how has no effect.
  m_stream = path == "-";
  if (m_stream) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    m_file = stdout;
    return true;
  }
#if defined(_WIN32)
  // As before: creating symbolic links takes a privilege (or developer mode)
  // on Windows, so another unprivileged user cannot plant one here.
  (void)how;
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) return Fail(std::strerror(errno));
#else
  // O_NOFOLLOW refuses a link as the last path component. kNew adds O_EXCL, so an existing name
  // fails with EEXIST; kTruncate empties an existing file.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (how == Create::kNew ? O_EXCL : O_TRUNC);
  // 0666 less the umask, as fopen creates files.
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return Fail(OpenFailure(path, errno));
  // On success the stream owns fd. On failure fd is closed here so it does not leak.
  m_file = fdopen(fd, "wb");
  if (m_file == nullptr) {
    const int error = errno;
    close(fd);
    return Fail(std::strerror(error));
  }
#endif
  // This runs for real files only, so each fwrite reaches the OS within the call. A short write is
  // then seen at once, and Truncate and Seek act on what the file really holds.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  return true;
}

bool CheckedFile::Fail(const std::string& reason) {
  // Only the first reason is kept. Fail always returns false, so callers can write return
  // Fail(...).
  if (m_error.empty())
    m_error =
        "cannot write " + (m_stream ? std::string("standard output") : m_path) + ": " + reason;
  return false;
}

bool CheckedFile::Write(const void* data, std::size_t bytes) {
  if (m_file == nullptr || Failed()) return false;
  const uint64_t limit = g_byteLimit.load();
  // Checked before writing anything: with a limit of 100, m_size 90 and bytes 20, the call fails
  // with ENOSPC's text and the file stays at 90 bytes.
  if (limit != 0 && m_size + bytes > limit) return Fail(std::strerror(ENOSPC));
  // errno is cleared so a stale value is not reported; EIO stands in when fwrite left errno at
  // zero.
  errno = 0;
  const std::size_t written = std::fwrite(data, 1, bytes, m_file);
  if (written != bytes) {
    const int error = errno != 0 ? errno : EIO;
    // For a file, the error flag is cleared, the file is cut back to m_size and the position is
    // moved there, so the file ends after the last whole write. Standard output cannot be cut.
    if (!m_stream) {
      std::clearerr(m_file);
      Truncate(m_file, m_size);
      Seek(m_file, m_size);
    }
    return Fail(std::strerror(error));
  }
  // Standard output keeps its own buffering, because setvbuf is skipped for it in Open, so it is
  // flushed after each write.
  if (m_stream && std::fflush(m_file) != 0) return Fail(std::strerror(errno));
  // m_size counts only successful writes, which makes it the point Write cuts back to.
  m_size += bytes;
  return true;
}

bool CheckedFile::Skip(uint64_t bytes) {
  if (m_file == nullptr || m_stream || Failed()) return false;
  // Example: with m_size 10 and bytes 5, the file becomes 15 bytes and the next Write lands at 15.
  if (!Truncate(m_file, m_size + bytes) || !Seek(m_file, m_size + bytes))
    return Fail(std::strerror(errno));
  m_size += bytes;
  return true;
}

bool CheckedFile::WriteAt(uint64_t offset, const void* data, std::size_t bytes) {
  // Only bytes already written may be overwritten. A range past m_size is refused without
  // recording an error.
  if (m_file == nullptr || m_stream || offset + bytes > m_size) return false;
  // The current position is saved so appending can resume there; if Tell failed, m_size is used,
  // which is the end in normal use.
  const int64_t end = Tell(m_file);
  bool ok = Seek(m_file, offset) && std::fwrite(data, 1, bytes, m_file) == bytes;
  // Seeking back happens even after a failed write, so later Writes still append at the end.
  ok = Seek(m_file, end < 0 ? m_size : static_cast<uint64_t>(end)) && ok;
  return ok || Fail(std::strerror(errno != 0 ? errno : EIO));
}

// Close can be called more than once: later calls only report whether anything failed. Standard
// output is flushed but never closed.
bool CheckedFile::Close() {
  if (m_file == nullptr) return !Failed();
  if (m_stream) {
    if (std::fflush(m_file) != 0) Fail(std::strerror(errno));
  } else if (std::fclose(m_file) != 0) {
    Fail(std::strerror(errno));
  }
  m_file = nullptr;
  return !Failed();
}

bool Y4mWriter::Open(const std::string& path, int width, int height, int fps, Create how) {
  m_width = width;
  m_height = height;
  // An fps of 0 or less becomes 15, and that value is the one the header carries.
  m_fps = fps > 0 ? fps : 15;
  m_frames = 0;
  m_frame.clear();
  // With a sink, no file or header is written and path and how are ignored; the sink's failed
  // state is reported.
  if (m_sink != nullptr) {
    m_sinkOpen = true;
    return !m_sink->Failed();
  }
  if (!m_file.Open(path, how)) return false;
  // Example: 1280, 720 and 30 give "YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg\n".
  const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                             " F" + std::to_string(m_fps) + ":1 Ip A1:1 C420jpeg\n";
  return m_file.Write(header.data(), header.size());
}

bool Y4mWriter::Pack(std::vector<uint8_t>& into, int width, int height, const uint8_t* y,
                     int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                     int strideV) const {
  // A size other than Open's is refused here, which is where Write and Hold get kWrongSize.
  if (width != m_width || height != m_height) return false;
  const auto w = static_cast<std::size_t>(width);
  // Chroma sizes round up: a width of 5 gives 3 chroma columns, and a height of 3 gives 2 chroma
  // rows.
  const auto cw = static_cast<std::size_t>((width + 1) / 2);
  const int chromaHeight = (height + 1) / 2;
  static const char kTag[] = "FRAME\n";
  // The buffer holds 6 + w·h + 2·cw·chromaHeight bytes, so a 4×2 frame takes 6 + 8 + 4 = 18.
  into.resize(6 + w * height + 2 * cw * chromaHeight);
  std::memcpy(into.data(), kTag, 6);
  uint8_t* out = into.data() + 6;
  // Only width bytes are copied from each row, so stride padding is dropped and the result is
  // tightly packed.
  for (int row = 0; row < height; ++row, out += w)
    std::memcpy(out, y + static_cast<std::ptrdiff_t>(row) * strideY, w);
  for (int row = 0; row < chromaHeight; ++row, out += cw)
    std::memcpy(out, u + static_cast<std::ptrdiff_t>(row) * strideU, cw);
  for (int row = 0; row < chromaHeight; ++row, out += cw)
    std::memcpy(out, v + static_cast<std::ptrdiff_t>(row) * strideV, cw);
  return true;
}

Y4mWriter::Result Y4mWriter::Write(int width, int height, const uint8_t* y, int strideY,
                                   const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                                   uint64_t copies) {
  if (!IsOpen() || Failed()) return Result::kFailed;
  // m_frame is replaced even when copies is 0, which makes this frame the one Repeat writes.
  if (!Pack(m_frame, width, height, y, strideY, u, strideU, v, strideV)) return Result::kWrongSize;
  m_held.clear();  // a frame written now is newer than one held
  if (m_sink != nullptr) {
    // The encoder is told how long the frame stays rather than given copies.
    m_sink->Frame(m_frame.data() + 6, m_width, m_height, copies);
    // m_frames counts frame times covered, not calls made to the sink.
    m_frames += copies;
    return m_sink->Failed() ? Result::kFailed : Result::kWritten;
  }
  // For a file, Repeat writes m_frame copies times; with 0 copies nothing is written.
  return Repeat(copies) ? Result::kWritten : Result::kFailed;
}

Y4mWriter::Result Y4mWriter::Hold(int width, int height, const uint8_t* y, int strideY,
                                  const uint8_t* u, int strideU, const uint8_t* v, int strideV) {
  if (!IsOpen() || Failed()) return Result::kFailed;
  // The frame goes into its own buffer, leaving m_frame alone, so repeats still show the frame
  // written before.
  if (!Pack(m_held, width, height, y, strideY, u, strideU, v, strideV)) return Result::kWrongSize;
  return Result::kWritten;
}

bool Y4mWriter::WriteHeld() {
  if (m_held.empty()) return true;
  // The swap makes the held frame the last frame. m_held then takes the old buffer and is cleared,
  // keeping its capacity.
  m_frame.swap(m_held);
  m_held.clear();
  if (m_sink != nullptr) {
    m_sink->Frame(m_frame.data() + 6, m_width, m_height, 1);
    ++m_frames;
    return !m_sink->Failed();
  }
  return Repeat(1);
}

bool Y4mWriter::Repeat(uint64_t copies) {
  // Before any frame, only a request for zero copies succeeds.
  if (m_frame.empty()) return copies == 0;
  if (m_sink != nullptr) {
    // The sink is told to show its last frame longer instead of receiving the bytes again.
    if (copies > 0) m_sink->MoreTime(copies);
    m_frames += copies;
    return !m_sink->Failed();
  }
  // Each copy is the whole "FRAME\n" and planes. Writing stops at the first failure, so m_frames
  // counts only the copies written.
  for (uint64_t i = 0; i < copies; ++i) {
    if (!m_file.Write(m_frame.data(), m_frame.size())) return false;
    ++m_frames;
  }
  return true;
}

bool Y4mWriter::Close() {
  if (m_sink == nullptr) return m_file.Close();
  // Only the first Close after Open closes the sink; later calls report its state, so the sink is
  // never closed twice.
  if (!m_sinkOpen) return !m_sink->Failed();
  m_sinkOpen = false;
  return m_sink->Close();
}

bool ScaledI420::Fit(int width, int height, int fromWidth, int fromHeight) {
  if (width <= 0 || height <= 0 || fromWidth <= 0 || fromHeight <= 0) return false;
  // Example: fitting a 1024×768 source into 1280×720 gives scale min(1.25, 0.9375) = 0.9375, a
  // 960×720 picture and x = 160, y = 0.
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  // The planes are resized only when the target size changes, and reused otherwise.
  if (width != m_width || height != m_height) {
    m_width = width;
    m_height = height;
    m_y.resize(static_cast<std::size_t>(width) * height);
    m_u.resize(chroma);
    m_v.resize(chroma);
  }
  // The largest picture of the source's aspect that fits; its corner and
  // sides even where the recording's are, so the chroma planes line up.
  const double scale =
      std::min(static_cast<double>(width) / fromWidth, static_cast<double>(height) / fromHeight);
  // Rounds the side, clears its low bit when the limit is even, and clamps it to [1, limit]; a
  // value of 405.2 against 720 gives 404.
  const auto side = [](double value, int limit) {
    int rounded = static_cast<int>(std::lround(value));
    if (limit % 2 == 0) rounded &= ~1;
    return std::clamp(rounded, 1, limit);
  };
  m_picture.width = side(fromWidth * scale, width);
  m_picture.height = side(fromHeight * scale, height);
  // The offsets are cleared to even values so the chroma offsets, x / 2 and y / 2, are exact.
  m_picture.x = ((width - m_picture.width) / 2) & ~1;
  m_picture.y = ((height - m_picture.height) / 2) & ~1;
  return true;
}

bool ScaledI420::Scale(const uint8_t* y, int strideY, const uint8_t* u, int strideU,
                       const uint8_t* v, int strideV, int fromWidth, int fromHeight, int width,
                       int height) {
  // Fit runs first so the planes are sized before they are filled.
  if (y == nullptr || u == nullptr || v == nullptr || !Fit(width, height, fromWidth, fromHeight))
    return false;
  const int chromaWidth = (width + 1) / 2;
  // Black borders: limited-range black, as libyuv's conversions write it.
  std::fill(m_y.begin(), m_y.end(), uint8_t{16});
  std::fill(m_u.begin(), m_u.end(), uint8_t{128});
  std::fill(m_v.begin(), m_v.end(), uint8_t{128});
  // Example: picture x 160, y 0 in a 1280-wide target gives offsetY 160 and offsetUV 80 with
  // chromaWidth 640.
  const std::size_t offsetY = static_cast<std::size_t>(m_picture.y) * width + m_picture.x;
  const std::size_t offsetUV =
      static_cast<std::size_t>(m_picture.y / 2) * chromaWidth + m_picture.x / 2;
  // The destination strides are the full target widths, so the scaled rows land inside the picture
  // rectangle; libyuv returns 0 on success.
  return libyuv::I420Scale(y, strideY, u, strideU, v, strideV, fromWidth, fromHeight,
                           m_y.data() + offsetY, width, m_u.data() + offsetUV, chromaWidth,
                           m_v.data() + offsetUV, chromaWidth, m_picture.width, m_picture.height,
                           libyuv::kFilterBox) == 0;
}

bool WavWriter::Open(const std::string& path, int sampleRate, int channels, int bytesPerSample,
                     Create how) {
  m_dataBytes = 0;
  m_patchedBytes = 0;
  m_sampleRate = static_cast<uint32_t>(sampleRate);
  // Example: 2 channels of 2 bytes give a block of 4 bytes.
  m_blockAlign = static_cast<uint32_t>(channels * bytesPerSample);
  m_channels = channels;
  m_error.clear();
  // The sink's format is checked before any file is opened. m_error keeps the reason, and Error
  // reports it first.
  if (m_sink != nullptr && (sampleRate != 48000 || bytesPerSample != 2)) {
    m_error = "the encoder takes 16-bit sound at 48 kHz, not " +
              std::to_string(bytesPerSample * 8) + "-bit at " + std::to_string(sampleRate) + " Hz";
    return false;
  }
  // With no path, the writer is open only when a sink takes the sound.
  if (path.empty()) {
    m_open = m_sink != nullptr;
    return m_open;
  }
  if (!m_file.Open(path, how)) return false;
  m_open = true;
  uint8_t header[44];
  std::memcpy(header, "RIFF", 4);
  PutLe(header + 4, 36, 4);  // sized at Close
  std::memcpy(header + 8, "WAVEfmt ", 8);
  // The fmt chunk is 16 bytes, the size for plain PCM.
  PutLe(header + 16, 16, 4);
  PutLe(header + 20, 1, 2);  // PCM
  PutLe(header + 22, static_cast<uint32_t>(channels), 2);
  PutLe(header + 24, m_sampleRate, 4);
  // The byte rate is rate times block: 48000 × 4 = 192000.
  PutLe(header + 28, m_sampleRate * m_blockAlign, 4);
  PutLe(header + 32, m_blockAlign, 2);
  PutLe(header + 34, static_cast<uint32_t>(bytesPerSample * 8), 2);
  std::memcpy(header + 36, "data", 4);
  PutLe(header + 40, 0, 4);
  return m_file.Write(header, sizeof(header));
}

bool WavWriter::Write(const void* data, std::size_t bytes) {
  if (!m_open || data == nullptr || m_blockAlign == 0) return false;
  // A trailing partial block is dropped: with a block of 4, a write of 10 bytes keeps 8.
  bytes -= bytes % m_blockAlign;
  // The sink gets the sound first; when there is no file, only the count grows.
  if (m_sink != nullptr) {
    m_sink->Sound(static_cast<const uint8_t*>(data), bytes, m_channels);
    if (m_sink->Failed()) return false;
    if (!m_file.IsOpen()) {
      m_dataBytes += bytes;
      return true;
    }
  }
  // The RIFF sizes are 32-bit.
  if (m_dataBytes + bytes > 0xFFFFFFFFull - 36)
    return m_file.Fail("a WAV file holds at most 4 GiB of sound");
  if (!m_file.Write(data, bytes)) return false;
  m_dataBytes += bytes;
  // About once a second of sound, so a process killed mid-recording leaves a
  // header that covers all but the last second.
  // Standard output cannot seek: its header stays as Open wrote it.
  if (m_dataBytes - m_patchedBytes >= uint64_t{m_sampleRate} * m_blockAlign) PatchSizes();
  return !m_file.Failed();
}

// The RIFF size at 4 and the data size at 40 are both attempted even if the first fails;
// m_patchedBytes advances only when both succeed.
bool WavWriter::PatchSizes() {
  uint8_t size[4];
  PutLe(size, static_cast<uint32_t>(36 + m_dataBytes), 4);
  bool written = m_file.WriteAt(4, size, 4);
  PutLe(size, static_cast<uint32_t>(m_dataBytes), 4);
  written = m_file.WriteAt(40, size, 4) && written;
  if (written) m_patchedBytes = m_dataBytes;
  return written;
}

double WavWriter::Seconds() const {
  return m_sampleRate == 0 || m_blockAlign == 0
             ? 0
             : static_cast<double>(m_dataBytes / m_blockAlign) / m_sampleRate;
}

std::string WavWriter::Error() const {
  // Errors are reported in this order: a format refused at Open, then the sink's error, then the
  // file's.
  if (!m_error.empty()) return m_error;
  if (m_sink != nullptr && m_sink->Failed()) return m_sink->Error();
  return m_file.Error();
}

bool WavWriter::Close() {
  m_open = false;
  if (!m_file.IsOpen()) return !m_file.Failed();
  // PatchSizes' result is not checked here; a failed patch is recorded in m_file, so Close still
  // returns false.
  PatchSizes();
  return m_file.Close();
}

bool WriteI420Png(const std::string& path, int width, int height, const uint8_t* y, int strideY,
                  const uint8_t* u, int strideU, const uint8_t* v, int strideV, Place place,
                  std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "cannot write " + path + ": no picture";
    return false;
  }
  // 3 bytes per pixel with tight rows of width × 3.
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // libyuv's RAW is R, G, B in memory, what PNG wants.
  libyuv::I420ToRAW(y, strideY, u, strideU, v, strideV, rgb.data(), width * 3, width, height);
  // One filter for every row ("up", good on screens) and light deflate: a
  // third of the time of trying all five at level 8 for a 1080p screen, about
  // as small. stb keeps these as globals: one picture at a time.
  stbi_write_force_png_filter = 2;
  stbi_write_png_compression_level = 2;
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(rgb.data(), width * 3, width, height, 3, &length);
  if (png == nullptr) {
    error = "cannot write " + path + ": PNG encoding failed";
    return false;
  }
  // The bytes are copied out and the buffer freed with stb's own free macro, matching its
  // allocator.
  const std::vector<uint8_t> bytes(png, png + length);
  STBIW_FREE(png);
  return WriteBytes(path, bytes, place, error);
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  bytes.clear();
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Decoding stops at the first '='; anything after it is ignored.
    if (c == '=') break;
    const auto index = kAlphabet.find(c);
    if (index == std::string::npos) return false;
    // Each character adds 6 bits, and a byte goes out once 8 are pending. For "TWE=", T (19) and W
    // (22) give 0x4D, then E (4) completes 0x61, giving 2 bytes.
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Fewer than 8 leftover bits are dropped; empty text yields no bytes and true.
  return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, Place place,
                std::string& error) {
  namespace fs = std::filesystem;
  // Failures of remove and symlink_status are ignored through this code.
  std::error_code ignored;
#if defined(_WIN32)
  // Written in place as before: see CheckedFile::Open.
  place = Place::kCreate;
#endif
  if (place == Place::kCreate) {
    CheckedFile file;
    if (!file.Open(path)) {
      error = file.Error();
      return false;  // nothing of ours to remove: the name may be a link
    }
    // Close's result is part of success; the created file is removed when either step fails.
    if (file.Write(bytes.data(), bytes.size()) && file.Close()) return true;
    error = file.Error();
    // Closing again is harmless and releases the handle before the file is removed.
    file.Close();
    fs::remove(fs::u8path(path), ignored);
    return false;
  }
  // A fresh name beside the file, made with O_EXCL so nothing found there is
  // written through; the rename then replaces a link rather than following it.
  const fs::path target = fs::u8path(path);
  std::random_device random;
  CheckedFile file;
  std::string temporary;
  // Up to 16 random names below 10^9 are tried.
  for (int attempt = 0; attempt < 16 && !file.IsOpen(); ++attempt) {
    temporary = (target.parent_path() / ("." + target.filename().string() + "." +
                                         std::to_string(random() % 1000000000) + ".tmp"))
                    .string();
    // Only a name already taken is worth another try.
    if (!file.Open(temporary, Create::kNew) && !fs::exists(fs::symlink_status(temporary, ignored)))
      break;
  }
  if (!file.IsOpen()) {
    // The text up to the last ": " is dropped, leaving the reason, which is then reported under
    // the caller's path instead of the temporary name.
    error = "cannot write " + path + ": " + file.Error().substr(file.Error().rfind(": ") + 2);
    return false;
  }
  if (file.Write(bytes.data(), bytes.size()) && file.Close()) {
    std::error_code renamed;
    fs::rename(fs::u8path(temporary), target, renamed);
    if (!renamed) return true;
    error = "cannot write " + path + ": " + renamed.message();
  } else {
    error = "cannot write " + path + ": " + file.Error().substr(file.Error().rfind(": ") + 2);
    file.Close();
  }
  // The temporary file is removed on any failure after it was created.
  fs::remove(fs::u8path(temporary), ignored);
  return false;
}

uint64_t FrameTimesBefore(double clockSeconds, int fps) {
  if (!(clockSeconds > 0) || fps <= 0) return 0;
  // A clock reading on a frame time (1 / 15 s times 15) is not past it.
  return static_cast<uint64_t>(std::ceil(clockSeconds * fps - 1e-6));
}

void LiveFramePacer::CatchUp(double clockSeconds, Steps& steps) {
  const uint64_t before = FrameTimesBefore(clockSeconds, m_fps);
  // The held frame takes slot m_written once the clock passes slot m_written − 1. At 10 fps with 3
  // slots written, a tick at 0.25 s gives before = 3, so the held frame fills slot 3.
  if (m_holding && before >= m_written) {
    steps.writeHeld = true;
    m_holding = false;
    ++m_written;
  }
  // Repeats fill every slot before the clock, but only once a frame exists: with 4 written, 0.62 s
  // at 10 fps gives 3 repeats.
  if (m_written > 0 && before > m_written) {
    steps.repeats = before - m_written;
    m_written = before;
  }
}

LiveFramePacer::Steps LiveFramePacer::Arrive(double clockSeconds) {
  Steps steps;
  const uint64_t before = FrameTimesBefore(clockSeconds, m_fps);
  if (m_written == 0 && !m_holding) {
    // Example at 10 fps: a first frame at 0.35 s has before = 4, so it fills slots 0 to 4.
    steps.frameCopies = before + 1;  // the first frame also fills the time before it
    m_written = before + 1;
    return steps;
  }
  // Catching up first keeps the held frame and repeats ahead of the new frame, in Steps' order.
  CatchUp(clockSeconds, steps);
  // After CatchUp, m_written is at least before. Equal means the next slot is the first at or
  // after arrival; greater means the file is already ahead, so the frame is held and replaces any
  // held before.
  if (m_written == before) {
    steps.frameCopies = 1;
    ++m_written;
  } else {
    steps.holdFrame = true;
    m_holding = true;
  }
  return steps;
}

LiveFramePacer::Steps LiveFramePacer::Tick(double clockSeconds) {
  Steps steps;
  CatchUp(clockSeconds, steps);
  return steps;
}

LiveFramePacer::Steps LiveFramePacer::Finish(double clockSeconds) {
  Steps steps;
  // Example at 10 fps: a clock of 2.04 s gives end 20. With 18 written and a frame held, the held
  // frame fills slot 18 and 1 repeat fills slot 19.
  const uint64_t end = std::max<uint64_t>(1, FramesAtEnd(clockSeconds, m_fps));
  // A held frame goes out if the video has room for it before the clock's
  // end; else it stays out, so the video does not outrun its sound.
  if (m_holding && m_written < end) {
    steps.writeHeld = true;
    ++m_written;
  }
  // A held frame with no room is dropped here.
  m_holding = false;
  // With nothing ever written there is no frame to repeat, so the steps stay empty.
  if (m_written == 0) return steps;
  if (end > m_written) {
    steps.repeats = end - m_written;
    m_written = end;
  }
  return steps;
}

uint64_t FramesAtEnd(double clockSeconds, int fps) {
  if (!(clockSeconds > 0) || fps <= 0) return 0;
  // This rounds to the nearest frame, where FrameTimesBefore rounds up: 2.04 s at 10 fps gives 20
  // frames, and 2.06 s gives 21.
  return static_cast<uint64_t>(std::llround(clockSeconds * fps));
}

}  // namespace VANTRELL_HOST
