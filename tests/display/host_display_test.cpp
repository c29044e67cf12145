// The reference host end to end on an Xvfb of the test's own, with windows a
// small X client of the test's own maps, closes, grows and titles: the
// recording follows the share, and hostile titles reach the terminal as text.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/x_test_client.h"
#include "tests/display/xvfb.h"
#include "tests/support/wait.h"

namespace VANTRELL_TEST {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint32_t kRed = 0xD03020;
constexpr uint32_t kBlue = 0x3050E0;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An Xvfb of the test's own held stopped (SIGSTOP) from Stop() until this
// ends or Continue(): its sockets accept, it answers nothing.
class StoppedServer {
 public:
  explicit StoppedServer(Xvfb& server) : m_pid(server.Pid()) { Stop(); }
  ~StoppedServer() { Continue(); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;
  void Stop() { kill(m_pid, SIGSTOP); }
  void Continue() { kill(m_pid, SIGCONT); }

 private:
  pid_t m_pid;
};

// One run of vantrell-host with its standard output and error in files.
class HostRun {
 public:
  // capture: VT_SCREEN_CAPTURE for the run.
  HostRun(const fs::path& folder, const std::string& display, std::vector<std::string> arguments,
          const std::string& capture = "x11")
      : m_out(folder / "stdout.txt"), m_err(folder / "stderr.txt") {
    arguments.insert(arguments.begin(), VANTRELL_HOST_PROGRAM);
    const std::string state = (folder / "state").string();
    m_pid = fork();
    if (m_pid == 0) {
      const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("VT_SCREEN_CAPTURE", capture.c_str(), 1);
      setenv("XDG_STATE_HOME", state.c_str(), 1);
      std::vector<char*> argv;
      for (auto& word : arguments) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~HostRun() {
    if (m_pid > 0 && !m_code) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  std::string Out() const { return ReadFile(m_out); }
  std::string Err() const { return ReadFile(m_err); }
  void Interrupt() const { kill(m_pid, SIGINT); }
  void Terminate() const { kill(m_pid, SIGTERM); }
  pid_t Pid() const { return m_pid; }
  // The exit code, or -1 when the host did not end within the deadline.
  int Wait(std::chrono::seconds deadline = std::chrono::seconds(60)) {
    WaitUntil(
        [&] {
          int status = 0;
          if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
          m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        deadline);
    return m_code.value_or(-1);
  }

 private:
  fs::path m_out, m_err;
  pid_t m_pid = -1;
  std::optional<int> m_code;
};

// A YUV4MPEG2 file as far as it is written: its size and its whole frames.
struct Y4m {
  int width = 0, height = 0;
  std::vector<std::string> frames;  // the planes of each frame
};
Y4m ReadY4m(const fs::path& path) {
  Y4m video;
  const std::string bytes = ReadFile(path);
  const std::size_t headerEnd = bytes.find('\n');
  if (bytes.rfind("YUV4MPEG2 ", 0) != 0 || headerEnd == std::string::npos) return video;
  const std::string header = bytes.substr(0, headerEnd);
  video.width = std::stoi(header.substr(header.find(" W") + 2));
  video.height = std::stoi(header.substr(header.find(" H") + 2));
  const std::size_t planes =
      static_cast<std::size_t>(video.width) * video.height +
      2 * static_cast<std::size_t>((video.width + 1) / 2) * ((video.height + 1) / 2);
  for (std::size_t at = headerEnd + 1; at + 6 + planes <= bytes.size(); at += 6 + planes)
    video.frames.push_back(bytes.substr(at + 6, planes));
  return video;
}

class HostDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new Xvfb("800x600x24");
    s_started = s_server->Start();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_started) << s_server->Error();
    folder = fs::temp_directory_path() /
             ("vantrell-host-display-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    client = std::make_unique<XTestClient>(s_server->Display());
    ASSERT_TRUE(client->Connected());
  }
  void TearDown() override {
    client.reset();
    fs::remove_all(folder);
  }
  std::unique_ptr<HostRun> Run(std::vector<std::string> arguments) {
    return std::make_unique<HostRun>(folder, s_server->Display(), std::move(arguments));
  }

  static Xvfb* s_server;
  static bool s_started;
  fs::path folder;
  std::unique_ptr<XTestClient> client;
};

Xvfb* HostDisplayTest::s_server = nullptr;
bool HostDisplayTest::s_started = false;

// Closed 1 s or so into a long share: the host ends the recording, says why
// and exits 3; the video lasts about as long as the window did, not --seconds.
TEST_F(HostDisplayTest, AWindowThatClosesEndsTheRecording) {
  const uint32_t window = client->CreateWindow(40, 40, 320, 240, kRed, "closes soon");
  client->Sync();
  const fs::path out = folder / "closed";
  auto host = Run({"share", "window", "--id", fmt::format("{:#x}", window), "--seconds", "60",
                   "--fps", "10", "--format", "y4m", "--out", out.string()});
  // The first frames are in the file: the share runs.
  ASSERT_TRUE(WaitUntil([&] { return ReadY4m(out / "video.y4m").frames.size() >= 2; }))
      << host->Out() << host->Err();
  client->Destroy(window);
  client->Sync();
  ASSERT_EQ(host->Wait(), 3) << host->Out() << host->Err();
  EXPECT_THAT(host->Err(),
              ::testing::ContainsRegex("the share ended after [0-9.]+ s: window [^\n]* is gone"));
  EXPECT_THAT(host->Out(), HasSubstr("stopped         the share ended after"));
  const Y4m video = ReadY4m(out / "video.y4m");
  EXPECT_EQ(video.width, 320);
  EXPECT_GE(video.frames.size(), 2u);
  EXPECT_LT(video.frames.size(), 300u) << "the recording went on after the window closed";
  EXPECT_TRUE(fs::exists(out / "last.png"));
  EXPECT_THAT(ReadFile(out / "timeline.txt"), HasSubstr("NotifyShareStatus 13800834"));
}

// The X server ends mid-share: the recording ends with it, exit 3, and the
// files are whole.
TEST_F(HostDisplayTest, ADisplayThatEndsEndsTheRecording) {
  Xvfb own("640x480x24");
  ASSERT_TRUE(own.Start()) << own.Error();
  const fs::path out = folder / "lost";
  HostRun host(folder, own.Display(),
               {"share", "desktop", "0", "--seconds", "60", "--fps", "10", "--format", "y4m",
                "--out", out.string()});
  ASSERT_TRUE(WaitUntil([&] { return ReadY4m(out / "video.y4m").frames.size() >= 2; }))
      << host.Out() << host.Err();
  own.Stop();
  ASSERT_EQ(host.Wait(), 3) << host.Out() << host.Err();
  EXPECT_THAT(host.Err(), HasSubstr("the share ended after"));
  const Y4m video = ReadY4m(out / "video.y4m");
  EXPECT_EQ(video.width, 640);
  EXPECT_LT(video.frames.size(), 300u);
}

// A server that admits only clients with its cookie: the host, connecting
// by itself, finds the user's cookie in XAUTHORITY as any X client does; one
// without it is refused, which is not a server that does not answer.
TEST_F(HostDisplayTest, AServerWithAccessControlAdmitsTheHostWithTheUsersCookie) {
  const std::string cookie = "00112233445566778899aabbccddeeff";
  const fs::path serverAuth = folder / "server.auth", userAuth = folder / "user.auth",
                 strangerAuth = folder / "stranger.auth";
  ASSERT_EQ(
      std::system(fmt::format("xauth -q -f '{}' add :0 . {}", serverAuth.string(), cookie).c_str()),
      0);
  Xvfb own("640x480x24", {}, {"-auth", serverAuth.string()});
  ASSERT_TRUE(own.Start()) << own.Error();
  ASSERT_EQ(std::system(fmt::format("xauth -q -f '{}' add '{}' . {}", userAuth.string(),
                                    own.Display(), cookie)
                            .c_str()),
            0);
  ASSERT_EQ(std::system(fmt::format("xauth -q -f '{}' add '{}' . {}", strangerAuth.string(),
                                    own.Display(), std::string(32, '1'))
                            .c_str()),
            0);
  const char* before = std::getenv("XAUTHORITY");
  const std::string saved = before != nullptr ? before : "";
  setenv("XAUTHORITY", userAuth.c_str(), 1);
  HostRun admitted(folder, own.Display(), {"list"});
  const int admittedCode = admitted.Wait(std::chrono::seconds(20));
  const std::string admittedOut = admitted.Out(), admittedErr = admitted.Err();
  setenv("XAUTHORITY", strangerAuth.c_str(), 1);
  HostRun refused(folder, own.Display(), {"list"});
  const int refusedCode = refused.Wait(std::chrono::seconds(20));
  const std::string refusedErr = refused.Err();
  if (before != nullptr) {
    setenv("XAUTHORITY", saved.c_str(), 1);
  } else {
    unsetenv("XAUTHORITY");
  }
  ASSERT_EQ(admittedCode, 0) << admittedErr;
  EXPECT_THAT(admittedOut, HasSubstr("640x480 at (0,0)"));
  EXPECT_EQ(refusedCode, 0) << refusedErr;
  EXPECT_THAT(refusedErr, HasSubstr(fmt::format("capture backend: none (display \"{}\" cannot be "
                                                "opened)",
                                                own.Display())));
}

// The X server is stopped before the host connects: connecting gives up
// after about a second, the host says the display does not answer and exits
// 1; auto falls through to the next backend and says why.
TEST_F(HostDisplayTest, AStoppedDisplayAtConnectFailsClearlyAndSoon) {
  Xvfb own("640x480x24");
  ASSERT_TRUE(own.Start()) << own.Error();
  const std::string answer = fmt::format("display \"{}\" does not answer", own.Display());
  StoppedServer stopped(own);
  struct Case {
    std::vector<std::string> arguments;
    std::string capture;
    int code;
    std::string says;
  };
  const fs::path out = folder / "never";
  for (const Case& c : {
           Case{{"list"}, "x11", 1, "vantrell-host: " + answer},
           Case{{"share", "desktop", "0", "--seconds", "5", "--out", out.string()},
                "x11",
                1,
                "vantrell-host: " + answer},
           Case{{"share", "window", "--id", "0x200001", "--seconds", "5", "--out", out.string()},
                "x11",
                1,
                "vantrell-host: " + answer},
           Case{{"list"}, "auto", 0, "capture backend: synthetic (x11: " + answer},
       }) {
    const std::string name = c.capture + " " + c.arguments.front();
    HostRun host(folder, own.Display(), c.arguments, c.capture);
    // A 1 s deadline, with room for a loaded machine.
    ASSERT_EQ(host.Wait(std::chrono::seconds(10)), c.code) << name << host.Out() << host.Err();
    EXPECT_THAT(host.Err(), HasSubstr(c.says)) << name;
  }
  EXPECT_FALSE(fs::exists(out)) << "a failed start left its folder";
}

// Another client holds the server (XGrabServer) for longer than the host
// runs: the server answers no new client's setup meanwhile, so list ends in a
// moment saying the display does not answer.
TEST_F(HostDisplayTest, AListOfAGrabbedDisplayEndsWhileTheGrabLasts) {
  XTestClient grabber(s_server->Display());
  ASSERT_TRUE(grabber.Connected());
  grabber.GrabServer();
  grabber.Sync();
  auto host = Run({"list"});
  const int code = host->Wait(std::chrono::seconds(10));
  grabber.UngrabServer();
  grabber.Sync();
  ASSERT_EQ(code, 1) << "list waited for the grab, or " << host->Err();
  EXPECT_THAT(host->Err(), HasSubstr(fmt::format("vantrell-host: display \"{}\" does not answer",
                                                 s_server->Display())));
  // Let go, the display lists again.
  auto again = Run({"list"});
  ASSERT_EQ(again->Wait(), 0) << again->Err();
  EXPECT_THAT(again->Out(), HasSubstr("800x600 at (0,0)"));
}

// The U (blue-difference) sample of the newest whole frame at pixel (x, y);
// -1 when there is none. Blue is high, red low.
int NewestU(const fs::path& file, int x, int y) {
  const Y4m video = ReadY4m(file);
  if (video.frames.empty() || x >= video.width || y >= video.height) return -1;
  const std::size_t u = static_cast<std::size_t>(video.width) * video.height;
  const int chromaWidth = (video.width + 1) / 2;
  return static_cast<uint8_t>(video.frames.back()[u + (y / 2) * chromaWidth + x / 2]);
}

// The server held by another client (XGrabServer) or stopped (SIGSTOP) for
// seconds in the middle of a share: grabs go unanswered, which is no answer
// about the source, so the share goes on to its end (exit 0) and shows what
// changed once the server serves again.
TEST_F(HostDisplayTest, AShareOutlivesAServerThatIsHeldForSeconds) {
  enum class Hold { kGrab, kStop };
  struct Case {
    const char* name;
    bool window;
    Hold hold;
    std::chrono::milliseconds lasting;
  };
  for (const Case& c : {
           Case{"window share, server grabbed", true, Hold::kGrab, std::chrono::milliseconds(1600)},
           Case{"desktop share, server grabbed", false, Hold::kGrab,
                std::chrono::milliseconds(2600)},
           Case{"window share, server stopped", true, Hold::kStop, std::chrono::milliseconds(3000)},
           Case{"desktop share, server stopped", false, Hold::kStop,
                std::chrono::milliseconds(3000)},
       }) {
    Xvfb own("640x480x24");
    ASSERT_TRUE(own.Start()) << own.Error();
    XTestClient painter(own.Display());
    ASSERT_TRUE(painter.Connected());
    const uint32_t window = painter.CreateWindow(40, 40, 320, 240, kRed, "held");
    painter.Sync();
    const fs::path out = folder / (c.window ? "window" : "desktop");
    fs::remove_all(out);
    std::vector<std::string> arguments = {"share"};
    if (c.window) {
      arguments.insert(arguments.end(), {"window", "--id", std::to_string(window)});
    } else {
      arguments.insert(arguments.end(), {"desktop", "0"});
    }
    arguments.insert(arguments.end(),
                     {"--seconds", "12", "--fps", "10", "--format", "y4m", "--out", out.string()});
    HostRun host(folder, own.Display(), arguments);
    // Where the window's middle is in the recording.
    const int x = c.window ? 160 : 200, y = c.window ? 120 : 160;
    ASSERT_TRUE(WaitUntil([&] {
      const int u = NewestU(out / "video.y4m", x, y);
      return u >= 0 && u < 128;
    })) << c.name
        << host.Out() << host.Err();
    {
      XTestClient grabber(own.Display());
      std::optional<StoppedServer> stopped;
      if (c.hold == Hold::kGrab) {
        grabber.GrabServer();
        grabber.Sync();
      } else {
        stopped.emplace(own);
      }
      std::this_thread::sleep_for(c.lasting);
      if (c.hold == Hold::kGrab) {
        grabber.UngrabServer();
        grabber.Sync();
      }
    }
    painter.Fill(window, kBlue);
    painter.Sync();
    EXPECT_TRUE(WaitUntil([&] { return NewestU(out / "video.y4m", x, y) > 160; }))
        << c.name << ": no frame after the server served again\n"
        << host.Err();
    EXPECT_EQ(host.Wait(), 0) << c.name << host.Out() << host.Err();
    EXPECT_THAT(host.Err(), Not(HasSubstr("the share ended after"))) << c.name;
  }
}

// True once process pid handles SIGTERM itself (its handler is installed).
bool CatchesTerm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    }
  }
  return false;
}

// The first SIGTERM or SIGINT ends the host soon (130) whatever the display
// does: during start-up, while connecting to a stopped server, it is an
// interruption, not "does not answer"; mid-share with the server stopped, the
// files are finished.
TEST_F(HostDisplayTest, TheFirstInterruptEndsTheHostWhateverTheDisplayDoes) {
  Xvfb own("640x480x24");
  ASSERT_TRUE(own.Start()) << own.Error();
  {
    StoppedServer stopped(own);
    const fs::path out = folder / "starting";
    HostRun host(folder, own.Display(),
                 {"share", "desktop", "0", "--seconds", "30", "--out", out.string()});
    ASSERT_TRUE(WaitUntil([&] { return CatchesTerm(host.Pid()); }));
    host.Terminate();
    ASSERT_EQ(host.Wait(std::chrono::seconds(10)), 130) << host.Out() << host.Err();
    EXPECT_THAT(host.Err(), HasSubstr("vantrell-host: interrupted"));
    EXPECT_THAT(host.Err(), Not(HasSubstr("does not answer")));
    EXPECT_FALSE(fs::exists(out)) << "an interrupted start left its folder";
  }
  const fs::path out = folder / "sharing";
  HostRun host(folder, own.Display(),
               {"share", "desktop", "0", "--seconds", "60", "--fps", "10", "--format", "y4m",
                "--out", out.string()});
  ASSERT_TRUE(WaitUntil([&] { return ReadY4m(out / "video.y4m").frames.size() >= 2; }))
      << host.Out() << host.Err();
  StoppedServer stopped(own);
  host.Interrupt();
  // Within the host's 2.5 s grace, with room for a loaded machine.
  ASSERT_EQ(host.Wait(std::chrono::seconds(10)), 130) << host.Out() << host.Err();
  EXPECT_THAT(host.Out(), HasSubstr("stopped         interrupted"));
  EXPECT_TRUE(fs::exists(out / "last.png"));
  EXPECT_THAT(ReadFile(out / "timeline.txt"), HasSubstr("NotifyShareStatus"));
  EXPECT_GE(ReadY4m(out / "video.y4m").frames.size(), 2u);
}

// Grown to twice its size with new content on the right: the recording keeps
// its first size and shows the new picture scaled into it, not the old one.
TEST_F(HostDisplayTest, AWindowThatGrowsIsScaledIntoTheRecording) {
  const uint32_t window = client->CreateWindow(40, 40, 320, 240, kRed, "grows");
  client->Sync();
  const fs::path out = folder / "grown";
  auto host = Run({"share", "window", "--id", std::to_string(window), "--seconds", "60", "--fps",
                   "10", "--format", "y4m", "--out", out.string()});
  ASSERT_TRUE(WaitUntil([&] { return ReadY4m(out / "video.y4m").frames.size() >= 2; }))
      << host->Out() << host->Err();
  client->Resize(window, 640, 480);
  client->CreateChild(window, 320, 0, 320, 480, kBlue);
  client->Sync();
  // Blue has a high U: the right half of the newest frame turns blue.
  const auto rightHalfBlue = [&] {
    const Y4m video = ReadY4m(out / "video.y4m");
    if (video.frames.empty() || video.width != 320) return false;
    const std::string& frame = video.frames.back();
    const std::size_t u = static_cast<std::size_t>(video.width) * video.height;
    const int chromaWidth = video.width / 2, row = video.height / 4;
    const auto left = static_cast<uint8_t>(frame[u + row * chromaWidth + chromaWidth / 4]);
    const auto right = static_cast<uint8_t>(frame[u + row * chromaWidth + chromaWidth * 3 / 4]);
    return right > 160 && left < 128;
  };
  EXPECT_TRUE(WaitUntil(rightHalfBlue)) << "the video froze at the old size";
  host->Interrupt();
  ASSERT_EQ(host->Wait(), 130) << host->Out() << host->Err();
  EXPECT_THAT(host->Out(), ::testing::ContainsRegex("320x240, [1-9][0-9]* scaled to fit"));
  EXPECT_THAT(host->Out(), HasSubstr("dropped frames  0"));
}

// A still desktop delivers a frame a second or so: the frame times between go
// into the file as longer frames, not encoded copies, and a delivered frame
// that shows nothing new is no picture of its own either: the file holds a
// picture each key frame interval (2 s) and the last, nothing more.
TEST_F(HostDisplayTest, AStillDesktopIsEncodedAsLongerFrames) {
  const fs::path out = folder / "still";
  auto host = Run({"share", "desktop", "0", "--seconds", "4", "--format", "mkv", "--json", "--out",
                   out.string()});
  ASSERT_EQ(host->Wait(), 0) << host->Out() << host->Err();
  const std::string summary = host->Out();
  // The video object's counts.
  const std::size_t video = summary.find("\"video\": {");
  ASSERT_NE(video, std::string::npos) << summary;
  const auto field = [&](const std::string& name) {
    const std::size_t at = summary.find("\"" + name + "\": ", video);
    return at == std::string::npos ? -1 : std::atoll(summary.c_str() + at + name.size() + 4);
  };
  const long long written = field("frames"), repeated = field("repeated");
  ASSERT_GE(repeated, 20) << summary;
  const std::string command =
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
      "stream=nb_read_packets -of csv=p=0 '" +
      (out / "recording.mkv").string() + "'";
  std::FILE* probe = popen(command.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof(line), probe) != nullptr;
  pclose(probe);
  ASSERT_TRUE(read);
  EXPECT_LE(std::atoll(line), 4) << summary;
  EXPECT_GE(written - repeated, 3) << "the share delivered too few frames to tell";
}

// A still desktop's pictures leave the encoder as they come, not once later
// ones push them out, and a cluster whose last picture is half a second old
// goes to the file: a recorder killed 5.5 s in, without sound, leaves a file
// whose video reaches the picture at 4 s (one each key frame interval, 2 s;
// the next, at 6 s, would close the cluster too late).
// Each codec.
TEST_F(HostDisplayTest, AStillDesktopKilledMidwayLeavesItsPicturesInTheFile) {
  for (const std::string codec : {"h264", "vp9", "vp8"}) {
    SCOPED_TRACE(codec);
    const fs::path out = folder / ("killed-" + codec);
    auto host = Run({"share", "desktop", "0", "--seconds", "60", "--format", "mkv", "--codec",
                     codec, "--out", out.string()});
    const fs::path file = out / "recording.mkv";
    ASSERT_TRUE(WaitUntil([&] {
      std::error_code error;
      return fs::file_size(file, error) > 0 && !error;
    })) << host->Out()
        << host->Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    kill(host->Pid(), SIGKILL);
    ASSERT_EQ(host->Wait(), 128 + SIGKILL);
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
        file.string() + "'";
    std::FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    double last = -1;
    int packets = 0;
    for (char line[64] = {}; std::fgets(line, sizeof(line), probe) != nullptr; ++packets)
      last = std::max(last, std::atof(line));
    pclose(probe);
    EXPECT_GE(last, 3.9) << packets << " video packets in the file";
  }
}

// A screen that changes every 200 ms reaches the encoded file picture for
// picture: lossless H.264, each frame averaged to one pixel, shows only
// colours that were painted, in the order they were painted, ending on the
// last. The recording outlasts the painting by seconds, for slow builds.
TEST_F(HostDisplayTest, AChangingScreenReachesTheEncodedFileInOrder) {
  std::vector<uint32_t> colours = {0x000000};
  for (uint32_t i = 1; i < 13; ++i) {
    colours.push_back(((i * 0x47u) & 0xFFu) << 16 | ((i * 0x95u) & 0xFFu) << 8 |
                      ((i * 0x2Bu + 0x40u) & 0xFFu));
  }
  const uint32_t window = client->CreateWindow(0, 0, 800, 600, colours[0], "");
  client->Sync();
  const fs::path out = folder / "changing";
  const fs::path file = out / "recording.mkv";
  auto host = Run({"share", "desktop", "0", "--seconds", "6", "--format", "mkv", "--crf", "0",
                   "--out", out.string()});
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code error;
    return fs::file_size(file, error) > 0 && !error;
  })) << host->Out()
      << host->Err();
  for (std::size_t i = 1; i < colours.size(); ++i) {
    client->Fill(window, colours[i]);
    client->Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(host->Wait(), 0) << host->Out() << host->Err();
  const std::string command = "ffmpeg -v error -i '" + file.string() +
                              "' -vf scale=1:1:flags=area -f rawvideo -pix_fmt rgb24 -";
  std::FILE* decode = popen(command.c_str(), "r");
  ASSERT_NE(decode, nullptr);
  std::vector<int> shown;  // the colour each frame shows, by index
  for (unsigned char pixel[3]; std::fread(pixel, 1, 3, decode) == 3;) {
    int nearest = -1;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const uint32_t c = colours[i];
      const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xFF),
                b = static_cast<int>(c & 0xFF);
      if (std::abs(r - pixel[0]) <= 8 && std::abs(g - pixel[1]) <= 8 && std::abs(b - pixel[2]) <= 8)
        nearest = static_cast<int>(i);
    }
    ASSERT_GE(nearest, 0) << fmt::format("frame {} shows #{:02X}{:02X}{:02X}, never painted",
                                         shown.size(), pixel[0], pixel[1], pixel[2]);
    shown.push_back(nearest);
  }
  pclose(decode);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown.back(), static_cast<int>(colours.size()) - 1) << ::testing::PrintToString(shown);
  std::vector<int> distinct = shown;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Enough to tell the share followed the changes.
  EXPECT_GE(distinct.size(), colours.size() / 3) << ::testing::PrintToString(shown);
}

// Titles with escape sequences and a forged line: each window stays one line
// and no control character reaches the terminal; --json keeps the text.
TEST_F(HostDisplayTest, TitlesReachTheTerminalAsText) {
  client->CreateWindow(10, 10, 100, 80, kRed, "\x1b]0;owned\x07\x1b[2J");
  client->CreateWindow(120, 10, 100, 80, kRed, "evil\n  7: id 1, \"forged\" (x), 1x1");
  client->CreateWindow(230, 10, 100, 80, kRed, "abc\xE2\x80\xAEgpj.exe");
  client->Sync();
  auto host = Run({"list"});
  ASSERT_EQ(host->Wait(), 0) << host->Err();
  const std::string out = host->Out();
  EXPECT_THAT(out, HasSubstr("\\u{001B}]0;owned\\u{0007}\\u{001B}[2J"));
  EXPECT_THAT(out, HasSubstr("evil\\u{000A}  7: id 1"));
  EXPECT_THAT(out, HasSubstr("abc\\u{202E}gpj.exe"));
  EXPECT_THAT(out, Not(HasSubstr("\n  7: id 1")));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);

  auto json = Run({"list", "--json", "-q"});
  ASSERT_EQ(json->Wait(), 0) << json->Err();
  EXPECT_THAT(json->Out(), HasSubstr("\\u001b]0;owned\\u0007"));
  EXPECT_THAT(json->Out(), HasSubstr("evil\\n  7: id 1"));
}

}  // namespace
}  // namespace VANTRELL_TEST
