// What the reference host writes: Y4M video, WAV sound, PNG pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace VANTRELL_HOST {

// I420 frames of one size into a YUV4MPEG2 file. [one thread at a time]
class Y4mWriter {
 public:
  ~Y4mWriter();
  // False with a reason when the file cannot be created.
  bool Open(const std::string& path, int width, int height, int fps, std::string& error);
  bool IsOpen() const { return m_file != nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // False when the frame's size differs from the file's; nothing is written then.
  bool Write(int width, int height, const uint8_t* y, int strideY, const uint8_t* u, int strideU,
             const uint8_t* v, int strideV);
  void Close();

 private:
  std::FILE* m_file = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// Interleaved PCM into a RIFF WAVE file whose sizes are written at Close.
class WavWriter {
 public:
  ~WavWriter();
  bool Open(const std::string& path, int sampleRate, int channels, int bytesPerSample,
            std::string& error);
  bool IsOpen() const { return m_file != nullptr; }
  void Write(const void* data, std::size_t bytes);
  uint64_t DataBytes() const { return m_dataBytes; }
  void Close();

 private:
  std::FILE* m_file = nullptr;
  uint64_t m_dataBytes = 0;
};

// One I420 picture as an RGB PNG file.
bool WriteI420Png(const std::string& path, int width, int height, const uint8_t* y, int strideY,
                  const uint8_t* u, int strideU, const uint8_t* v, int strideV);
// Decodes standard base64 ('=' padded); false on a character outside the alphabet.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace VANTRELL_HOST
