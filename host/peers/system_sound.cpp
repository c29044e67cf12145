#include "host/peers/system_sound.h"

#include <algorithm>
#include <cstring>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <condition_variable>
#endif

namespace VANTRELL_HOST {

SoundQueue::SoundQueue(int channels, std::size_t cushionFrames, std::size_t slackFrames)
    : m_channels(channels),
      m_cushion(cushionFrames),
      m_slack(slackFrames),
      // Below the limit plus one push smaller than the limit always fits.
      m_samples(2 * (cushionFrames + slackFrames + 1) * static_cast<std::size_t>(channels)) {}

void SoundQueue::Push(const int16_t* data, std::size_t frames) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::size_t capacity = m_samples.size() / m_channels;
  const std::size_t limit = m_cushion + m_slack;
  if (frames > limit) {
    // Only the newest cushion's worth of a flood is kept.
    if (data != nullptr) data += (frames - m_cushion) * m_channels;
    frames = m_cushion;
    m_head = m_frames = 0;
  }
  for (std::size_t done = 0; done < frames;) {
    const std::size_t tail = (m_head + m_frames) % capacity;
    const std::size_t run = std::min(frames - done, capacity - tail);
    int16_t* to = m_samples.data() + tail * m_channels;
    if (data != nullptr) {
      std::memcpy(to, data + done * m_channels, run * m_channels * sizeof(int16_t));
    } else {
      std::fill(to, to + run * m_channels, int16_t{0});
    }
    m_frames += run;
    done += run;
  }
  if (m_frames > limit) {
    m_head = (m_head + m_frames - m_cushion) % capacity;
    m_frames = m_cushion;
  }
}

std::size_t SoundQueue::Take(int16_t* out, std::size_t frames) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::size_t capacity = m_samples.size() / m_channels;
  // The first sound needs no cushion, only a whole take: it starts the
  // recording at once instead of behind silence of the queue's own.
  if (!m_flowing && m_frames > 0 && (m_frames >= m_cushion || (!m_started && m_frames >= frames)))
    m_flowing = m_started = true;
  const std::size_t sound = m_flowing ? std::min(frames, m_frames) : 0;
  for (std::size_t done = 0; done < sound;) {
    const std::size_t run = std::min(sound - done, capacity - m_head);
    std::memcpy(out + done * m_channels, m_samples.data() + m_head * m_channels,
                run * m_channels * sizeof(int16_t));
    m_head = (m_head + run) % capacity;
    m_frames -= run;
    done += run;
  }
  std::fill(out + sound * m_channels, out + frames * m_channels, int16_t{0});
  if (sound < frames) m_flowing = false;
  return sound;
}

std::size_t SoundQueue::QueuedFrames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

#if defined(_WIN32)

std::unique_ptr<SystemSound> SystemSound::Open(std::chrono::milliseconds, std::string& why) {
  why = "the Windows build records no system sound";
  return nullptr;
}

#else

namespace {

// The client library's entry points, resolved once; its headers give the types.
struct PulseLibrary {
#define VANTRELL_PULSE_FUNCTIONS(X) \
  X(pa_threaded_mainloop_new)       \
  X(pa_threaded_mainloop_free)      \
  X(pa_threaded_mainloop_start)     \
  X(pa_threaded_mainloop_stop)      \
  X(pa_threaded_mainloop_lock)      \
  X(pa_threaded_mainloop_unlock)    \
  X(pa_threaded_mainloop_get_api)   \
  X(pa_context_new)                 \
  X(pa_context_set_state_callback)  \
  X(pa_context_connect)             \
  X(pa_context_disconnect)          \
  X(pa_context_unref)               \
  X(pa_context_get_state)           \
  X(pa_context_errno)               \
  X(pa_context_get_server)          \
  X(pa_stream_new)                  \
  X(pa_stream_set_state_callback)   \
  X(pa_stream_set_read_callback)    \
  X(pa_stream_connect_record)       \
  X(pa_stream_disconnect)           \
  X(pa_stream_unref)                \
  X(pa_stream_get_state)            \
  X(pa_stream_get_device_name)      \
  X(pa_stream_peek)                 \
  X(pa_stream_drop)                 \
  X(pa_strerror)
#define VANTRELL_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  VANTRELL_PULSE_FUNCTIONS(VANTRELL_PULSE_MEMBER)
#undef VANTRELL_PULSE_MEMBER
  std::string error;  // empty when every function resolved
};

// Loaded on first use and kept for the life of the process: the library
// keeps thread-local state that unloading would leave dangling.
const PulseLibrary& Pulse() {
  static const PulseLibrary library = [] {
    PulseLibrary loaded;
    void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      loaded.error = std::string("no sound server client library: ") + (error ? error : "");
      return loaded;
    }
#define VANTRELL_PULSE_RESOLVE(name)                                              \
  loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));        \
  if (loaded.name == nullptr && loaded.error.empty()) {                           \
    loaded.error = "the sound server client library lacks " + std::string(#name); \
  }
    VANTRELL_PULSE_FUNCTIONS(VANTRELL_PULSE_RESOLVE)
#undef VANTRELL_PULSE_RESOLVE
    return loaded;
  }();
  return library;
}

// 30 ms of cushion rides out a late delivery or a late tick; more than a
// quarter second queued means the server's clock ran ahead of ours.
constexpr std::size_t kCushionFrames = SystemSound::kSampleRate * 30 / 1000;
constexpr std::size_t kSlackFrames = SystemSound::kSampleRate / 4;
constexpr std::size_t kFrameBytes = SystemSound::kChannels * sizeof(int16_t);
// How long Open waits for the socket: a refusal comes at once, a server that
// does not answer is left to Poll's deadline.
constexpr std::chrono::milliseconds kSocketWait{250};

using Clock = std::chrono::steady_clock;

class PulseSound final : public SystemSound {
 public:
  explicit PulseSound(const PulseLibrary& pa)
      : m_pa(pa), m_queue(kChannels, kCushionFrames, kSlackFrames) {}

  ~PulseSound() override {
    if (m_loop == nullptr) return;
    // Closing a socket does not wait on the server, frozen or not.
    m_pa.pa_threaded_mainloop_lock(m_loop);
    m_closing = true;
    if (m_stream != nullptr) {
      m_pa.pa_stream_disconnect(m_stream);
      m_pa.pa_stream_unref(m_stream);
    }
    if (m_context != nullptr) {
      m_pa.pa_context_disconnect(m_context);
      m_pa.pa_context_unref(m_context);
    }
    m_pa.pa_threaded_mainloop_unlock(m_loop);
    m_pa.pa_threaded_mainloop_stop(m_loop);
    m_pa.pa_threaded_mainloop_free(m_loop);
  }

  bool Start(std::chrono::milliseconds deadline, std::string& why) {
    m_opened = Clock::now();
    m_until = m_opened + deadline;
    m_loop = m_pa.pa_threaded_mainloop_new();
    if (m_loop == nullptr) return Fail("cannot make the sound server's client thread", why);
    m_context = m_pa.pa_context_new(m_pa.pa_threaded_mainloop_get_api(m_loop),
                                    "vantrell stand-in audio capturer");
    if (m_context == nullptr) return Fail("cannot make a sound server connection", why);
    m_pa.pa_context_set_state_callback(m_context, &PulseSound::OnContextState, this);
    // The server the environment names; a stand-in peer never starts one.
    if (m_pa.pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return Fail(ServerError("no sound server answers"), why);
    }
    if (m_pa.pa_threaded_mainloop_start(m_loop) < 0)
      return Fail("cannot start the sound server's client thread", why);
    // Nothing listening is known at once; the server's own answer is not
    // waited for here.
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_changed.wait_until(lock, std::min(m_until, Clock::now() + kSocketWait),
                         [this] { return m_connected || m_lost; });
    if (m_lost && !m_contextReady) return Fail("no sound server answers: " + m_lostError, why);
    return true;
  }

  Stage Poll(std::size_t frames, std::string& why) override {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_failWhy.empty()) {
      if (m_lost) {
        m_failWhy = m_contextReady ? m_lostWhy : "no sound server answers: " + m_lostError;
      } else if (!m_streamReady && Clock::now() >= m_until) {
        m_failWhy = m_contextReady
                        ? "the sound server did not start the recording: not within the deadline"
                        : "no sound server answers: no answer within the deadline";
      }
    }
    // A recording that sounded and was lost is Lost's to tell, not a failed start.
    if (!m_failWhy.empty() && !m_sounding) {
      why = m_failWhy;
      return Stage::kFailed;
    }
    if (!m_sounding && m_streamReady && m_queue.QueuedFrames() >= frames) m_sounding = true;
    return m_sounding ? Stage::kSounding : Stage::kWaiting;
  }

  double AnsweredAfter() const override {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_answeredAfter;
  }

  Clock::time_point AnsweredAt() const override {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_answeredAt;
  }

  std::size_t Take(int16_t* out, std::size_t frames) override { return m_queue.Take(out, frames); }

  bool Lost(std::string& why) const override {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_lost || !m_streamReady) return false;
    why = m_lostWhy;
    return true;
  }

  std::string Description() const override {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_description;
  }

 private:
  static bool Fail(const std::string& message, std::string& why) {
    why = message;
    return false;
  }

  // The library's last error on this connection. [the controlling thread
  // before the client thread runs; the client thread]
  std::string ServerError(const char* what) const {
    return std::string(what) + ": " + m_pa.pa_strerror(m_pa.pa_context_errno(m_context));
  }

  void MarkLost(const std::string& what, int error) {  // [the sound server's thread]
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      if (!m_lost) {
        m_lostError = m_pa.pa_strerror(error);
        m_lostWhy = what + ": " + m_lostError;
      }
      m_lost = true;
    }
    m_changed.notify_all();
  }

  // Asks for the recording once the server has answered the connection.
  // [the sound server's thread, with the library's lock]
  void AskForRecording() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, kChannels};
    m_stream = m_pa.pa_stream_new(m_context, "what the computer plays", &spec, nullptr);
    if (m_stream == nullptr) {
      MarkLost("the sound server refused a recording", m_pa.pa_context_errno(m_context));
      return;
    }
    m_pa.pa_stream_set_state_callback(m_stream, &PulseSound::OnStreamState, this);
    m_pa.pa_stream_set_read_callback(m_stream, &PulseSound::OnReadable, this);
    // Deliveries of about one peer buffer (10 ms). Adjusting the latency
    // passes it on to the monitor's sink, which then renders in blocks of
    // about that size once its current block ends; without it the fragments
    // stay small but the sink keeps rendering seconds at a time.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(kSampleRate / 100 * kFrameBytes);
    if (m_pa.pa_stream_connect_record(m_stream, "@DEFAULT_MONITOR@", &attributes,
                                      PA_STREAM_ADJUST_LATENCY) != 0) {
      MarkLost("the sound server refused a recording", m_pa.pa_context_errno(m_context));
    }
  }

  // Callbacks of the library, on its thread with its lock held.
  static void OnContextState(pa_context* context, void* self) {
    auto& sound = *static_cast<PulseSound*>(self);
    if (sound.m_closing) return;
    switch (sound.m_pa.pa_context_get_state(context)) {
      case PA_CONTEXT_AUTHORIZING:
      case PA_CONTEXT_SETTING_NAME: {
        std::lock_guard<std::mutex> lock(sound.m_stateMutex);
        sound.m_connected = true;
        break;
      }
      case PA_CONTEXT_READY: {
        {
          std::lock_guard<std::mutex> lock(sound.m_stateMutex);
          sound.m_connected = sound.m_contextReady = true;
        }
        sound.AskForRecording();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        sound.MarkLost("the sound server went away", sound.m_pa.pa_context_errno(context));
        break;
      default:
        break;
    }
    sound.m_changed.notify_all();
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto& sound = *static_cast<PulseSound*>(self);
    if (sound.m_closing) return;
    switch (sound.m_pa.pa_stream_get_state(stream)) {
      case PA_STREAM_READY: {
        const char* server = sound.m_pa.pa_context_get_server(sound.m_context);
        const char* device = sound.m_pa.pa_stream_get_device_name(stream);
        std::lock_guard<std::mutex> lock(sound.m_stateMutex);
        sound.m_streamReady = true;
        sound.m_answeredAt = Clock::now();
        sound.m_answeredAfter =
            std::chrono::duration<double>(sound.m_answeredAt - sound.m_opened).count();
        sound.m_description = std::string("the default output's monitor (") +
                              (device ? device : "?") + ") on " +
                              (server ? server : "the sound server");
        break;
      }
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED: {
        bool ready = false;
        {
          std::lock_guard<std::mutex> lock(sound.m_stateMutex);
          ready = sound.m_streamReady;
        }
        sound.MarkLost(
            ready ? "the sound server ended the recording" : "the sound server refused a recording",
            sound.m_pa.pa_context_errno(sound.m_context));
        break;
      }
      default:
        break;
    }
    sound.m_changed.notify_all();
  }

  static void OnReadable(pa_stream* stream, size_t, void* self) {
    auto& sound = *static_cast<PulseSound*>(self);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (sound.m_pa.pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // Null data with a size is a hole in the recording: silence.
      sound.m_queue.Push(static_cast<const int16_t*>(data), bytes / kFrameBytes);
      sound.m_pa.pa_stream_drop(stream);
    }
  }

  const PulseLibrary& m_pa;
  SoundQueue m_queue;
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;      // under the library's lock once the thread runs
  pa_stream* m_stream = nullptr;        // under the library's lock once the thread runs
  bool m_closing = false;               // under the library's lock
  Clock::time_point m_opened, m_until;  // set before the client thread runs
  mutable std::mutex m_stateMutex;
  std::condition_variable m_changed;
  // Under m_stateMutex.
  bool m_connected = false, m_contextReady = false, m_streamReady = false, m_lost = false;
  bool m_sounding = false;  // Poll said kSounding
  double m_answeredAfter = -1;
  Clock::time_point m_answeredAt;
  std::string m_lostWhy, m_lostError, m_failWhy, m_description;
};

}  // namespace

std::unique_ptr<SystemSound> SystemSound::Open(std::chrono::milliseconds deadline,
                                               std::string& why) {
  const PulseLibrary& pa = Pulse();
  if (!pa.error.empty()) {
    why = pa.error;
    return nullptr;
  }
  auto sound = std::make_unique<PulseSound>(pa);
  if (!sound->Start(deadline, why)) return nullptr;
  return sound;
}

#endif

}  // namespace VANTRELL_HOST
