// What the computer plays, recorded through the stand-in audio capturer: the
// queue between the sound server's thread and the peer's, then the reference
// host end to end against a PulseAudio server of the test's own (a null sink
// as the default output, a 1 kHz tone played into it with pacat), read back
// from the WAV the host writes.
#include "host/peers/system_sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/peers/audio_capturer_peer.h"
#include "tests/sound/pulse_server.h"
#include "tests/support/wait.h"

namespace VANTRELL_TEST {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using VANTRELL_HOST::SoundQueue;

constexpr int kRate = 48000;
constexpr int kBuffer = kRate / 100;  // the peer's 10 ms buffer
constexpr int16_t kToneAmplitude = 16384;
constexpr int16_t kStandInToneAmplitude = 8000;  // the peer's own 440 Hz tone

// --- the queue

// Frame i of a test stream: both channels carry i + 1, so order is visible
// and no frame is silence.
std::vector<int16_t> Frames(int first, int count) {
  std::vector<int16_t> samples;
  for (int i = first; i < first + count; ++i) samples.insert(samples.end(), 2, int16_t(i + 1));
  return samples;
}

std::vector<int16_t> Take(SoundQueue& queue, int frames, std::size_t* sound = nullptr) {
  std::vector<int16_t> out(frames * 2, int16_t{-7});
  const std::size_t got = queue.Take(out.data(), frames);
  if (sound != nullptr) *sound = got;
  return out;
}

TEST(SoundQueueTest, TheFirstSoundGoesOutOnceATakeIsWholeWithoutACushion) {
  SoundQueue queue(2, 8, 100);
  std::size_t sound = 99;
  EXPECT_EQ(Take(queue, 4, &sound), std::vector<int16_t>(8, 0));  // nothing yet
  EXPECT_EQ(sound, 0u);
  queue.Push(Frames(0, 3).data(), 3);
  EXPECT_EQ(Take(queue, 4, &sound), std::vector<int16_t>(8, 0));  // not a whole take
  EXPECT_EQ(queue.QueuedFrames(), 3u);
  queue.Push(Frames(3, 1).data(), 1);
  EXPECT_EQ(Take(queue, 4, &sound), Frames(0, 4));  // 4 of the 8 cushioned: enough to start
  EXPECT_EQ(sound, 4u);
  // Flowing: what is queued goes out even below the cushion.
  queue.Push(Frames(4, 6).data(), 6);
  EXPECT_EQ(Take(queue, 4), Frames(4, 4));
  // After the first shortfall the cushion counts.
  std::vector<int16_t> padded = Frames(8, 2);
  padded.resize(8, 0);
  EXPECT_EQ(Take(queue, 4), padded);
  queue.Push(Frames(10, 6).data(), 6);
  EXPECT_EQ(Take(queue, 4, &sound), std::vector<int16_t>(8, 0));  // 6 < 8
  queue.Push(Frames(16, 2).data(), 2);
  EXPECT_EQ(Take(queue, 4), Frames(10, 4));
}

TEST(SoundQueueTest, AShortfallIsPaddedThenTheCushionBuildsAgain) {
  SoundQueue queue(2, 4, 100);
  queue.Push(Frames(0, 6).data(), 6);
  EXPECT_EQ(Take(queue, 4), Frames(0, 4));
  std::size_t sound = 0;
  std::vector<int16_t> padded = Frames(4, 2);
  padded.resize(8, 0);
  EXPECT_EQ(Take(queue, 4, &sound), padded);
  EXPECT_EQ(sound, 2u);
  queue.Push(Frames(6, 3).data(), 3);
  EXPECT_EQ(Take(queue, 2, &sound), std::vector<int16_t>(4, 0));  // 3 < 4: still building
  queue.Push(Frames(9, 1).data(), 1);
  EXPECT_EQ(Take(queue, 2), Frames(6, 2));
}

TEST(SoundQueueTest, HolesAndOverflowsKeepTheNewestSound) {
  struct Case {
    const char* name;
    std::vector<int> pushes;        // frame counts; negative: a hole of that many
    std::vector<int16_t> expected;  // what the next Take of 6 frames gives
  };
  std::vector<int16_t> holeThenSound(4, 0);
  const auto two = Frames(0, 2);
  holeThenSound.insert(holeThenSound.end(), two.begin(), two.end());
  holeThenSound.resize(12, 0);
  // Cushion 4, slack 6: above 10 queued, only the newest 4 stay.
  const Case cases[] = {
      {"a hole reads as silence in its place", {-2, 2}, holeThenSound},
      {"within the limit all stays", {5, 5}, Frames(0, 6)},
      {"past the limit the oldest go",
       {5, 5, 3},
       [] {
         auto v = Frames(9, 4);
         v.resize(12, 0);
         return v;
       }()},
      {"a flood keeps its own newest",
       {30},
       [] {
         auto v = Frames(26, 4);
         v.resize(12, 0);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundQueue queue(2, 4, 6);
    int next = 0;
    for (const int push : c.pushes) {
      if (push < 0) {
        queue.Push(nullptr, static_cast<std::size_t>(-push));
      } else {
        queue.Push(Frames(next, push).data(), static_cast<std::size_t>(push));
        next += push;
      }
    }
    EXPECT_EQ(Take(queue, 6), c.expected);
  }
}

TEST(SoundQueueTest, TwoThreadsKeepTheOrderThroughManyWrapArounds) {
  SoundQueue queue(2, 32, 64);
  constexpr int kTotal =
      30000;  // each frame's number fits a sample; the ring wraps hundreds of times
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int first = 0; first < kTotal;) {
      const int count = std::min(1 + first % 37, kTotal - first);
      std::vector<int16_t> samples;
      for (int i = first; i < first + count; ++i) samples.insert(samples.end(), 2, int16_t(1 + i));
      queue.Push(samples.data(), count);
      first += count;
      if (first % 512 < 37) std::this_thread::yield();
    }
    done = true;
  });
  int previous = 0, disorder = 0, torn = 0;
  std::vector<int16_t> out(2 * 24);
  // What stays below the cushion at the end never comes out: no waiting for it.
  while (!done.load()) {
    queue.Take(out.data(), 24);
    for (int frame = 0; frame < 24; ++frame) {
      const int16_t left = out[2 * frame], right = out[2 * frame + 1];
      if (left != right) ++torn;
      if (left == 0) continue;  // silence between pieces
      if (left <= previous) ++disorder;
      previous = left;
    }
  }
  producer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(disorder, 0);
}

// --- the server and the host

// A WAV file's 16-bit stereo samples.
std::vector<int16_t> ReadWav(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return samples;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t length = std::min<std::size_t>(size, bytes.size() - at - 8);
      samples.resize(length / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

// The tone the test plays, as the peer will see it: measured over the whole
// 10 ms buffers that carry sound, between `from` and `to` seconds.
struct Heard {
  int buffers = 0;        // in the span
  int silentBuffers = 0;  // every sample zero
  int wholeBuffers = 0;   // no two zero samples in a row: no gap anywhere
  double hz = 0;          // from the zero crossings of the whole buffers
  int peak = 0;           // of the whole buffers
  bool channelsEqual = true;
};

Heard Listen(const std::vector<int16_t>& samples, double from, double to) {
  Heard heard;
  long crossings = 0, intervals = 0;
  bool afterWhole = false;  // the buffer before was whole: the step between them counts too
  const std::size_t frames = samples.size() / 2;
  for (std::size_t start = static_cast<std::size_t>(from * kRate);
       start + kBuffer <= frames && start < to * kRate; start += kBuffer) {
    ++heard.buffers;
    int zeros = 0;
    for (std::size_t f = start; f < start + kBuffer; ++f) {
      if (samples[2 * f] == 0) ++zeros;
      if (samples[2 * f] != samples[2 * f + 1]) heard.channelsEqual = false;
    }
    if (zeros == kBuffer) ++heard.silentBuffers;
    bool gap = false;
    for (std::size_t f = start + 1; f < start + kBuffer && !gap; ++f)
      gap = samples[2 * f] == 0 && samples[2 * f - 2] == 0;
    const bool whole = !gap;
    if (!whole) {
      afterWhole = false;
      continue;
    }
    ++heard.wholeBuffers;
    for (std::size_t f = afterWhole ? start : start + 1; f < start + kBuffer; ++f) {
      ++intervals;
      if ((samples[2 * f] > 0) != (samples[2 * f - 2] > 0)) ++crossings;
    }
    for (std::size_t f = start; f < start + kBuffer; ++f)
      heard.peak = std::max(heard.peak, std::abs(int{samples[2 * f]}));
    afterWhole = true;
  }
  // Two crossings per cycle.
  if (intervals > 0) heard.hz = crossings / 2.0 / (intervals / double(kRate));
  return heard;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct HostRun {
  int exitCode = -1;
  std::string out, err;
  std::vector<int16_t> sound;
  fs::path folder;
};

class SystemSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_work = fs::path(VANTRELL_SOUND_TEST_WORK) /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_work);
    fs::create_directories(m_work);
    ASSERT_TRUE(m_server.Start()) << m_server.Error();
  }
  void TearDown() override {
    m_tone.Signal(SIGKILL);
    m_tone.Wait(5s);
    m_server.Stop();
  }

  // A 1 kHz tone at half scale into the null sink, on both channels, long
  // enough for any share here; returns once the server plays it.
  // `latencyMsec` is what the player asks of the sink (see below).
  void PlayTone(int latencyMsec = 200) {
    std::vector<int16_t> samples;
    m_tonePeak = 0;
    for (int i = 0; i < 30 * kRate; ++i) {
      // Off the sample grid's zeros, so only silence reads as 0.
      const auto value = static_cast<int16_t>(
          std::lround(kToneAmplitude * std::sin(2 * M_PI * 1000.0 * i / kRate + 0.3)));
      samples.insert(samples.end(), 2, value);
      m_tonePeak = std::max(m_tonePeak, std::abs(int{value}));
    }
    const fs::path raw = m_work / "tone.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 2));
    // A latency asked of the sink: a null sink renders in blocks of about
    // the smallest latency asked of it (two seconds when none is), and a new
    // monitor stream gets nothing before the next block; a player with less
    // than 200 ms in hand may run dry on a busy machine (silence in the sink,
    // not the peer's doing).
    ASSERT_TRUE(m_tone.Start({"pacat", "--playback", "--device", PulseServer::SinkName(),
                              "--format=s16le", "--rate=48000", "--channels=2",
                              "--latency-msec=" + std::to_string(latencyMsec), raw.string()},
                             m_server.ClientEnvironment(), (m_work / "pacat.out").string(),
                             (m_work / "pacat.err").string()));
    // The null sink's first block after start-up is long: wait until its
    // monitor carries the tone, read by a recorder of the test's own, which
    // ends before any share starts.
    Child recorder;
    const fs::path heard = m_work / "monitor.raw";
    ASSERT_TRUE(recorder.Start(
        {"pacat", "--record", "--device", std::string(PulseServer::SinkName()) + ".monitor",
         "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20"},
        m_server.ClientEnvironment(), heard.string(), (m_work / "recorder.err").string()));
    EXPECT_TRUE(WaitUntil([&] {
      const std::string bytes = ReadText(heard);
      return std::any_of(bytes.begin(), bytes.end(), [](char byte) { return byte != 0; });
    })) << ReadText(m_work / "pacat.err")
        << ReadText(m_work / "recorder.err");
    recorder.Signal(SIGKILL);
    recorder.Wait(5s);
  }

  // Starts vantrell-host share desktop 0 --audio with `args` added.
  void StartHost(Child& host, const std::string& name, std::vector<std::string> args,
                 std::vector<std::string> env) {
    const fs::path folder = m_work / name;
    std::vector<std::string> argv = {
        VANTRELL_HOST_PROGRAM, "share",    "desktop", "0",     "--audio",      "--capture",
        "synthetic",           "--format", "y4m",     "--out", folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("VT_SOUND_SOURCE");  // --sound or the default decides
    ASSERT_TRUE(host.Start(argv, env, (m_work / (name + ".out")).string(),
                           (m_work / (name + ".err")).string()));
  }

  HostRun FinishHost(Child& host, const std::string& name) {
    HostRun run;
    run.exitCode = host.Wait(60s);
    run.out = ReadText(m_work / (name + ".out"));
    run.err = ReadText(m_work / (name + ".err"));
    run.folder = m_work / name;
    run.sound = ReadWav(run.folder / "audio.wav");
    return run;
  }

  HostRun RunHost(const std::string& name, std::vector<std::string> args,
                  std::vector<std::string> env) {
    Child host;
    StartHost(host, name, std::move(args), std::move(env));
    return FinishHost(host, name);
  }

  fs::path m_work;
  PulseServer m_server;
  Child m_tone;
  int m_tonePeak = 0;  // of the samples played
};

// The lengths the summary gives: "video V s, sound S s".
void ExpectInStep(const HostRun& run, double seconds) {
  double video = 0, sound = 0;
  const auto at = run.out.find("sound source");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + run.out.find("; video ", at),
                        "; video %lf s, sound %lf s", &video, &sound),
            2)
      << run.out;
  // How much sound a busy machine lets the peer deliver is not asserted.
  EXPECT_GT(sound, seconds / 10) << run.out;
  EXPECT_NEAR(video, sound, 1.0 / 15 + 0.01) << run.out;
  EXPECT_NEAR(static_cast<double>(run.sound.size()) / 2 / kRate, sound, 0.01);
}

TEST_F(SystemSoundTest, RecordsTheToneTheComputerPlays) {
  PlayTone();
  const HostRun run =
      RunHost("tone", {"--sound", "system", "--seconds", "3"}, m_server.ClientEnvironment());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("sound source    system (asked for: the default output's "
                                 "monitor (vantrell_test_sink.monitor) on "));
  ExpectInStep(run, 3);
  // The start-up cushion aside, the tone flows: a gap is a rare late delivery.
  const Heard heard = Listen(run.sound, 0.5, 3);
  EXPECT_GT(heard.buffers, 0);
  EXPECT_LE(heard.silentBuffers, heard.buffers / 4);
  EXPECT_GE(heard.wholeBuffers, heard.buffers / 2);
  EXPECT_NEAR(heard.hz, 1000, 10);
  // Exactly as played: the null sink and the monitor are at 100 %, 48 kHz.
  EXPECT_NEAR(heard.peak, m_tonePeak, 2);
  EXPECT_TRUE(heard.channelsEqual);
  EXPECT_THAT(run.err, Not(HasSubstr("audio capturer peer")));
}

// Where the server's answer falls in the WAV, in seconds (the host's summary
// counts from the share's start, as the WAV does), and where the first
// delivered buffer went; -1 when the summary lacks them.
struct SoundStart {
  double answer = -1, soundFrom = -1, answeredAfter = -1;
};

SoundStart ReadSoundStart(const HostRun& run) {
  SoundStart start;
  const auto line = run.out.find("sound start     ");
  const auto answered = run.out.find("the sound server answered at ", line);
  const auto from = run.out.find("sound from ", line);
  const auto after = run.out.find("it answered after ");
  if (answered != std::string::npos)
    std::sscanf(run.out.c_str() + answered, "the sound server answered at %lf s", &start.answer);
  if (from != std::string::npos)
    std::sscanf(run.out.c_str() + from, "sound from %lf s", &start.soundFrom);
  if (after != std::string::npos)
    std::sscanf(run.out.c_str() + after, "it answered after %lf s", &start.answeredAfter);
  return start;
}

// The first frame of the WAV that is not silence, or -1.
long FirstSound(const std::vector<int16_t>& samples) {
  const auto it = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
  return it == samples.end() ? -1 : static_cast<long>((it - samples.begin()) / 2);
}

TEST_F(SystemSoundTest, AShareStartedWhileSoundPlaysRecordsItFromTheServersAnswer) {
  // The player asks 50 ms of the sink, so the sink renders in blocks short
  // enough for its monitor to carry the tone soon after a stream joins; the
  // tone plays on for seconds with nothing reading the monitor, as when a
  // share starts in the middle of a song.
  PlayTone(50);
  std::this_thread::sleep_for(3s);
  Child host;
  StartHost(host, "tone-first", {"--sound", "system", "--seconds", "3", "--verbose"},
            m_server.ClientEnvironment());
  const HostRun run = FinishHost(host, "tone-first");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  ExpectInStep(run, 3);
  const SoundStart start = ReadSoundStart(run);
  ASSERT_GE(start.answer, 0) << run.out;
  ASSERT_GE(start.soundFrom, 0) << run.out;
  const long first = FirstSound(run.sound);
  ASSERT_GE(first, 0);
  // The first buffer delivered is the server's sound: no silence of the
  // peer's own between the host's padding and the tone.
  EXPECT_NEAR(first, start.soundFrom * kRate, 48) << run.out;
  const double late = first / double(kRate) - start.answer;
  std::printf("the sound server answered after %.3f s; the tone is in the WAV %.3f s after that\n",
              start.answeredAfter, late);
  ::testing::Test::RecordProperty("answered_after_ms",
                                  static_cast<int>(start.answeredAfter * 1000));
  ::testing::Test::RecordProperty("first_sound_after_answer_ms", static_cast<int>(late * 1000));
  EXPECT_LE(late, 0.05) << run.out;
  // What the plug-in heard first was the tone, not the peer's silence: its
  // level check, which logs every time it runs, never called it too low.
  EXPECT_THAT(run.err, HasSubstr("audio frame data info"));
  EXPECT_THAT(run.err, Not(HasSubstr("audio level is too low"))) << run.err;
  EXPECT_GT(Listen(run.sound, 0.5, 3).wholeBuffers, 0);
}

TEST_F(SystemSoundTest, AServerFrozenAtTheStartNeitherHoldsTheVideoNorShortensTheShare) {
  PlayTone();
  m_server.Signal(SIGSTOP);
  const HostRun run =
      RunHost("frozen-start", {"--sound", "system", "--seconds", "4", "--size", "320x180"},
              m_server.ClientEnvironment());
  m_server.Signal(SIGCONT);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The share has its whole length, and the sound is padded to it.
  double video = 0;
  const auto at = run.out.find("; video ");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "; video %lf s", &video), 1);
  EXPECT_GE(video, 4 - 1.0 / 15) << run.out;
  ExpectInStep(run, 4);
  EXPECT_TRUE(std::all_of(run.sound.begin(), run.sound.end(), [](int16_t s) { return s == 0; }));
  EXPECT_THAT(run.err, HasSubstr("audio capturer peer: system sound cannot start (no sound server "
                                 "answers: no answer within the deadline); silence"));
  EXPECT_THAT(run.out, HasSubstr("sound source    silence (system asked for: no sound server "
                                 "answers: no answer within the deadline)"));
  // The video moves from its first second: the synthetic screen changes
  // with every frame, so held frames would be copies of each other.
  const std::string y4m = ReadText(run.folder / "video.y4m");
  std::vector<std::string> frames;
  for (auto from = y4m.find("FRAME\n"); from != std::string::npos && frames.size() < 15;) {
    const auto next = y4m.find("FRAME\n", from + 6);
    frames.push_back(y4m.substr(from + 6, next == std::string::npos ? next : next - from - 6));
    from = next;
  }
  ASSERT_EQ(frames.size(), 15u);
  int changes = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) changes += frames[i] != frames[i - 1];
  EXPECT_GE(changes, 3);
}

TEST_F(SystemSoundTest, AStillOutputIsRecordedAsSilence) {
  // An idle null sink renders two seconds at a time: its first silence may
  // come that late, and the plug-in hears it then.
  const HostRun run =
      RunHost("still", {"--sound", "system", "--seconds", "4"}, m_server.ClientEnvironment());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("sound source    system ("));
  EXPECT_THAT(run.out, HasSubstr(", sound from "));
  ExpectInStep(run, 4);
  EXPECT_TRUE(std::all_of(run.sound.begin(), run.sound.end(), [](int16_t s) { return s == 0; }));
  // The plug-in's own check calls it silence.
  EXPECT_THAT(run.out, HasSubstr("audio level is too low"));
  EXPECT_THAT(run.out, HasSubstr("average level: 0"));
}

TEST_F(SystemSoundTest, TheServerGoingAwayMidShareLeavesSilenceAtTheSamePace) {
  struct Ending {
    const char* name;
    const char* line;  // what the peer says, once; null: nothing
  };
  const Ending endings[] = {
      {"killed", "audio capturer peer: system sound stopped (the sound server went away"},
      {"output-removed",
       "audio capturer peer: system sound stopped (the sound server ended the "
       "recording"},
      // Still connected, never answering: silence all the same, and no hang.
      {"frozen", nullptr},
  };
  for (const Ending& ending : endings) {
    const std::string name = ending.name;
    SCOPED_TRACE(name);
    m_tone.Signal(SIGKILL);
    m_tone.Wait(5s);
    m_server.Stop();
    ASSERT_TRUE(m_server.Start()) << m_server.Error();
    PlayTone();
    Child host;
    StartHost(host, name, {"--sound", "system", "--seconds", "6"}, m_server.ClientEnvironment());
    // Once a second of sound is written, the server stops answering.
    const fs::path wav = m_work / name / "audio.wav";
    std::uintmax_t atEnd = 0;
    ASSERT_TRUE(WaitUntil([&] {
      std::error_code error;
      atEnd = fs::file_size(wav, error);
      return !error && atEnd > 44 + 4 * kRate;
    }));
    if (name == "killed") {
      m_server.Kill();
    } else if (name == "frozen") {
      m_server.Signal(SIGSTOP);
    } else {
      Child unload;
      unload.Start({"pactl", "unload-module", "module-null-sink"}, m_server.ClientEnvironment(),
                   (m_work / "unload.out").string(), (m_work / "unload.err").string());
      ASSERT_EQ(unload.Wait(20s), 0) << ReadText(m_work / "unload.err");
    }
    const HostRun run = FinishHost(host, name);
    if (name == "frozen") m_server.Signal(SIGCONT);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectInStep(run, 6);
    // Sound before, silence after: what was queued at the end is at most a
    // quarter second and the cushion.
    const double cut = static_cast<double>(atEnd - 44) / 4 / kRate + 0.5;
    EXPECT_GT(Listen(run.sound, 0.5, cut - 0.5).wholeBuffers, 0);
    const Heard after = Listen(run.sound, cut, 6);
    EXPECT_GT(after.buffers, 50);
    EXPECT_EQ(after.silentBuffers, after.buffers);
    // One line, whatever the number of buffers after it.
    if (ending.line != nullptr) {
      EXPECT_THAT(run.err, HasSubstr(ending.line));
      EXPECT_EQ(run.err.find(ending.line), run.err.rfind(ending.line)) << run.err;
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr("audio capturer peer")));
    }
  }
}

TEST_F(SystemSoundTest, AutoTakesTheServerWhenOneAnswersElseTheTone) {
  enum class Server { kUp, kNone, kFrozen };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Server server;
    const char* source;
    double seconds = 1;  // shared
    double from = 0.2;   // the source's sound heard from here
  };
  const Case cases[] = {
      {"auto-server",
       {"--sound", "auto"},
       Server::kUp,
       "sound source    system (a sound server answers: the default output's monitor "
       "(vantrell_test_sink"},
      {"default-server", {}, Server::kUp, "sound source    system (a sound server answers: "},
      {"auto-none",
       {"--sound", "auto"},
       Server::kNone,
       "sound source    tone (no sound server answers: Connection refused)"},
      // Accepts the connection, never answers: the share does not wait for it,
      // the tone comes from the 3 s deadline on, after padded silence.
      {"auto-frozen",
       {"--sound", "auto"},
       Server::kFrozen,
       "sound source    tone (no sound server answers: no answer within the deadline)",
       4.5,
       3.5},
      {"tone-server", {"--sound", "tone"}, Server::kUp, "sound source    tone (asked for)"},
  };
  PlayTone();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", std::to_string(c.seconds)});
    if (c.server == Server::kFrozen) m_server.Signal(SIGSTOP);
    const HostRun run = RunHost(
        c.name, args,
        c.server == Server::kNone ? m_server.NoServerEnvironment() : m_server.ClientEnvironment());
    if (c.server == Server::kFrozen) m_server.Signal(SIGCONT);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.source));
    ExpectInStep(run, c.seconds);
    const bool system = std::string(c.source).find("system") != std::string::npos;
    // The stand-in's tone is 440 Hz at 8000; the server plays 1 kHz at 16384.
    const Heard heard = Listen(run.sound, c.from, c.seconds);
    if (c.server == Server::kFrozen) {
      const Heard waiting = Listen(run.sound, 0, 2.9);
      EXPECT_EQ(waiting.silentBuffers, waiting.buffers);
    }
    EXPECT_GT(heard.wholeBuffers, 0);
    EXPECT_NEAR(heard.hz, system ? 1000 : 440, 15);
    EXPECT_NEAR(heard.peak, system ? m_tonePeak : kStandInToneAmplitude, 2);
  }
}

TEST_F(SystemSoundTest, ASourceThatCannotStartRefusesShareAudioAndTheVideoKeepsTime) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* line;
  };
  const Case cases[] = {
      {"system-none",
       {"--sound", "system"},
       m_server.NoServerEnvironment(),
       "audio capturer peer: system sound cannot start (no sound server answers: Connection "
       "refused); no sound"},
      {"unknown",
       {},
       {"VT_SOUND_SOURCE=loud"},
       "audio capturer peer: sound source 'loud' is not auto, system or tone; no sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", "1.5"});
    Child host;
    const fs::path folder = m_work / c.name;
    std::vector<std::string> argv = {
        VANTRELL_HOST_PROGRAM, "share",    "desktop", "0",     "--audio",      "--capture",
        "synthetic",           "--format", "y4m",     "--out", folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(host.Start(argv, c.env, (m_work / "refused.out").string(),
                           (m_work / "refused.err").string()));
    ASSERT_EQ(host.Wait(60s), 0);
    const std::string out = ReadText(m_work / "refused.out");
    const std::string err = ReadText(m_work / "refused.err");
    EXPECT_THAT(err, HasSubstr(c.line));
    EXPECT_THAT(err, HasSubstr("share audio refused: -1"));
    EXPECT_THAT(out, ContainsRegex("sound source    none; video 1\\.[5-9][0-9] s, sound 0\\.00 s"));
  }
}

}  // namespace
}  // namespace VANTRELL_TEST
