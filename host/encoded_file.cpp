#include "host/encoded_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace VANTRELL_HOST {
namespace {

// Frames waiting for the encoder; a new one past these is dropped. A few, so
// a burst passes while a lasting backlog costs little memory.
constexpr std::size_t kQueuedFrames = 6;
constexpr int kSoundRate = 48000;
// A tightly packed I420 picture; shared between the writers and the encoder's thread.
using Pixels = std::vector<uint8_t>;
// Spare pictures kept for reuse: enough for a busy screen's steady flow.
constexpr std::size_t kSparePictures = 4;
// How long the last packet waits in an open Matroska cluster, none after it.
constexpr auto kSettleAfter = std::chrono::milliseconds(500);
// Queued sound that wakes the encoder: 60 ms of 16-bit stereo.
constexpr std::size_t kSoundWakeBytes = kSoundRate * 2 * 2 * 60 / 1000;
std::atomic<int> g_delayMilliseconds{0};

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Where the muxer's bytes go: a file the host created, or standard output,
// which cannot seek. [encoder thread, after Open on the main thread]
class Output {
 public:
  ~Output() { Close(); }
  bool Open(const std::string& path, std::string& error) {
    m_path = path;
    m_stream = path == "-";
    if (m_stream) {
      m_fd = STDOUT_FILENO;
      return true;
    }
    // The folder was cleared of an old recording: a file here now, or a link,
    // was put there by someone else.
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  bool Seekable() const { return !m_stream; }
  uint64_t Size() const { return m_size.load(); }
  const std::string& Error() const { return m_error; }

  int Write(const uint8_t* data, int size) {
    if (!m_error.empty()) return AVERROR(EIO);
    const uint64_t limit = FileByteLimit();
    if (limit != 0 && m_position + size > limit) return Fail(ENOSPC);
    for (int done = 0; done < size;) {
      const ssize_t written = m_stream
                                  ? write(m_fd, data + done, static_cast<std::size_t>(size - done))
                                  : pwrite(m_fd, data + done, static_cast<std::size_t>(size - done),
                                           static_cast<off_t>(m_position + done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail(written < 0 ? errno : EIO);
      done += static_cast<int>(written);
    }
    m_position += static_cast<uint64_t>(size);
    if (m_position > m_size.load()) m_size = m_position;
    return size;
  }

  int64_t Seek(int64_t offset, int whence) {
    if (m_stream) return AVERROR(ESPIPE);
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m_size.load());
    whence &= ~AVSEEK_FORCE;
    const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(m_position)
                         : whence == SEEK_END ? static_cast<int64_t>(m_size.load())
                                              : 0;
    if (base + offset < 0) return AVERROR(EINVAL);
    m_position = static_cast<uint64_t>(base + offset);
    return static_cast<int64_t>(m_position);
  }

  bool Close() {
    if (m_fd < 0) return m_error.empty();
    if (!m_stream && close(m_fd) != 0 && m_error.empty()) Fail(errno);
    m_fd = -1;
    return m_error.empty();
  }

 private:
  int Fail(int error) {
    if (m_error.empty())
      m_error = "cannot write " + (m_stream ? std::string("standard output") : m_path) + ": " +
                std::strerror(error);
    return AVERROR(error);
  }

  int m_fd = -1;
  bool m_stream = false;
  std::string m_path;
  std::string m_error;
  uint64_t m_position = 0;
  std::atomic<uint64_t> m_size{0};  // also read by the progress line
};

int WriteOutput(void* opaque, uint8_t* data, int size) {
  return static_cast<Output*>(opaque)->Write(data, size);
}
int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
  return static_cast<Output*>(opaque)->Seek(offset, whence);
}

// Picture buffers that go back for reuse once nobody holds them. A 1080p
// picture is 3 MB, which the C library maps fresh and the kernel zeroes on
// every allocation: a busy screen's 15 a second cost more than copying them.
// [writers take; whichever thread drops a picture's last reference gives back]
class PicturePool : public std::enable_shared_from_this<PicturePool> {
 public:
  // A picture holding size bytes of i420.
  std::shared_ptr<const Pixels> Copy(const uint8_t* i420, std::size_t size) {
    std::unique_ptr<Pixels> pixels;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_spare.empty()) {
        pixels = std::move(m_spare.back());
        m_spare.pop_back();
      }
    }
    if (pixels == nullptr || pixels->size() != size) {
      pixels = std::make_unique<Pixels>(i420, i420 + size);
    } else {
      std::memcpy(pixels->data(), i420, size);
    }
    std::weak_ptr<PicturePool> pool = weak_from_this();
    return std::shared_ptr<Pixels>(pixels.release(), [pool](Pixels* done) {
      std::unique_ptr<Pixels> owned(done);
      if (const std::shared_ptr<PicturePool> alive = pool.lock()) alive->GiveBack(std::move(owned));
    });
  }

 private:
  void GiveBack(std::unique_ptr<Pixels> pixels) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a change of size the old ones are of no more use.
    if (!m_spare.empty() && m_spare.front()->size() != pixels->size()) m_spare.clear();
    if (m_spare.size() < kSparePictures) m_spare.push_back(std::move(pixels));
  }

  std::mutex m_mutex;
  std::vector<std::unique_ptr<Pixels>> m_spare;
};

const char* EncoderName(const std::string& codec) {
  return codec == "h264" ? "libx264" : codec == "vp9" ? "libvpx-vp9" : "libvpx";
}

// The encoders and the muxer. Pictures get time stamps in frame times, so a
// still spell costs one picture every key frame interval; the sound's stamps
// count samples. [encoder thread only]
class Encoder {
 public:
  Encoder(const EncodedSettings& settings, Output& output)
      : m_settings(settings), m_output(output), m_keyInterval(2 * settings.fps) {}
  ~Encoder() {
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_sound);
    av_frame_free(&m_picture);
    av_frame_free(&m_samples);
    av_packet_free(&m_packet);
    av_audio_fifo_free(m_fifo);
    swr_free(&m_resampler);
    if (m_muxer != nullptr) {
      if (m_muxer->pb != nullptr) av_freep(&m_muxer->pb->buffer);
      avio_context_free(&m_muxer->pb);
      avformat_free_context(m_muxer);
    }
  }
  const std::string& Error() const { return m_error; }
  bool Started() const { return m_started; }

  // Opens the encoders for this size and writes the file's header.
  bool Start(int width, int height) {
    m_width = width;
    m_height = height;
    const char* format = m_settings.container == "mkv" ? "matroska" : m_settings.container.c_str();
    int result = avformat_alloc_output_context2(&m_muxer, nullptr, format, nullptr);
    if (result < 0) return Fail("no " + m_settings.container + " muxer", result);
    auto* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
    m_muxer->pb = avio_alloc_context(buffer, 1 << 16, 1, &m_output, nullptr, WriteOutput,
                                     m_output.Seekable() ? SeekOutput : nullptr);
    if (m_muxer->pb == nullptr) {
      av_free(buffer);
      return Fail("no memory for the output", AVERROR(ENOMEM));
    }
    m_muxer->pb->seekable = m_output.Seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    m_muxer->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
    m_muxer->flush_packets = 1;  // what a packet wrote reaches the file at once
    m_packet = av_packet_alloc();
    if (!OpenVideo() || (m_settings.sound && !OpenSound())) return false;

    AVDictionary* options = nullptr;
    if (m_settings.container == "mp4") {
      // Fragments: a recorder killed mid-way leaves a file that plays.
      av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    } else {
      // A cluster a second, so a killed recorder loses about that much.
      av_dict_set(&options, "cluster_time_limit", "1000", 0);
      m_clusters = true;
    }
    result = avformat_write_header(m_muxer, &options);
    av_dict_free(&options);
    if (result < 0) return Fail("cannot start the " + m_settings.container + " file", result);
    m_started = true;
    return true;
  }

  // The picture (tightly packed I420) from frame time at on.
  bool Picture(std::shared_ptr<const Pixels> i420, int64_t at) {
    if (!CatchUp(at)) return false;
    m_last = std::move(i420);
    return Encode(at);
  }

  // The last picture is shown up to frame time end: again once a key frame
  // interval passed without one, so players can start there.
  bool CatchUp(int64_t end) {
    while (m_lastAt >= 0 && m_lastAt + m_keyInterval < end) {
      if (!Encode(m_lastAt + m_keyInterval)) return false;
    }
    return true;
  }

  // Matroska and WebM keep a cluster open for a second of packets; a still
  // screen without sound writes a picture each 2 s, so its last one would
  // wait in the open cluster, lost with a killed recorder. Once half a second
  // passed without a packet, the cluster goes to the file.
  bool Settle() {
    if (!m_unsettled || !m_clusters ||
        std::chrono::steady_clock::now() - m_lastWrite < kSettleAfter)
      return true;
    m_unsettled = false;
    const int result = av_write_frame(m_muxer, nullptr);
    if (result < 0) return Fail("cannot write the " + m_settings.container + " file", result);
    avio_flush(m_muxer->pb);
    return m_output.Error().empty() || Fail("", AVERROR(EIO));
  }

  bool Sound(const uint8_t* data, std::size_t bytes, int channels) {
    if (m_sound == nullptr || channels <= 0) return true;
    if (m_resampler == nullptr || channels != m_inChannels) {
      swr_free(&m_resampler);
      AVChannelLayout in{};
      av_channel_layout_default(&in, channels);
      const int result =
          swr_alloc_set_opts2(&m_resampler, &m_sound->ch_layout, m_sound->sample_fmt, kSoundRate,
                              &in, AV_SAMPLE_FMT_S16, kSoundRate, 0, nullptr);
      if (result < 0 || (swr_init(m_resampler)) < 0)
        return Fail("cannot convert the sound", result < 0 ? result : AVERROR(EINVAL));
      m_inChannels = channels;
    }
    const int samples = static_cast<int>(bytes / (2 * static_cast<std::size_t>(channels)));
    if (samples <= 0) return true;
    uint8_t** converted = nullptr;
    int result = av_samples_alloc_array_and_samples(
        &converted, nullptr, m_sound->ch_layout.nb_channels, samples, m_sound->sample_fmt, 0);
    if (result < 0) return Fail("no memory for the sound", result);
    const uint8_t* in[] = {data};
    result = swr_convert(m_resampler, converted, samples, in, samples);
    if (result > 0) av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(converted), result);
    av_freep(&converted[0]);
    av_freep(&converted);
    if (result < 0) return Fail("cannot convert the sound", result);
    while (av_audio_fifo_size(m_fifo) >= m_sound->frame_size) {
      if (!EncodeSamples(m_sound->frame_size)) return false;
    }
    return true;
  }

  // The last picture lasts up to frame time end; then every encoder is
  // drained and the file's index written.
  bool Finish(int64_t end) {
    if (!CatchUp(end)) return false;
    // The last picture again at the video's last frame time, so the video
    // lasts as long as the recording.
    if (m_lastAt >= 0 && m_lastAt < end - 1 && !Encode(end - 1)) return false;
    if (!Drain(m_video, m_videoStream, nullptr)) return false;
    if (m_sound != nullptr) {
      const int left = av_audio_fifo_size(m_fifo);
      if (left > 0) {
        const bool small = (m_sound->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        if (!EncodeSamples(small ? left : m_sound->frame_size, left)) return false;
      }
      if (!Drain(m_sound, m_soundStream, nullptr)) return false;
    }
    const int result = av_write_trailer(m_muxer);
    if (result < 0) return Fail("cannot finish the file", result);
    avio_flush(m_muxer->pb);
    return m_output.Error().empty() || Fail("", AVERROR(EIO));
  }

 private:
  bool Fail(const std::string& what, int code) {
    if (!m_error.empty()) return false;
    // A failed write says what the system said about the file.
    if (!m_output.Error().empty()) {
      m_error = m_output.Error();
    } else {
      m_error = code == 0 ? what : what + ": " + AvText(code);
    }
    return false;
  }

  bool OpenVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(m_settings.codec));
    if (codec == nullptr) return Fail(std::string("no ") + EncoderName(m_settings.codec), 0);
    m_video = avcodec_alloc_context3(codec);
    m_video->width = m_width;
    m_video->height = m_height;
    m_video->pix_fmt = AV_PIX_FMT_YUV420P;
    m_video->time_base = AVRational{1, m_settings.fps};
    m_video->framerate = AVRational{m_settings.fps, 1};
    m_video->gop_size = m_keyInterval;
    const std::string crf = std::to_string(m_settings.crf);
    if (m_settings.codec == "h264") {
      av_opt_set(m_video->priv_data, "preset", "veryfast", 0);
      // A picture leaves the encoder as it goes in: no look-ahead and slices
      // in place of frame threads. A still screen sends a picture a second,
      // so a dozen held in the encoder would be a dozen seconds missing
      // from a killed recorder's file and from a live stream, and each held
      // picture is one more buffer of the encoder's to fill.
      av_opt_set(m_video->priv_data, "tune", "zerolatency", 0);
      // No B-frames: a frame leaves the encoder without waiting for later
      // ones, and the video's stamps start at 0 beside the sound's.
      m_video->max_b_frames = 0;
      av_opt_set(m_video->priv_data, "crf", crf.c_str(), 0);
    } else {
      // Real time: the encoder must keep up with a live share.
      m_video->bit_rate = 0;
      // The whole quantizer range, so every --crf from 0 to 63 is within it.
      m_video->qmin = 0;
      m_video->qmax = 63;
      av_opt_set(m_video->priv_data, "crf", crf.c_str(), 0);
      av_opt_set(m_video->priv_data, "deadline", "realtime", 0);
      av_opt_set(m_video->priv_data, "cpu-used", "8", 0);
      if (m_settings.codec == "vp9") av_opt_set(m_video->priv_data, "row-mt", "1", 0);
      // As with H.264: no pictures held back for alternate references.
      av_opt_set(m_video->priv_data, "lag-in-frames", "0", 0);
    }
    if ((m_muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0)
      m_video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(m_video, codec, nullptr);
    if (result < 0) return Fail(std::string("cannot open ") + codec->name, result);
    m_videoStream = avformat_new_stream(m_muxer, nullptr);
    if (m_videoStream == nullptr) return Fail("no memory for the video", AVERROR(ENOMEM));
    result = avcodec_parameters_from_context(m_videoStream->codecpar, m_video);
    if (result < 0) return Fail("cannot describe the video", result);
    m_videoStream->time_base = m_video->time_base;
    m_picture = av_frame_alloc();
    m_picture->format = AV_PIX_FMT_YUV420P;
    m_picture->width = m_width;
    m_picture->height = m_height;
    result = av_frame_get_buffer(m_picture, 0);
    if (result < 0) return Fail("no memory for a picture", result);
    return true;
  }

  bool OpenSound() {
    const bool aac = m_settings.container == "mp4";
    const AVCodec* codec =
        aac ? avcodec_find_encoder(AV_CODEC_ID_AAC) : avcodec_find_encoder_by_name("libopus");
    if (codec == nullptr) return Fail(aac ? "no aac encoder" : "no libopus encoder", 0);
    m_sound = avcodec_alloc_context3(codec);
    m_sound->sample_rate = kSoundRate;
    av_channel_layout_default(&m_sound->ch_layout, 2);
    m_sound->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    m_sound->bit_rate = aac ? 160000 : 128000;
    m_sound->time_base = AVRational{1, kSoundRate};
    if ((m_muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0)
      m_sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(m_sound, codec, nullptr);
    if (result < 0) return Fail(std::string("cannot open ") + codec->name, result);
    m_soundStream = avformat_new_stream(m_muxer, nullptr);
    if (m_soundStream == nullptr) return Fail("no memory for the sound", AVERROR(ENOMEM));
    result = avcodec_parameters_from_context(m_soundStream->codecpar, m_sound);
    if (result < 0) return Fail("cannot describe the sound", result);
    m_soundStream->time_base = m_sound->time_base;
    m_fifo = av_audio_fifo_alloc(m_sound->sample_fmt, 2, m_sound->frame_size * 4);
    m_samples = av_frame_alloc();
    if (m_fifo == nullptr || m_samples == nullptr)
      return Fail("no memory for the sound", AVERROR(ENOMEM));
    return true;
  }

  // The last picture, shown from frame time at.
  bool Encode(int64_t at) {
    int result = av_frame_make_writable(m_picture);
    if (result < 0) return Fail("no memory for a picture", result);
    const uint8_t* from = m_last->data();
    const int chromaWidth = (m_width + 1) / 2, chromaHeight = (m_height + 1) / 2;
    const int widths[] = {m_width, chromaWidth, chromaWidth};
    const int heights[] = {m_height, chromaHeight, chromaHeight};
    for (int plane = 0; plane < 3; ++plane) {
      for (int row = 0; row < heights[plane]; ++row, from += widths[plane]) {
        std::memcpy(
            m_picture->data[plane] + static_cast<std::ptrdiff_t>(row) * m_picture->linesize[plane],
            from, static_cast<std::size_t>(widths[plane]));
      }
    }
    m_picture->pts = at;
    // A key frame every interval of time, however few pictures it held.
    const bool key = m_lastKey < 0 || at - m_lastKey >= m_keyInterval;
    m_picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key) m_lastKey = at;
    m_lastAt = at;
    return Drain(m_video, m_videoStream, m_picture);
  }

  // samples from the queue, padded with silence up to frame samples.
  bool EncodeSamples(int frame, int samples = -1) {
    if (samples < 0) samples = frame;
    av_frame_unref(m_samples);
    m_samples->nb_samples = frame;
    m_samples->format = m_sound->sample_fmt;
    m_samples->sample_rate = kSoundRate;
    int result = av_channel_layout_copy(&m_samples->ch_layout, &m_sound->ch_layout);
    if (result >= 0) result = av_frame_get_buffer(m_samples, 0);
    if (result < 0) return Fail("no memory for the sound", result);
    av_samples_set_silence(m_samples->data, 0, frame, m_sound->ch_layout.nb_channels,
                           m_sound->sample_fmt);
    av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_samples->data), samples);
    m_samples->pts = m_soundAt;
    m_soundAt += frame;
    return Drain(m_sound, m_soundStream, m_samples);
  }

  // Sends frame (nullptr: the end) and writes every packet that comes out.
  bool Drain(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    int result = avcodec_send_frame(codec, frame);
    if (result < 0) return Fail(std::string("cannot encode with ") + codec->codec->name, result);
    for (;;) {
      result = avcodec_receive_packet(codec, m_packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return Fail(std::string("cannot encode with ") + codec->codec->name, result);
      if (codec == m_video && m_packet->duration <= 0) m_packet->duration = 1;
      av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
      m_packet->stream_index = stream->index;
      result = av_interleaved_write_frame(m_muxer, m_packet);
      if (result < 0) return Fail("cannot write the " + m_settings.container + " file", result);
      m_unsettled = true;
      m_lastWrite = std::chrono::steady_clock::now();
    }
  }

  EncodedSettings m_settings;
  Output& m_output;
  int64_t m_keyInterval;
  std::string m_error;
  bool m_started = false;
  int m_width = 0, m_height = 0;
  AVFormatContext* m_muxer = nullptr;
  AVCodecContext* m_video = nullptr;
  AVCodecContext* m_sound = nullptr;
  AVStream* m_videoStream = nullptr;
  AVStream* m_soundStream = nullptr;
  AVFrame* m_picture = nullptr;
  AVFrame* m_samples = nullptr;
  AVPacket* m_packet = nullptr;
  AVAudioFifo* m_fifo = nullptr;
  SwrContext* m_resampler = nullptr;
  int m_inChannels = 0;
  std::shared_ptr<const Pixels> m_last;  // the last picture, shared with the writers' side
  int64_t m_lastAt = -1;                 // its frame time
  int64_t m_lastKey = -1;
  bool m_clusters = false;   // Matroska or WebM: packets wait in an open cluster
  bool m_unsettled = false;  // a packet went to the muxer since the last Settle
  std::chrono::steady_clock::time_point m_lastWrite;
  int64_t m_soundAt = 0;  // samples encoded
};

// The sink the recording's writers feed; everything it is given goes through
// a queue to the encoder's thread.
class EncodedFile final : public MediaSink {
 public:
  EncodedFile(const EncodedSettings& settings) : m_settings(settings) {}
  ~EncodedFile() override { Close(); }

  bool Open(const std::string& path, std::string& error) {
    if (!m_output.Open(path, error)) return false;
    m_thread = std::thread([this] { Run(); });
    return true;
  }

  // [the recording's writers, one call at a time]
  void Frame(const uint8_t* i420, int width, int height, uint64_t frameTimes) override {
    const std::size_t size = static_cast<std::size_t>(width) * height +
                             2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
    if (frameTimes == 0) {
      // Shown only once time passes: kept here until then.
      m_pending = m_pool->Copy(i420, size);
      m_pendingWidth = width;
      m_pendingHeight = height;
      return;
    }
    m_pending.reset();
    // A still screen's share sends its unchanged picture now and then: the
    // one the encoder has just stays longer, as a frame time would make it.
    if (!Same(i420, size, width, height)) Give(m_pool->Copy(i420, size), width, height);
    MoreTime(frameTimes);
  }

  void MoreTime(uint64_t frameTimes) override {
    if (frameTimes == 0) return;
    if (m_pending != nullptr) {
      Give(std::move(m_pending), m_pendingWidth, m_pendingHeight);
      m_pending.reset();
    }
    m_at += static_cast<int64_t>(frameTimes);
    Push(Item{Item::kTime, {}, nullptr, m_at, 0, 0});
  }

  void Sound(const uint8_t* data, std::size_t bytes, int channels) override {
    if (bytes == 0) return;
    Push(Item{Item::kSound, std::vector<uint8_t>(data, data + bytes), nullptr, 0, channels, 0});
  }

  bool Failed() const override { return m_failed.load(); }
  std::string Error() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
  }
  uint64_t Bytes() const override { return m_output.Size(); }
  uint64_t Dropped() const override { return m_dropped.load(); }

  // Waits for the encoder to write what is queued and finish the file. [main thread]
  bool Close() override {
    if (!m_thread.joinable()) return !Failed();
    Push(Item{Item::kEnd, {}, nullptr, m_at, 0, 0});
    m_thread.join();
    if (!m_output.Close()) SetError(m_output.Error());
    return !Failed();
  }

 private:
  struct Item {
    enum Kind { kPicture, kTime, kSound, kEnd } kind;
    std::vector<uint8_t> data;              // the sound
    std::shared_ptr<const Pixels> picture;  // the picture
    int64_t at;         // frame time: where a picture starts, where the time reached
    int first, second;  // a picture's width and height; the sound's channels
  };

  // Whether i420 is the picture the encoder was last given. [writers]
  bool Same(const uint8_t* i420, std::size_t size, int width, int height) const {
    return m_given != nullptr && width == m_givenWidth && height == m_givenHeight &&
           m_given->size() == size && std::memcmp(m_given->data(), i420, size) == 0;
  }

  // Queues picture from the current frame time on. [writers]
  void Give(std::shared_ptr<const Pixels> picture, int width, int height) {
    const std::shared_ptr<const Pixels> kept = picture;
    if (!Push(Item{Item::kPicture, {}, std::move(picture), m_at, width, height})) return;
    m_given = kept;
    m_givenWidth = width;
    m_givenHeight = height;
  }

  // False when a picture was dropped.
  bool Push(Item&& item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (item.kind == Item::kPicture) {
      // The one place a frame is lost: the one before it stays on screen.
      if (m_failed) return false;
      if (m_queuedPictures >= kQueuedFrames) {
        ++m_dropped;
        return false;
      }
      ++m_queuedPictures;
    }
    // Sound comes a buffer each 10 ms or so: the encoder wakes for it only
    // once some 60 ms gathered, or with the next picture or frame time.
    if (item.kind == Item::kSound) {
      m_soundUnwoken += item.data.size();
      m_queue.push_back(std::move(item));
      if (m_soundUnwoken < kSoundWakeBytes) return true;
    } else {
      m_queue.push_back(std::move(item));
    }
    m_soundUnwoken = 0;
    m_wake.notify_one();
    return true;
  }

  void SetError(const std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_error.empty()) m_error = error.empty() ? "cannot write the recording" : error;
    m_failed = true;
  }

  // [encoder thread]
  void Run() {
    Encoder encoder(m_settings, m_output);
    std::vector<Item> early;  // sound before the first picture opened the file
    bool ok = true;
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_queue.empty(); });
        item = std::move(m_queue.front());
        m_queue.pop_front();
        if (item.kind == Item::kPicture) --m_queuedPictures;
      }
      if (!ok && item.kind != Item::kEnd) continue;
      switch (item.kind) {
        case Item::kPicture:
          if (const int delay = g_delayMilliseconds.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          if (!encoder.Started()) {
            ok = encoder.Start(item.first, item.second);
            for (Item& sound : early) {
              if (ok) ok = encoder.Sound(sound.data.data(), sound.data.size(), sound.first);
            }
            early.clear();
          }
          ok = ok && encoder.Picture(std::move(item.picture), item.at);
          break;
        case Item::kTime:
          if (encoder.Started()) ok = encoder.CatchUp(item.at) && encoder.Settle();
          break;
        case Item::kSound:
          if (encoder.Started()) {
            ok = encoder.Sound(item.data.data(), item.data.size(), item.first);
          } else {
            early.push_back(std::move(item));
          }
          break;
        case Item::kEnd:
          if (ok && encoder.Started()) ok = encoder.Finish(item.at);
          if (!ok) SetError(encoder.Error());
          return;
      }
      if (!ok) SetError(encoder.Error());
    }
  }

  EncodedSettings m_settings;
  Output m_output;
  std::thread m_thread;
  const std::shared_ptr<PicturePool> m_pool = std::make_shared<PicturePool>();
  // The writers' side.
  std::shared_ptr<const Pixels> m_pending;  // a frame that has no time yet
  int m_pendingWidth = 0, m_pendingHeight = 0;
  std::shared_ptr<const Pixels> m_given;  // the last picture queued for the encoder
  int m_givenWidth = 0, m_givenHeight = 0;
  int64_t m_at = 0;  // frame times given so far
  // Shared with the encoder's thread; guarded by m_mutex.
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Item> m_queue;
  std::size_t m_queuedPictures = 0;
  std::size_t m_soundUnwoken = 0;  // sound bytes queued since the last wake
  std::string m_error;
  std::atomic<bool> m_failed{false};
  std::atomic<uint64_t> m_dropped{0};
};

}  // namespace

void SetEncoderDelay(int milliseconds) { g_delayMilliseconds = milliseconds; }

std::unique_ptr<MediaSink> OpenEncodedFile(const std::string& path, const EncodedSettings& settings,
                                           std::string& error) {
  // The encoders' notes stay quiet; their errors reach the user as the
  // recording's failure.
  av_log_set_level(AV_LOG_ERROR);
  const std::string where = path == "-" ? "standard output" : path;
  // Missing encoders are found now, before the share starts.
  const char* video = EncoderName(settings.codec);
  const char* sound = settings.container == "mp4" ? "aac" : "libopus";
  for (const char* name : {video, sound}) {
    if (name == sound && !settings.sound) continue;
    if (avcodec_find_encoder_by_name(name) == nullptr) {
      error = "cannot write " + where + ": this FFmpeg has no " + name + " encoder";
      return nullptr;
    }
  }
  auto file = std::make_unique<EncodedFile>(settings);
  if (!file->Open(path, error)) return nullptr;
  return file;
}

}  // namespace VANTRELL_HOST
