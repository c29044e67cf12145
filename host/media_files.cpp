#include "host/media_files.h"

#include <libyuv/convert_argb.h>

#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace VANTRELL_HOST {
namespace {

void PutLe(std::FILE* file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

}  // namespace

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(const std::string& path, int width, int height, int fps, std::string& error) {
  Close();
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  m_width = width;
  m_height = height;
  std::fprintf(m_file, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width, height, fps > 0 ? fps : 15);
  return true;
}

bool Y4mWriter::Write(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                      int strideU, const uint8_t* v, int strideV) {
  if (m_file == nullptr || width != m_width || height != m_height) return false;
  std::fputs("FRAME\n", m_file);
  for (int row = 0; row < height; ++row) std::fwrite(y + row * strideY, 1, static_cast<std::size_t>(width), m_file);
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  for (int row = 0; row < chromaHeight; ++row) std::fwrite(u + row * strideU, 1, static_cast<std::size_t>(chromaWidth), m_file);
  for (int row = 0; row < chromaHeight; ++row) std::fwrite(v + row * strideV, 1, static_cast<std::size_t>(chromaWidth), m_file);
  return true;
}

void Y4mWriter::Close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, int sampleRate, int channels, int bytesPerSample,
                     std::string& error) {
  Close();
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  m_dataBytes = 0;
  const auto rate = static_cast<uint32_t>(sampleRate);
  const auto blockAlign = static_cast<uint32_t>(channels * bytesPerSample);
  std::fputs("RIFF", m_file);
  PutLe(m_file, 0, 4);  // sized at Close
  std::fputs("WAVEfmt ", m_file);
  PutLe(m_file, 16, 4);
  PutLe(m_file, 1, 2);  // PCM
  PutLe(m_file, static_cast<uint32_t>(channels), 2);
  PutLe(m_file, rate, 4);
  PutLe(m_file, rate * blockAlign, 4);
  PutLe(m_file, blockAlign, 2);
  PutLe(m_file, static_cast<uint32_t>(bytesPerSample * 8), 2);
  std::fputs("data", m_file);
  PutLe(m_file, 0, 4);
  return true;
}

void WavWriter::Write(const void* data, std::size_t bytes) {
  if (m_file == nullptr || data == nullptr) return;
  m_dataBytes += std::fwrite(data, 1, bytes, m_file);
}

void WavWriter::Close() {
  if (m_file == nullptr) return;
  const auto dataBytes = static_cast<uint32_t>(m_dataBytes);
  std::fseek(m_file, 4, SEEK_SET);
  PutLe(m_file, 36 + dataBytes, 4);
  std::fseek(m_file, 40, SEEK_SET);
  PutLe(m_file, dataBytes, 4);
  std::fclose(m_file);
  m_file = nullptr;
}

bool WriteI420Png(const std::string& path, int width, int height, const uint8_t* y, int strideY,
                  const uint8_t* u, int strideU, const uint8_t* v, int strideV) {
  if (width <= 0 || height <= 0) return false;
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // libyuv's RAW is R, G, B in memory, what PNG wants.
  libyuv::I420ToRAW(y, strideY, u, strideU, v, strideV, rgb.data(), width * 3, width, height);
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  bytes.clear();
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto index = kAlphabet.find(c);
    if (index == std::string::npos) return false;
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace VANTRELL_HOST
