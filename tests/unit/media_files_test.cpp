// The reference host's writers: files past 2 GiB on 32-bit builds, failed
// writes that leave valid files behind, and video kept in step with a clock.
#include "host/media_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using VANTRELL_HOST::CheckedFile;
using VANTRELL_HOST::FramesAtEnd;
using VANTRELL_HOST::FrameTimesBefore;
using VANTRELL_HOST::ScaledI420;
using VANTRELL_HOST::WavWriter;
using VANTRELL_HOST::Y4mWriter;

class MediaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() /
               ("vantrell-media-files-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    VANTRELL_HOST::SetFileByteLimit(0);
    fs::remove_all(m_folder);
  }
  std::string Path(const char* name) const { return (m_folder / name).string(); }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
  }

  fs::path m_folder;
};

// last.png is drawn from the frame the writer keeps: tightly packed whatever
// the strides it came in, and the newest one even when the disk refused it.
TEST_F(MediaFilesTest, Y4mKeepsTheLastFramePackedAlsoWhenTheDiskRefusesIt) {
  const int width = 5, height = 3;  // odd: chroma planes of 3x2
  const std::string header = "YUV4MPEG2 W5 H3 F10:1 Ip A1:1 C420jpeg\n";
  VANTRELL_HOST::SetFileByteLimit(header.size() + (6 + 15 + 6 + 6) + 10);
  // Rows of 8 luma and 4 chroma bytes; the padding must not reach the frame.
  const auto planes = [](uint8_t base) {
    std::vector<uint8_t> bytes(8 * 3 + 2 * 4 * 2, 0xEE);
    for (int row = 0; row < 3; ++row)
      for (int x = 0; x < 5; ++x) bytes[row * 8 + x] = static_cast<uint8_t>(base + row * 5 + x);
    for (int plane = 0; plane < 2; ++plane)
      for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 3; ++x)
          bytes[24 + plane * 8 + row * 4 + x] =
              static_cast<uint8_t>(base + 100 + plane * 6 + row * 3 + x);
    return bytes;
  };
  const auto packed = [](uint8_t base) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 15; ++i) bytes.push_back(static_cast<uint8_t>(base + i));
    for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<uint8_t>(base + 100 + i));
    return bytes;
  };
  Y4mWriter video;
  ASSERT_TRUE(video.Open(Path("video.y4m"), width, height, 10));
  EXPECT_EQ(video.LastFrame(), nullptr);
  for (uint8_t base : {1, 20}) {  // the second does not fit on the disk
    const std::vector<uint8_t> frame = planes(base);
    video.Write(width, height, frame.data(), 8, frame.data() + 24, 4, frame.data() + 32, 4);
    ASSERT_NE(video.LastFrame(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(video.LastFrame(), video.LastFrame() + 27), packed(base))
        << "frame from " << int{base};
  }
  EXPECT_EQ(video.FramesWritten(), 1u);
}

// What the writers hand an encoder: each frame once, with the frame times it
// covers (0 for a frame that only waits), repeats as more time, and the sound;
// no file at all beside it unless the sound has a path.
class FakeSink : public VANTRELL_HOST::MediaSink {
 public:
  void Frame(const uint8_t* i420, int width, int height, uint64_t frameTimes) override {
    calls.push_back("frame " + std::to_string(i420[0]) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + " for " + std::to_string(frameTimes));
  }
  void MoreTime(uint64_t frameTimes) override {
    calls.push_back("more " + std::to_string(frameTimes));
  }
  void Sound(const uint8_t*, std::size_t bytes, int channels) override {
    calls.push_back("sound " + std::to_string(bytes) + " in " + std::to_string(channels));
  }
  bool Failed() const override { return failed; }
  std::string Error() const override { return failed ? "cannot write the sink: broken" : ""; }
  uint64_t Bytes() const override { return 42; }
  uint64_t Dropped() const override { return 0; }
  bool Close() override {
    calls.push_back("close");
    return !failed;
  }
  std::vector<std::string> calls;
  bool failed = false;
};

TEST_F(MediaFilesTest, WritersHandTheSinkFramesWithTheirTimeAndTheSound) {
  FakeSink sink;
  Y4mWriter video;
  video.SendTo(&sink);
  ASSERT_TRUE(video.Open(Path("video.y4m"), 2, 2, 10));
  const uint8_t first[6] = {1, 1, 1, 1, 9, 9}, second[6] = {2, 2, 2, 2, 9, 9},
                third[6] = {3, 3, 3, 3, 9, 9};
  EXPECT_EQ(video.Write(2, 2, first, 2, first + 4, 1, first + 5, 1, 3),
            Y4mWriter::Result::kWritten);
  EXPECT_TRUE(video.Repeat(0));  // nothing to tell
  EXPECT_TRUE(video.Repeat(2));
  EXPECT_EQ(video.Hold(2, 2, second, 2, second + 4, 1, second + 5, 1), Y4mWriter::Result::kWritten);
  EXPECT_TRUE(video.WriteHeld());
  EXPECT_EQ(video.Write(2, 2, third, 2, third + 4, 1, third + 5, 1, 0),
            Y4mWriter::Result::kWritten);
  EXPECT_TRUE(video.Repeat(4));
  EXPECT_EQ(video.Write(4, 2, third, 4, third, 2, third, 2), Y4mWriter::Result::kWrongSize);
  EXPECT_EQ(video.FramesWritten(), 10u);
  EXPECT_EQ(video.Bytes(), 42u);
  ASSERT_NE(video.LastFrame(), nullptr);
  EXPECT_EQ(video.LastFrame()[0], 3);

  WavWriter sound;
  sound.SendTo(&sink);
  ASSERT_TRUE(sound.Open("", 48000, 2, 2));  // no file: the sink alone
  EXPECT_TRUE(sound.Write(std::vector<uint8_t>(4801 * 4 + 3).data(), 4801 * 4 + 3));
  EXPECT_DOUBLE_EQ(sound.Seconds(), 4801.0 / 48000);
  EXPECT_TRUE(sound.Close());
  EXPECT_TRUE(video.Close());
  EXPECT_FALSE(fs::exists(Path("video.y4m")));
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"frame 1 2x2 for 3", "more 2", "frame 2 2x2 for 1",
                                      "frame 3 2x2 for 0", "more 4", "sound 19204 in 2", "close"}));
  // A sound the encoder does not take is refused with why; a failed sink
  // fails the writers with its error.
  WavWriter deep;
  deep.SendTo(&sink);
  EXPECT_FALSE(deep.Open("", 48000, 2, 3));
  EXPECT_EQ(deep.Error(), "the encoder takes 16-bit sound at 48 kHz, not 24-bit at 48000 Hz");
  sink.failed = true;
  EXPECT_FALSE(video.Repeat(1));
  EXPECT_EQ(video.Error(), "cannot write the sink: broken");
}

// A 32-bit build without 64-bit offsets stops at 2^31 - 1 bytes.
TEST_F(MediaFilesTest, WritesAndPatchesPastTwoGibibytes) {
  const std::string path = Path("large.bin");
  CheckedFile file;
  ASSERT_TRUE(file.Open(path));
  ASSERT_TRUE(file.Write("HEAD", 4));
  const uint64_t hole = (uint64_t{1} << 32) + 12;  // past 2 GiB and past 4 GiB
  ASSERT_TRUE(file.Skip(hole)) << file.Error();
  ASSERT_TRUE(file.Write("TAIL", 4)) << file.Error();
  ASSERT_TRUE(file.WriteAt(0, "head", 4)) << file.Error();
  ASSERT_TRUE(file.Close()) << file.Error();

  EXPECT_EQ(fs::file_size(path), 4 + hole + 4);
  std::ifstream in(path, std::ios::binary);
  char bytes[5] = {};
  in.read(bytes, 4);
  EXPECT_STREQ(bytes, "head");
  in.seekg(static_cast<std::streamoff>(4 + hole));
  in.read(bytes, 4);
  EXPECT_STREQ(bytes, "TAIL");
}

// A full disk mid-file: every whole frame stays, no partial frame follows,
// and the writer refuses more.
TEST_F(MediaFilesTest, Y4mEndsAtTheLastWholeFrameWhenTheDiskIsFull) {
  const int width = 5, height = 3;  // odd: chroma planes of 3x2
  std::vector<uint8_t> y(width * height, 16), u(6, 128), v(6, 128);
  const std::size_t frameBytes = 6 + 15 + 6 + 6;
  const std::string header = "YUV4MPEG2 W5 H3 F10:1 Ip A1:1 C420jpeg\n";
  VANTRELL_HOST::SetFileByteLimit(header.size() + 2 * frameBytes + 10);
  Y4mWriter video;
  ASSERT_TRUE(video.Open(Path("video.y4m"), width, height, 10));
  EXPECT_EQ(video.Write(width, height, y.data(), width, u.data(), 3, v.data(), 3, 2),
            Y4mWriter::Result::kWritten);
  EXPECT_EQ(video.Write(width, height, y.data(), width, u.data(), 3, v.data(), 3),
            Y4mWriter::Result::kFailed);
  EXPECT_NE(video.Error().find("video.y4m"), std::string::npos) << video.Error();
  EXPECT_EQ(video.Write(width, height, y.data(), width, u.data(), 3, v.data(), 3),
            Y4mWriter::Result::kFailed);
  EXPECT_FALSE(video.Close());

  const auto bytes = Read(Path("video.y4m"));
  ASSERT_EQ(bytes.size(), header.size() + 2 * frameBytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
  EXPECT_EQ(std::memcmp(bytes.data() + header.size() + frameBytes, "FRAME\n", 6), 0);
  EXPECT_EQ(video.FramesWritten(), 2u);
}

// The header holds the sizes of the sound written before the failure, in
// whole sample frames, so readers accept the file.
TEST_F(MediaFilesTest, WavHeaderIsFinalisedAfterAFailedWrite) {
  VANTRELL_HOST::SetFileByteLimit(44 + 1000);
  WavWriter sound;
  ASSERT_TRUE(sound.Open(Path("audio.wav"), 48000, 2, 2));
  std::vector<uint8_t> buffer(400, 7);
  EXPECT_TRUE(sound.Write(buffer.data(), 400));
  EXPECT_TRUE(sound.Write(buffer.data(), 399));  // 3 bytes short of a block: 396 kept
  EXPECT_FALSE(sound.Write(buffer.data(), 400));
  EXPECT_FALSE(sound.Close());

  const auto bytes = Read(Path("audio.wav"));
  ASSERT_EQ(bytes.size(), 44u + 796u);
  EXPECT_EQ(Le32(bytes, 4), 36u + 796u);
  EXPECT_EQ(Le32(bytes, 40), 796u);
  EXPECT_EQ(Le32(bytes, 24), 48000u);
  EXPECT_DOUBLE_EQ(sound.Seconds(), 199.0 / 48000);
}

// A recorder killed mid-share never reaches Close: the header read while the
// file is still open covers all but at most the last second.
TEST_F(MediaFilesTest, WavHeaderFollowsTheSoundAboutOnceASecond) {
  WavWriter sound;
  ASSERT_TRUE(sound.Open(Path("audio.wav"), 48000, 2, 2));
  const std::vector<uint8_t> tenMs(480 * 4, 3);
  for (int buffer = 0; buffer < 250; ++buffer) ASSERT_TRUE(sound.Write(tenMs.data(), tenMs.size()));

  const auto open = Read(Path("audio.wav"));
  ASSERT_EQ(open.size(), 44u + 250u * tenMs.size());
  const uint32_t covered = Le32(open, 40);
  EXPECT_GE(covered, 250u * tenMs.size() - 48000u * 4) << "more than a second uncovered";
  EXPECT_LE(covered, 250u * tenMs.size());
  EXPECT_EQ(covered % 4, 0u);
  EXPECT_EQ(Le32(open, 4), 36u + covered);

  ASSERT_TRUE(sound.Close());
  EXPECT_EQ(Le32(Read(Path("audio.wav")), 40), 250u * tenMs.size());
}

TEST_F(MediaFilesTest, UnwritablePathsFailWithTheirName) {
  Y4mWriter video;
  EXPECT_FALSE(video.Open(Path("missing/video.y4m"), 2, 2, 15));
  EXPECT_NE(video.Error().find("missing/video.y4m"), std::string::npos) << video.Error();
  std::string error;
  VANTRELL_HOST::SetFileByteLimit(10);
  for (const auto place : {VANTRELL_HOST::Place::kCreate, VANTRELL_HOST::Place::kReplace}) {
    EXPECT_FALSE(
        VANTRELL_HOST::WriteBytes(Path("picture.png"), std::vector<uint8_t>(11, 1), place, error));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 0)
        << "a failed picture is removed, not left short, nor its temporary file";
  }
}

#if !defined(_WIN32)
// A link planted where a file goes never has its target written: opening
// through it fails with the file's name, and a replacing write swaps the link
// for a real file.
TEST_F(MediaFilesTest, LinksInAFilesPlaceAreNeverWrittenThrough) {
  using VANTRELL_HOST::Create;
  using VANTRELL_HOST::Place;
  struct Case {
    const char* name;
    bool (*write)(const std::string& path, std::string& error);
    bool written;  // false: refused, the link left as it was
  };
  static const std::vector<uint8_t> kBytes{1, 2, 3};
  const Case cases[] = {
      {"truncating open",
       [](const std::string& path, std::string& error) {
         CheckedFile file;
         const bool ok = file.Open(path, Create::kTruncate);
         error = file.Error();
         return ok;
       },
       false},
      {"exclusive open",
       [](const std::string& path, std::string& error) {
         CheckedFile file;
         const bool ok = file.Open(path, Create::kNew);
         error = file.Error();
         return ok;
       },
       false},
      {"video writer",
       [](const std::string& path, std::string& error) {
         Y4mWriter video;
         const bool ok = video.Open(path, 2, 2, 15, Create::kNew);
         error = video.Error();
         return ok;
       },
       false},
      {"sound writer",
       [](const std::string& path, std::string& error) {
         WavWriter sound;
         const bool ok = sound.Open(path, 48000, 2, 2, Create::kTruncate);
         error = sound.Error();
         return ok;
       },
       false},
      {"whole file, created",
       [](const std::string& path, std::string& error) {
         return VANTRELL_HOST::WriteBytes(path, kBytes, Place::kCreate, error);
       },
       false},
      {"whole file, replacing",
       [](const std::string& path, std::string& error) {
         return VANTRELL_HOST::WriteBytes(path, kBytes, Place::kReplace, error);
       },
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    {
      std::ofstream victim(Path("victim"), std::ios::binary);
      victim << "the user's own";
    }
    fs::create_symlink(Path("victim"), Path("planted"));
    std::string error;
    EXPECT_EQ(test.write(Path("planted"), error), test.written) << error;
    const std::vector<uint8_t> victim = Read(Path("victim"));
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "the user's own");
    if (test.written) {
      EXPECT_FALSE(fs::is_symlink(Path("planted")));
      EXPECT_EQ(Read(Path("planted")), kBytes);
    } else {
      EXPECT_TRUE(fs::is_symlink(Path("planted")));
      EXPECT_NE(error.find(Path("planted") + ": it is a symbolic link"), std::string::npos)
          << error;
    }
    // Nothing else was left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 2);
  }
}

// The host removes its own files before a share: a name taken since is an
// error, not a file quietly emptied.
TEST_F(MediaFilesTest, ANewFileRefusesATakenName) {
  { std::ofstream(Path("video.y4m")) << "someone else's"; }
  CheckedFile file;
  EXPECT_FALSE(file.Open(Path("video.y4m"), VANTRELL_HOST::Create::kNew));
  EXPECT_NE(file.Error().find("video.y4m: File exists"), std::string::npos) << file.Error();
  EXPECT_EQ(fs::file_size(Path("video.y4m")), 14u);
}
#endif

// Runs the pacer as the host does: frames arriving at clock readings, and a
// tick every 10 ms between them. The video is one letter a frame time; for
// each letter, the clock reading when it was first written.
struct PacedVideo {
  std::string shown;
  std::map<char, double> firstWritten;
  bool aheadByMoreThanAFrame = false;
};
struct Arrival {
  double at;
  char frame;
};
PacedVideo Pace(int fps, const std::vector<Arrival>& arrivals, double end) {
  VANTRELL_HOST::LiveFramePacer pacer(fps);
  PacedVideo video;
  char last = 0, held = 0;
  const auto apply = [&](const VANTRELL_HOST::LiveFramePacer::Steps& steps, double clock,
                         char arrived) {
    const auto write = [&](char frame, uint64_t copies) {
      if (copies > 0) video.firstWritten.emplace(frame, clock);
      video.shown.append(copies, frame);
      last = frame;
    };
    if (steps.writeHeld) write(held, 1);
    video.shown.append(steps.repeats, last);
    if (steps.frameCopies > 0) write(arrived, steps.frameCopies);
    if (steps.holdFrame) held = arrived;
    if (pacer.Written() > FrameTimesBefore(clock, fps) + 1) video.aheadByMoreThanAFrame = true;
  };
  double clock = 0;
  for (const Arrival& arrival : arrivals) {
    for (; clock + 0.01 < arrival.at; clock += 0.01) apply(pacer.Tick(clock), clock, 0);
    clock = arrival.at;
    apply(pacer.Arrive(clock), clock, arrival.frame);
  }
  for (; clock + 0.01 < end; clock += 0.01) apply(pacer.Tick(clock), clock, 0);
  apply(pacer.Finish(end), end, 0);
  return video;
}

// Which frame the video shows at each frame time: every frame from the first
// frame time at or after it arrived until the next one; a gap repeats the
// frame before it, never one that came later; the first frame of a frame time
// goes out at once and a later one waits for the next frame time.
TEST(FramePacingTest, FramesTakeTheFirstFrameTimeAfterTheyArrive) {
  struct Case {
    const char* name;
    int fps;
    std::vector<Arrival> arrivals;
    double end;
    std::string shown;
  };
  const Case cases[] = {
      {"steady", 10, {{0.0, 'a'}, {0.1, 'b'}, {0.2, 'c'}}, 0.3, "abc"},
      {"a window unmapped for a second",
       10,
       {{0.0, 'a'}, {0.1, 'b'}, {1.1, 'c'}},
       1.3,
       "abbbbbbbbbbcc"},
      {"a still screen between keep-alives",
       5,
       {{0.0, 'a'}, {1.0, 'a'}, {2.0, 'b'}},
       2.4,
       "aaaaaaaaaabb"},
      {"the first frame late: it also fills the time before it",
       10,
       {{0.35, 'a'}, {0.5, 'b'}},
       0.7,
       "aaaaabb"},
      {"faster than the rate: the first of a frame time at once, the newest of the rest next",
       5,
       {{0.0, 'a'}, {0.05, 'b'}, {0.08, 'c'}, {0.1, 'd'}, {0.45, 'e'}},
       1.0,
       "abdee"},
      {"arrivals between frame times take the next one",
       10,
       {{0.0, 'a'}, {0.14, 'b'}, {0.26, 'c'}},
       0.4,
       "aabc"},
      {"a frame held at the end stays out when the video is full",
       10,
       {{0.0, 'a'}, {0.02, 'b'}, {0.03, 'c'}},
       0.03,
       "ab"},
      {"a frame after a long still spell",
       15,
       {{0.0, 'a'}, {20.001, 'b'}},
       20.1,
       std::string(301, 'a') + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacedVideo video = Pace(c.fps, c.arrivals, c.end);
    EXPECT_EQ(video.shown, c.shown);
    EXPECT_FALSE(video.aheadByMoreThanAFrame);
    for (std::size_t i = 1; i < c.arrivals.size(); ++i) {
      const Arrival& arrival = c.arrivals[i];
      if (arrival.frame == c.arrivals[i - 1].frame) continue;  // a keep-alive of the same picture
      const std::size_t at = video.shown.find(arrival.frame);
      if (at == std::string::npos) continue;  // replaced by a newer one
      EXPECT_GE(static_cast<double>(at) / c.fps, arrival.at - 1e-9)
          << arrival.frame << " is shown before it arrived";
    }
  }
}

// A frame is written when it arrives, not when the next one comes; one that
// waits for the next frame time waits at most a frame.
TEST(FramePacingTest, FramesAreWrittenAsTheyArrive) {
  const int fps = 15;
  const PacedVideo video =
      Pace(fps, {{0.0, 'a'}, {3.01, 'b'}, {3.02, 'c'}, {7.5, 'd'}, {7.51, 'e'}}, 8.0);
  EXPECT_DOUBLE_EQ(video.firstWritten.at('b'), 3.01) << "after a still spell";
  EXPECT_DOUBLE_EQ(video.firstWritten.at('d'), 7.5);
  EXPECT_GT(video.firstWritten.at('c'), 3.02) << "the second frame of a frame time waits";
  EXPECT_LE(video.firstWritten.at('c'), 3.02 + 1.0 / fps + 0.01);
  // Between frames the ticks kept the file up with the clock.
  EXPECT_EQ(video.shown.find('b'), FrameTimesBefore(3.01, fps));
}

// Whatever the arrival times, the video ends no earlier than half a frame
// before the clock and at most a frame after it (the sound is padded to it).
TEST(FramePacingTest, VideoLastsAsLongAsTheClock) {
  struct Case {
    const char* name;
    int fps;
    std::vector<Arrival> arrivals;
    double end;
  };
  const Case cases[] = {
      {"steady, on time", 15, {{0.0, 'a'}, {1 / 15.0, 'b'}, {2 / 15.0, 'c'}}, 4 / 15.0},
      {"card slower than the file's rate", 15, {{0.0, 'a'}, {0.2, 'b'}, {0.4, 'c'}}, 1.0},
      {"burst faster than the rate", 5, {{0.0, 'a'}, {0.01, 'b'}, {0.02, 'c'}, {0.5, 'd'}}, 1.0},
      {"sound stops early", 10, {{0.0, 'a'}, {0.1, 'b'}, {0.2, 'c'}, {0.3, 'd'}}, 0.3},
      {"frames stop early", 30, {{0.0, 'a'}, {0.03, 'b'}}, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double seconds = static_cast<double>(Pace(c.fps, c.arrivals, c.end).shown.size()) / c.fps;
    EXPECT_GE(seconds, c.end - 0.5 / c.fps - 1e-9);
    EXPECT_LE(seconds, c.end + 1.0 / c.fps + 1e-9);
  }
  EXPECT_EQ(FramesAtEnd(0, 15), 0u);
  EXPECT_EQ(FrameTimesBefore(1 / 15.0, 15), 1u) << "a reading on a frame time is not past it";
}

// A picture of another size lands centred in the recording's size, its aspect
// kept, on even rows and columns where the chroma planes need them.
TEST(ScaledI420Test, FitsWithItsAspectBetweenBlackBorders) {
  struct Case {
    int width, height, fromWidth, fromHeight;
    ScaledI420::Rect picture;
  };
  const Case cases[] = {
      {640, 480, 640, 480, {0, 0, 640, 480}},    {640, 480, 1280, 960, {0, 0, 640, 480}},
      {640, 480, 1280, 480, {0, 120, 640, 240}}, {640, 480, 480, 960, {200, 0, 240, 480}},
      {640, 480, 100, 100, {80, 0, 480, 480}},   {800, 600, 1, 1, {100, 0, 600, 600}},
      {640, 480, 16384, 2, {0, 240, 640, 0}},    {641, 481, 320, 240, {0, 0, 641, 481}},
      {2, 2, 1920, 1080, {0, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fromWidth << "x" << c.fromHeight << " into " << c.width << "x" << c.height);
    ScaledI420 scaled;
    ASSERT_TRUE(scaled.Fit(c.width, c.height, c.fromWidth, c.fromHeight));
    const ScaledI420::Rect& picture = scaled.Picture();
    EXPECT_EQ(picture.x % 2, 0);
    EXPECT_EQ(picture.y % 2, 0);
    EXPECT_GE(picture.width, 1);
    EXPECT_GE(picture.height, 1);
    EXPECT_LE(picture.x + picture.width, c.width);
    EXPECT_LE(picture.y + picture.height, c.height);
    if (c.picture.height > 0) {
      EXPECT_EQ(picture.x, c.picture.x);
      EXPECT_EQ(picture.y, c.picture.y);
      EXPECT_EQ(picture.width, c.picture.width);
      EXPECT_EQ(picture.height, c.picture.height);
    }
  }
  ScaledI420 scaled;
  EXPECT_FALSE(scaled.Fit(640, 480, 0, 480));
  EXPECT_FALSE(scaled.Fit(0, 480, 640, 480));
}

// A white picture twice as wide as the recording: white band in the middle,
// black above and below, in all three planes.
TEST(ScaledI420Test, ScalesIntoTheBandAndPaintsTheBordersBlack) {
  const int fromWidth = 64, fromHeight = 32, width = 32, height = 32;
  std::vector<uint8_t> y(fromWidth * fromHeight, 235), u(fromWidth / 2 * fromHeight / 2, 90),
      v(u.size(), 240);
  ScaledI420 scaled;
  ASSERT_TRUE(scaled.Scale(y.data(), fromWidth, u.data(), fromWidth / 2, v.data(), fromWidth / 2,
                           fromWidth, fromHeight, width, height));
  ASSERT_EQ(scaled.Picture().y, 8);
  ASSERT_EQ(scaled.Picture().height, 16);
  for (int row = 0; row < height; ++row) {
    const bool band = row >= 8 && row < 24;
    EXPECT_EQ(scaled.Y()[row * width + 5], band ? 235 : 16) << row;
    EXPECT_EQ(scaled.U()[row / 2 * (width / 2) + 3], band ? 90 : 128) << row;
    EXPECT_EQ(scaled.V()[row / 2 * (width / 2) + 3], band ? 240 : 128) << row;
  }
  EXPECT_FALSE(
      scaled.Scale(nullptr, 0, u.data(), 0, v.data(), 0, fromWidth, fromHeight, width, height));
}

}  // namespace
