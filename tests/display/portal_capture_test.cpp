// The portal backend end to end: the reference host, run as the session's
// user (the session bus admits only it, and the portal inspects its callers),
// shares through xdg-desktop-portal and xdg-desktop-portal-wlr on a headless
// sway session of the test's own, and the recording is read back. Skipped
// when sway or a portal service is not installed.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stand_in/screen_capture_control.h"
#include "tests/display/frame_probe.h"
#include "tests/display/painter_process.h"
#include "tests/display/portal_services.h"
#include "tests/display/sway_session.h"
#include "tests/support/wait.h"

namespace VANTRELL_TEST {

// This binary's path, and the argument that makes it run shares through the
// capture library instead of the tests (LibraryShare).
extern const char* g_self;
constexpr const char* kLibraryShare = "--library-share";

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kOrange = 0xFF8000;  // the session's background
constexpr uint32_t kBlue = 0x3050E0;
constexpr uint32_t kRed = 0xD03020;
constexpr uint32_t kGreen = 0x30C040;

std::string ErrorText(int error) { return std::system_category().message(error); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frames of a 4:2:0 y4m file.
struct Video {
  int width = 0;
  int height = 0;
  std::vector<std::string> frames;  // Y, then U, then V

  static Video Read(const std::string& path) {
    Video video;
    const std::string data = ReadFile(path);
    const size_t headerEnd = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || headerEnd == std::string::npos) return video;
    std::sscanf(data.c_str(), "YUV4MPEG2 W%d H%d", &video.width, &video.height);
    const size_t frameSize =
        static_cast<size_t>(video.width) * video.height +
        2 * static_cast<size_t>((video.width + 1) / 2) * ((video.height + 1) / 2);
    size_t at = headerEnd + 1;
    while (at < data.size()) {
      const size_t line = data.find('\n', at);
      if (line == std::string::npos || data.compare(at, 5, "FRAME") != 0) break;
      if (line + 1 + frameSize > data.size()) break;
      video.frames.push_back(data.substr(line + 1, frameSize));
      at = line + 1 + frameSize;
    }
    return video;
  }
  // The colour at (x, y) of frame index.
  Yuv At(size_t index, int x, int y) const {
    const std::string& f = frames.at(index);
    const size_t chromaWidth = static_cast<size_t>((width + 1) / 2);
    const size_t chroma = chromaWidth * ((height + 1) / 2);
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t c = static_cast<size_t>(y / 2) * chromaWidth + x / 2;
    return {static_cast<uint8_t>(f[static_cast<size_t>(y) * width + x]),
            static_cast<uint8_t>(f[luma + c]), static_cast<uint8_t>(f[luma + chroma + c])};
  }
};

// The one session of the suite, with the portal's services.
SwaySession* g_session = nullptr;
PortalServices* g_services = nullptr;
bool g_started = false;

class SessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_services;
    g_services = nullptr;
    delete g_session;
    g_session = nullptr;
  }
};

class PortalCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SwaySession::Installed()) GTEST_SKIP() << "sway is not installed (scripts/setup.sh)";
    if (!PortalServices::Installed()) {
      GTEST_SKIP() << "a portal service is not installed (scripts/setup.sh)";
    }
    if (g_session == nullptr) {
      g_session = new SwaySession(1, "#ff8000", kWidth, kHeight);
      g_services = new PortalServices(*g_session, VANTRELL_PORTAL_SHIM);
      g_started = g_session->Start();
      ASSERT_TRUE(g_started) << g_session->Error();
      g_started = g_services->Start();
    }
    ASSERT_TRUE(g_started) << g_session->Error() << g_services->Error();
    static int run = 0;
    m_out = fmt::format("{}/share-{}", g_session->Folder(), ++run);
  }
  void TearDown() override { m_painter.Stop(); }

  // vantrell-host with arguments as the session's user; its exit code, its
  // output in output.
  int Host(std::vector<std::string> arguments, std::string* output,
           SwaySession* session = g_session, PortalServices* services = g_services) {
    arguments.insert(arguments.begin(), std::string(VANTRELL_BIN_DIR) + "/vantrell-host");
    std::vector<std::string> extra = services->Environment();
    extra.push_back("VT_SOUND_SOURCE=tone");
    return session->RunAsUser(arguments, extra, output, std::chrono::seconds(60));
  }
  std::vector<std::string> Share(int seconds) const { return Share(seconds, m_out); }
  static std::vector<std::string> Share(int seconds, const std::string& out) {
    return {
        "share", "desktop", "0",        "--capture", "portal", "--seconds", std::to_string(seconds),
        "--fps", "10",      "--format", "y4m",       "--out",  out};
  }
  // Whether the share running in the background has written a frame.
  bool Recording() const { return Recording(m_out); }
  static bool Recording(const std::string& out) {
    struct stat info {};
    return stat((out + "/video.y4m").c_str(), &info) == 0 &&
           info.st_size > static_cast<off_t>(kWidth) * kHeight;
  }

  // A window of the test's own, painted in one colour, in the centre of the
  // session's output (the session floats it).
  void StartPainter(int w, int h, uint32_t colour, SwaySession* session = g_session) {
    ASSERT_TRUE(m_painter.Start(VANTRELL_WAYLAND_PAINTER, session->Socket(), w, h, colour));
  }
  void Repaint(uint32_t colour) { ASSERT_TRUE(m_painter.Repaint(colour)); }
  // Repaints the painter's window, green and blue in turn, until the share
  // running in share has recorded a frame (deadline 30 s).
  void PaintUntilRecording(std::future<int>& share, std::string& output) {
    bool green = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Recording()) {
      if (std::chrono::steady_clock::now() >= deadline ||
          share.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
        FAIL() << "no recording; the host exited " << share.get() << ":\n" << output;
      }
      ASSERT_NO_FATAL_FAILURE(Repaint(green ? kGreen : kBlue));
      green = !green;
    }
  }
  // Runs a 30 s share on a session of its own (the shared one keeps its
  // services), calls end once the share records, and expects the share to
  // end early (the host's exit code 3) saying why.
  void EndMidShare(const std::function<void(PortalServices&)>& end, const std::string& why) {
    SwaySession session(1, "#ff8000", kWidth, kHeight);
    PortalServices services(session, VANTRELL_PORTAL_SHIM);
    ASSERT_TRUE(session.Start()) << session.Error();
    ASSERT_TRUE(services.Start()) << services.Error();
    const std::string out = session.Folder() + "/share";
    std::string output;
    auto share = std::async(std::launch::async,
                            [&] { return Host(Share(30, out), &output, &session, &services); });
    if (!WaitUntil([&] { return Recording(out); }, std::chrono::seconds(30))) {
      FAIL() << "no recording; the host exited " << share.get() << ":\n" << output;
    }
    ASSERT_NO_FATAL_FAILURE(end(services));
    EXPECT_EQ(share.get(), 3) << output;
    EXPECT_THAT(output, HasSubstr(why)) << output;
  }

  std::string m_out;
  PainterProcess m_painter;
};

// The portal chooses the source: one desktop, the screen the dialog picks,
// 0 x 0 before a share has started; xdg-desktop-portal-wlr shares no
// windows, so there is no window entry.
TEST_F(PortalCaptureTest, ListsOneDesktopForTheDialog) {
  std::string output;
  ASSERT_EQ(Host({"list", "--json", "--capture", "portal"}, &output), 0) << output;
  const auto list = nlohmann::json::parse(output.substr(output.find('{')), nullptr, false);
  ASSERT_TRUE(list.is_object()) << output;
  EXPECT_EQ(list["backend"], "portal");
  ASSERT_EQ(list["desktops"].size(), 1u) << output;
  EXPECT_EQ(list["desktops"][0]["id"], 1);
  EXPECT_EQ(list["desktops"][0]["width"], 0);
  EXPECT_EQ(list["desktops"][0]["height"], 0);
  EXPECT_TRUE(list["windows"].empty()) << output;
}

// The portal stream sends frames only when the screen changed. The first
// frame of a share needs a change too: xdg-desktop-portal-wlr 0.7 keeps the
// compositor's damage tracking from one cast to the next, so on a screen
// still since an earlier share the first frame waits for the next change.
// The tests paint a small window until the recording has begun.
//
// After that the screen stays still: the share still lasts its length, every
// frame shows the background around the window.
TEST_F(PortalCaptureTest, AStillScreenIsRecordedForTheWholeShare) {
  ASSERT_NO_FATAL_FAILURE(StartPainter(64, 48, kBlue));
  std::string output;
  auto share = std::async(std::launch::async, [&] { return Host(Share(3), &output); });
  ASSERT_NO_FATAL_FAILURE(PaintUntilRecording(share, output));
  ASSERT_EQ(share.get(), 0) << output;
  EXPECT_THAT(output, HasSubstr("capture backend: portal"));
  const Video video = Video::Read(m_out + "/video.y4m");
  ASSERT_EQ(video.width, kWidth) << output;
  ASSERT_EQ(video.height, kHeight);
  EXPECT_GE(video.frames.size(), 29u) << output;
  const Yuv orange = Bt601(kOrange);
  for (size_t i = 0; i < video.frames.size(); i += 5) {
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{kWidth - 6, 5}, std::pair{5, kHeight - 6},
                               std::pair{kWidth - 6, kHeight - 6}}) {
      const Yuv seen = video.At(i, x, y);
      EXPECT_TRUE(Near(seen, orange))
          << "frame " << i << " at " << x << "," << y << ": " << Show(seen);
    }
  }
}

// A window repainted during the share reaches the recording where it is,
// each colour in turn; the background around it stays.
TEST_F(PortalCaptureTest, AClientDrawingDuringTheShareIsRecorded) {
  ASSERT_NO_FATAL_FAILURE(StartPainter(200, 150, kBlue));
  std::string output;
  // Long enough that the repaint's frame comes through a loaded machine's
  // portal before the share ends.
  auto share = std::async(std::launch::async, [&] { return Host(Share(6), &output); });
  ASSERT_NO_FATAL_FAILURE(PaintUntilRecording(share, output));
  ASSERT_NO_FATAL_FAILURE(Repaint(kRed));
  ASSERT_EQ(share.get(), 0) << output;
  const Video video = Video::Read(m_out + "/video.y4m");
  ASSERT_FALSE(video.frames.empty()) << output;
  const size_t last = video.frames.size() - 1;
  const int cx = kWidth / 2, cy = kHeight / 2;
  EXPECT_TRUE(Near(video.At(last, cx, cy), Bt601(kRed))) << Show(video.At(last, cx, cy));
  EXPECT_TRUE(Near(video.At(last, cx - 120, cy), Bt601(kOrange)));
  EXPECT_TRUE(Near(video.At(last, 5, 5), Bt601(kOrange))) << Show(video.At(last, 5, 5));
  // The blue and green of the first frames came before the red.
  size_t firstRed = video.frames.size();
  for (size_t i = 0; i < video.frames.size() && firstRed == video.frames.size(); ++i) {
    if (Near(video.At(i, cx, cy), Bt601(kRed))) firstRed = i;
  }
  ASSERT_GT(firstRed, 0u);
  const Yuv before = video.At(firstRed - 1, cx, cy);
  EXPECT_TRUE(Near(before, Bt601(kBlue)) || Near(before, Bt601(kGreen))) << Show(before);
}

// The shared output's mode changes mid-share: the stream renegotiates, its
// buffers are replaced while the share runs, and the share follows the new
// size (the host scales those frames into the recording's size). On a
// session of its own: the mode stays changed.
TEST_F(PortalCaptureTest, TheShareFollowsAModeChangeOfTheSharedOutput) {
  SwaySession session(1, "#ff8000", kWidth, kHeight);
  PortalServices services(session, VANTRELL_PORTAL_SHIM);
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(services.Start()) << services.Error();
  ASSERT_NO_FATAL_FAILURE(StartPainter(64, 48, kBlue, &session));
  const std::string out = session.Folder() + "/share";
  std::string output;
  auto share = std::async(std::launch::async,
                          [&] { return Host(Share(8, out), &output, &session, &services); });
  bool green = true;
  const auto paint = [&] {
    ASSERT_NO_FATAL_FAILURE(Repaint(green ? kGreen : kBlue));
    green = !green;
  };
  while (!Recording(out)) {
    if (share.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      FAIL() << "no recording; the host exited " << share.get() << ":\n" << output;
    }
    ASSERT_NO_FATAL_FAILURE(paint());
  }
  std::string said;
  ASSERT_TRUE(session.Message({"output", "HEADLESS-1", "mode", "320x240"}, &said)) << said;
  // The screen keeps changing so that frames of the new size come.
  while (share.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    ASSERT_NO_FATAL_FAILURE(paint());
  }
  ASSERT_EQ(share.get(), 0) << output;
  // "frames N delivered, 640x480, M scaled to fit": M frames came at 320x240.
  const size_t at = output.find(" scaled to fit");
  ASSERT_NE(at, std::string::npos) << output;
  const size_t number = output.find_last_of(' ', at - 1) + 1;
  EXPECT_GT(std::stoi(output.substr(number, at - number)), 0) << output;
  const Video video = Video::Read(out + "/video.y4m");
  ASSERT_EQ(video.width, kWidth) << output;
  ASSERT_FALSE(video.frames.empty()) << output;
  EXPECT_TRUE(Near(video.At(video.frames.size() - 1, 5, 5), Bt601(kOrange)))
      << Show(video.At(video.frames.size() - 1, 5, 5));
}

// A turned or mirrored output shared through the portal: the producer sends
// the frames as the output scans them out and says how in the buffers'
// transform meta; the recording is upright, in pixels. A window of four
// coloured quarters (wayland_painter.cpp) centred on the output shows each
// quarter where it is on screen. The capture library's own list, while a
// share runs, shows the output as seen. On a session of its own: its
// transform and scale change.
TEST_F(PortalCaptureTest, ATurnedOrMirroredOutputIsRecordedUpright) {
  SwaySession session(1, "#ff8000", kWidth, kHeight);
  PortalServices services(session, VANTRELL_PORTAL_SHIM);
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(services.Start()) << services.Error();
  const struct {
    const char* transform;
    int width, height;  // upright
  } cases[] = {{"90", kHeight, kWidth}, {"270", kHeight, kWidth}, {"flipped", kWidth, kHeight}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transform);
    std::string said;
    ASSERT_TRUE(session.Message({"output", "HEADLESS-1", "transform", c.transform}, &said)) << said;
    PainterProcess painter;
    ASSERT_TRUE(painter.Start(VANTRELL_WAYLAND_PAINTER, session.Socket(), 200, 100, kRed, true));
    const std::string out = session.Folder() + "/share-" + c.transform;
    std::string output;
    auto share = std::async(std::launch::async,
                            [&] { return Host(Share(4, out), &output, &session, &services); });
    // Frames come on change: the top-left quarter's red, a shade apart each
    // time, until the share ends.
    bool shade = false;
    while (share.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      ASSERT_TRUE(painter.Repaint(shade ? kRed + 2 : kRed));
      shade = !shade;
    }
    ASSERT_EQ(share.get(), 0) << output;
    const Video video = Video::Read(out + "/video.y4m");
    ASSERT_EQ(video.width, c.width) << output;
    ASSERT_EQ(video.height, c.height) << output;
    ASSERT_FALSE(video.frames.empty()) << output;
    const size_t last = video.frames.size() - 1;
    const int cx = c.width / 2;
    const int cy = c.height / 2;
    const struct {
      int x, y;
      uint32_t rgb;
    } points[] = {{cx - 50, cy - 25, kRed},
                  {cx + 50, cy - 25, 0x20C040u},
                  {cx + 50, cy + 25, 0xFFFFFFu},
                  {cx - 50, cy + 25, 0xE020C0u},
                  {4, 4, kOrange},
                  {c.width - 4, c.height - 4, kOrange}};
    for (const auto& p : points) {
      const Yuv seen = video.At(last, p.x, p.y);
      EXPECT_TRUE(Near(seen, Bt601(p.rgb)))
          << "at " << p.x << "," << p.y << ": " << Show(seen) << " for " << Show(Bt601(p.rgb));
    }
  }
  // The listed size while a share runs: as the person sees the output. The
  // portal's stream size says it; xdg-desktop-portal-wlr 0.7 gives the mode
  // in pixels before the transform, so a scaled output is listed in pixels
  // there (the pictures' pixels are right either way).
  const struct {
    std::vector<std::string> setting;
    std::string listed;  // "" where the portal's size decides
    std::string pixels;
  } listings[] = {
      {{"transform", "90"}, "listed 480x640", "pixels 480x640"},
      {{"transform", "normal", "scale", "2"}, "", "pixels 640x480"},
  };
  for (const auto& l : listings) {
    std::vector<std::string> args{"output", "HEADLESS-1"};
    args.insert(args.end(), l.setting.begin(), l.setting.end());
    ASSERT_TRUE(session.Message(args));
    PainterProcess painter;
    ASSERT_TRUE(painter.Start(VANTRELL_WAYLAND_PAINTER, session.Socket(), 200, 100, kRed, true));
    std::vector<std::string> extra = services.Environment();
    extra.push_back("VT_SCREEN_CAPTURE=portal");
    std::string output;
    auto listed = std::async(std::launch::async, [&] {
      return session.RunAsUser({g_self, kLibraryShare, "listed"}, extra, &output,
                               std::chrono::seconds(60));
    });
    bool shade = false;
    while (listed.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      ASSERT_TRUE(painter.Repaint(shade ? kRed + 2 : kRed));
      shade = !shade;
    }
    EXPECT_EQ(listed.get(), 0) << output;
    EXPECT_THAT(output, HasSubstr(l.listed + " " + l.pixels)) << output;
  }
}

// The portal's backend service dying mid-share takes the stream's source with
// it: the share ends early and the host says why.
TEST_F(PortalCaptureTest, TheStreamsSourceGoingAwayEndsTheShare) {
  EndMidShare(
      [](PortalServices& services) {
        ASSERT_EQ(kill(services.Pid("xdg-desktop-portal-wlr"), SIGKILL), 0);
      },
      "the screen-cast stream's source went away");
}

// A /proc file's text; "" when its process is gone.
std::string ProcText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// This process's child running program (its name as /proc shows it), or -1.
pid_t ChildRunning(const std::string& program) {
  const std::string self = std::to_string(getpid());
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(folder)) {
    if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0) continue;
    const std::string stat = ProcText(std::string("/proc/") + entry->d_name + "/stat");
    // pid (comm) state ppid ...
    const size_t nameStart = stat.find('('), nameEnd = stat.rfind(')');
    if (nameStart == std::string::npos || nameEnd == std::string::npos) continue;
    const std::string comm = stat.substr(nameStart + 1, nameEnd - nameStart - 1);
    const size_t ppid = stat.find(' ', nameEnd + 2);
    if (comm == program && ppid != std::string::npos &&
        stat.compare(ppid + 1, self.size() + 1, self + " ") == 0) {
      found = std::atoi(entry->d_name);
      break;
    }
  }
  closedir(folder);
  return found;
}

// True once process pid handles signal itself (its handler is installed).
bool Catches(pid_t pid, int signal) {
  const std::string status = ProcText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nSigCgt:");
  return at != std::string::npos &&
         (std::strtoull(status.c_str() + at + 8, nullptr, 16) >> (signal - 1) & 1) != 0;
}

// Whether pid's main thread is blocked in poll, as sd-bus waits.
bool MainThreadPolls(pid_t pid) {
  return ProcText("/proc/" + std::to_string(pid) + "/wchan").find("poll") != std::string::npos;
}

// Ctrl-C while the host's start asks the portal what it offers, the portal
// stopped (SIGSTOP) so that the question waits: the host ends as interrupted
// (130), and nothing says the portal does not answer or that a call was
// interrupted. The signal is sent once the host's main thread has been seen
// waiting in poll twice 100 ms apart, which the bus's quick greeting does
// not; should it land earlier, the run still must end the same way.
TEST_F(PortalCaptureTest, AnInterruptWhileThePortalIsAskedIsAnInterruption) {
  // The process the bus names as the portal's (the bus may have started one
  // of its own before the services' came up).
  std::string owner;
  ASSERT_TRUE(g_services->Send(
      {"--print-reply=literal", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
       "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.portal.Desktop"},
      &owner))
      << owner;
  const size_t number = owner.find("uint32 ");
  ASSERT_NE(number, std::string::npos) << owner;
  const pid_t portal = std::atoi(owner.c_str() + number + 7);
  ASSERT_GT(portal, 0) << owner;
  std::string output;
  std::future<int> list;
  int code = -1;
  {
    kill(portal, SIGSTOP);
    struct Continue {
      pid_t pid;
      ~Continue() { kill(pid, SIGCONT); }
    } resume{portal};
    list = std::async(std::launch::async, [&] {
      return Host({"-v", "list", "--capture", "portal"}, &output);
    });
    pid_t host = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
          host = ChildRunning("vantrell-host");
          return host > 0 && Catches(host, SIGINT);
        },
        std::chrono::seconds(20)));
    const bool waiting = WaitUntil(
        [&] {
          if (!MainThreadPolls(host)) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return MainThreadPolls(host);
        },
        std::chrono::seconds(20));
    if (waiting) kill(host, SIGINT);
    code = list.get();
    ASSERT_TRUE(waiting) << "the host did not wait on the portal; it exited " << code << ":\n"
                         << output;
  }
  EXPECT_EQ(code, 130) << output;
  EXPECT_THAT(output, HasSubstr("interrupted")) << output;
  EXPECT_THAT(output, Not(HasSubstr("does not answer"))) << output;
  EXPECT_THAT(output, Not(HasSubstr(ErrorText(EINTR)))) << output;
}

// The compositor or the user ends the portal session mid-share (the test
// shim's method has the portal's backend service signal it, as a compositor
// would): the portal passes on Closed, the share ends early and says why.
TEST_F(PortalCaptureTest, ThePortalSessionClosedMidShareEndsTheShare) {
  EndMidShare(
      [](PortalServices& services) {
        std::string closed;
        ASSERT_TRUE(services.Send(
            {"--print-reply=literal", "--dest=org.freedesktop.impl.portal.desktop.wlr",
             "/org/vantrell/test", "org.vantrell.Test.CloseSessions"},
            &closed))
            << closed;
        EXPECT_THAT(closed, HasSubstr("uint32 1"));
      },
      "the portal session was closed");
}

// The user cancels the sharing dialog (here a chooser that chooses
// nothing): the share ends as a removed source does, and says why.
TEST_F(PortalCaptureTest, ACancelledDialogEndsTheShare) {
  SwaySession session(1, "#ff8000", kWidth, kHeight);
  PortalServices services(session, VANTRELL_PORTAL_SHIM, "/bin/false");
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(services.Start()) << services.Error();
  const std::string out = session.Folder() + "/share";
  std::string output;
  // No frame came at all: the host's exit code 1 wins over 3, and the
  // share's stop reason, not the missing frame, is what the host says, on
  // standard error and in the summary, without -v.
  EXPECT_EQ(Host(Share(20, out), &output, &session, &services), 1) << output;
  const std::string ended = "the share ended after ";
  const std::string why = " s before its first frame: the sharing dialog was cancelled";
  EXPECT_THAT(output, HasSubstr("vantrell-host: " + ended)) << output;
  EXPECT_THAT(output, HasSubstr("stopped         " + ended)) << output;
  size_t said = 0;
  for (size_t at = output.find(why); at != std::string::npos; at = output.find(why, at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 2u) << output;
  EXPECT_THAT(output, Not(HasSubstr("no frame arrived"))) << output;
  EXPECT_THAT(ReadFile(out + "/timeline.txt"), HasSubstr("(4,1)"));
}

// A share asks the portal to remember the choice while the process runs: a
// second share in the same process does not show the dialog again. The
// chooser here notes each time it is asked; the test keeps the screen
// changing so that each share has frames.
TEST_F(PortalCaptureTest, ASecondShareDoesNotAskAgain) {
  SwaySession session(1, "#ff8000", kWidth, kHeight);
  ASSERT_TRUE(session.Start()) << session.Error();
  const std::string asked = session.Folder() + "/logs/chooser-asked";
  const std::string chooser = session.Folder() + "/chooser.sh";
  {
    std::ofstream out(chooser);
    out << "cat >/dev/null\necho asked >>'" << asked << "'\necho HEADLESS-1\n";
    ASSERT_TRUE(out);
  }
  PortalServices services(session, VANTRELL_PORTAL_SHIM, "/bin/sh " + chooser);
  ASSERT_TRUE(services.Start()) << services.Error();
  ASSERT_NO_FATAL_FAILURE(StartPainter(64, 48, kBlue, &session));
  std::vector<std::string> extra = services.Environment();
  extra.push_back("VT_SCREEN_CAPTURE=portal");
  std::string output;
  auto shares = std::async(std::launch::async, [&] {
    return session.RunAsUser({g_self, kLibraryShare, "twice"}, extra, &output,
                             std::chrono::seconds(60));
  });
  bool green = true;
  while (shares.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    ASSERT_NO_FATAL_FAILURE(Repaint(green ? kGreen : kBlue));
    green = !green;
  }
  EXPECT_EQ(shares.get(), 0) << output;
  EXPECT_EQ(ReadFile(asked), "asked\n") << output;
}

// The names of the objects right below path in the portal's tree.
std::vector<std::string> ChildNodes(PortalServices& services, const std::string& path) {
  std::string xml;
  if (!services.Send({"--print-reply=literal", "--dest=org.freedesktop.portal.Desktop", path,
                      "org.freedesktop.DBus.Introspectable.Introspect"},
                     &xml)) {
    return {};
  }
  std::vector<std::string> names;
  const std::string tag = "<node name=\"";
  for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at)) {
    at += tag.size();
    const size_t end = xml.find('"', at);
    if (end == std::string::npos) break;
    names.push_back(xml.substr(at, end - at));
  }
  return names;
}

// The portal's request or session objects (root/SENDER/TOKEN) of every client.
std::vector<std::string> PortalObjects(PortalServices& services, const std::string& root) {
  std::vector<std::string> paths;
  for (const std::string& sender : ChildNodes(services, root)) {
    for (const std::string& token : ChildNodes(services, root + "/" + sender)) {
      paths.push_back(root + "/" + sender + "/" + token);
    }
  }
  return paths;
}

// A dialog nobody answers (a chooser that never returns) ends the share once
// the limit has passed, and says why. The limit is the capture library's test
// control, so this runs the library in a process of the test's own: this
// binary again, as the session's user (see LibraryShare).
//
// Meanwhile another client of the bus, of the same user, sends what the
// portal would on the portal's own paths: a Response saying the dialog was
// cancelled on every open request, and Closed on every session. Only the
// portal speaks for the portal: the share still waits for its answer.
TEST_F(PortalCaptureTest, AnUnansweredDialogEndsTheShareAndNoOtherClientSpeaksForThePortal) {
  SwaySession session(1, "#ff8000", kWidth, kHeight);
  PortalServices services(session, VANTRELL_PORTAL_SHIM, "sleep 600");
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(services.Start()) << services.Error();
  std::vector<std::string> extra = services.Environment();
  extra.push_back("VT_SCREEN_CAPTURE=portal");
  std::string output;
  auto share = std::async(std::launch::async, [&] {
    return session.RunAsUser({g_self, kLibraryShare, "unanswered", "4000"}, extra, &output,
                             std::chrono::seconds(60));
  });
  const std::string portal = "/org/freedesktop/portal/desktop";
  int forgedAnswers = 0;
  int forgedClosings = 0;
  while (share.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const std::string& request : PortalObjects(services, portal + "/request")) {
      forgedAnswers += services.Send(
          {"--type=signal", request, "org.freedesktop.portal.Request.Response", "uint32:1"});
    }
    for (const std::string& shared : PortalObjects(services, portal + "/session")) {
      forgedClosings +=
          services.Send({"--type=signal", shared, "org.freedesktop.portal.Session.Closed"});
    }
  }
  EXPECT_EQ(share.get(), 0) << output;
  EXPECT_GT(forgedAnswers, 0);
  EXPECT_GT(forgedClosings, 0);
  EXPECT_THAT(output, HasSubstr("OnStop after OnStart")) << output;
  EXPECT_THAT(output, HasSubstr("why: the sharing dialog got no answer within 4 s")) << output;
}

// Without a bus the portal cannot answer: portal says so, and auto falls
// through to the synthetic screen with every row's reason.
TEST(PortalMissingTest, NamedAndAutoSayWhy) {
  const std::string host = std::string(VANTRELL_BIN_DIR) + "/vantrell-host";
  for (const char* mode : {"portal", "auto"}) {
    const std::string run = fmt::format(
        "cd / && env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
        "WAYLAND_DISPLAY=/nonexistent/wayland-9 XDG_SESSION_TYPE=wayland VT_SCREEN_CAPTURE={} "
        "'{}' list 2>&1",
        mode, host);
    FILE* pipe = popen(run.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    pclose(pipe);
    EXPECT_THAT(output, HasSubstr("no session bus")) << mode << ": " << output;
    if (std::string(mode) == "auto") {
      EXPECT_THAT(output, HasSubstr("capture backend: synthetic")) << output;
      EXPECT_THAT(output, HasSubstr("wayland: ")) << output;
    }
  }
}

// A bus that takes the connection and then says nothing: the portal backend
// gives up within its own call deadline, not sd-bus's far longer defaults, and
// says why. The host is ended at 20 s if it has not (it would have been,
// waiting for the bus's greeting, before the start was bounded).
TEST(PortalMissingTest, ABusThatNeverAnswersFailsTheStart) {
  char folder[] = "/tmp/vt-silent-bus-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bus";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // Connections wait in the backlog, never accepted, never answered.
  ASSERT_EQ(listen(listener, 16), 0);
  const std::string host = std::string(VANTRELL_BIN_DIR) + "/vantrell-host";
  const std::string run = fmt::format(
      "cd / && env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path={} VT_SCREEN_CAPTURE=portal "
      "timeout -s KILL 20 '{}' list 2>&1",
      path, host);
  FILE* pipe = popen(run.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  pclose(pipe);
  close(listener);
  unlink(path.c_str());
  rmdir(folder);
  EXPECT_THAT(output, HasSubstr("no session bus")) << output;
  EXPECT_THAT(output, HasSubstr(ErrorText(ETIMEDOUT))) << output;
}

}  // namespace

const char* g_self = nullptr;

namespace {

using VANTRELL_SCREEN_CAPTURE::ScreenCapture;
using VANTRELL_SCREEN_CAPTURE::Singleton;

// What one share's listener saw. Called on the share's capture thread.
class ShareWatch : public ScreenCapture::ShareListener {
 public:
  void OnStart() override { m_started = true; }
  void OnPause(int) override {}
  void OnResume() override {}
  void OnStop() override {
    m_stoppedAfterStart = m_started.load();
    m_stopped = true;
  }
  void OnShareWindowChanged(int, int) override {}
  void OnShareDesktopChanged(int) override {}
  void OnFrame(uint64_t, int, int, const uint8_t*) override { m_framed = true; }
  void OnPlanarFrame(uint64_t, int, int, int, int, const uint8_t*, const uint8_t*) override {
    m_framed = true;
  }
  std::atomic<bool> m_started{false}, m_stopped{false}, m_stoppedAfterStart{false}, m_framed{false};
};

// Starts the capture library on the portal backend; false, having said why,
// when it does not serve.
bool StartPortalCapture(ScreenCapture& capture) {
  const bool initialized = capture.Initialize("", "PCSDK_KAVO", 4);
  char backend[32] = {};
  char reason[512] = {};
  VtCaptureBackendName(backend, sizeof(backend));
  VtCaptureBackendReason(reason, sizeof(reason));
  if (initialized && std::string(backend) == "portal") return true;
  fmt::print("the portal backend did not start: {} ({})\n", backend, reason);
  return false;
}

// A share of desktop 1 with a dialog limit of limitMs; prints what the
// listener saw and why the share ended. 0 when OnStop came within 30 s and no
// frame came.
int UnansweredDialogShare(ScreenCapture& capture, int limitMs) {
  ShareWatch watch;
  if (VtCaptureSetDialogLimit(limitMs) != kVtCaptureDone) {
    fmt::print("the dialog limit was refused\n");
    return 1;
  }
  if (!capture.ShareDesktop(1, &watch, true)) {
    fmt::print("ShareDesktop failed\n");
    return 1;
  }
  const bool stopped = WaitUntil([&] { return watch.m_stopped.load(); }, std::chrono::seconds(30));
  char why[256] = {};
  VtCaptureLastStopReason(why, sizeof(why));
  fmt::print("{}{}\nwhy: {}\n", stopped ? "OnStop" : "no OnStop",
             watch.m_stoppedAfterStart ? " after OnStart" : "", why);
  if (watch.m_framed) fmt::print("a frame came\n");
  return stopped && !watch.m_framed ? 0 : 1;
}

// Two shares of desktop 1 in turn, each stopped once a frame came (the test
// keeps the screen changing); prints what each listener saw. 0 when both
// had frames.
int TwoSharesInTurn(ScreenCapture& capture) {
  int code = 0;
  for (int share = 1; share <= 2; ++share) {
    ShareWatch watch;
    if (!capture.ShareDesktop(1, &watch, true)) {
      fmt::print("share {}: ShareDesktop failed\n", share);
      return 1;
    }
    const bool framed =
        WaitUntil([&] { return watch.m_framed || watch.m_stopped; }, std::chrono::seconds(20)) &&
        watch.m_framed;
    capture.ShareStop();
    char why[256] = {};
    VtCaptureLastStopReason(why, sizeof(why));
    fmt::print("share {}: {}{}\n", share, framed ? "framed" : "no frame",
               framed ? "" : std::string(", why: ") + why);
    if (!framed) code = 1;
  }
  return code;
}

// One share of desktop 1 until a frame came (the test keeps the screen
// changing); then prints the desktop as listed and its pixels, as
// "listed WxH pixels WxH". 0 when a frame came.
int ListedWhileSharing(ScreenCapture& capture) {
  ShareWatch watch;
  if (!capture.ShareDesktop(1, &watch, true)) {
    fmt::print("ShareDesktop failed\n");
    return 1;
  }
  const bool framed =
      WaitUntil([&] { return watch.m_framed || watch.m_stopped; }, std::chrono::seconds(20)) &&
      watch.m_framed;
  std::vector<VANTRELL_SCREEN_CAPTURE::DesktopInfo> desktops;
  capture.GetDesktopList(
      [](const VANTRELL_SCREEN_CAPTURE::DesktopInfo* list, int count, void* context) {
        static_cast<std::vector<VANTRELL_SCREEN_CAPTURE::DesktopInfo>*>(context)->assign(
            list, list + count);
      },
      &desktops);
  int32_t width = 0;
  int32_t height = 0;
  VtCaptureDesktopPixelSize(1, &width, &height);
  capture.ShareStop();
  if (!framed || desktops.size() != 1) {
    fmt::print("{} desktops, {}\n", desktops.size(), framed ? "framed" : "no frame");
    return 1;
  }
  fmt::print("listed {}x{} pixels {}x{}\n", desktops[0].width, desktops[0].height, width, height);
  return 0;
}

}  // namespace

// The capture library's own shares that the tests run in a process of their
// own (this binary again, as the session's user): "unanswered LIMIT_MS",
// "twice" or "listed". [main thread]
int LibraryShare(const std::string& kind, int limitMs) {
  ScreenCapture& capture = *Singleton<ScreenCapture>::GetInstance();
  int code = 1;
  if (StartPortalCapture(capture)) {
    code = kind == "twice"    ? TwoSharesInTurn(capture)
           : kind == "listed" ? ListedWhileSharing(capture)
                              : UnansweredDialogShare(capture, limitMs);
  }
  Singleton<ScreenCapture>::DestroyInstance();
  return code;
}

}  // namespace VANTRELL_TEST

int main(int argc, char** argv) {
  // The session's user runs this binary again from its own folder.
  static char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  VANTRELL_TEST::g_self = length > 0 ? self : argv[0];
  if (argc >= 3 && std::string(argv[1]) == VANTRELL_TEST::kLibraryShare) {
    return VANTRELL_TEST::LibraryShare(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new VANTRELL_TEST::SessionEnvironment());
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
