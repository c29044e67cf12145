// The reference host under wine with a display of its own (run by
// wine_display_run.sh), sharing a window of this program through the GDI
// backend: a window that closes ends the recording with exit 3, a window that
// grows is scaled into the recording's first size. Wine paints
// asynchronously: every wait polls with a deadline while pumping messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/wait.h"

namespace VANTRELL_TEST {
namespace {

namespace fs = std::filesystem;

constexpr COLORREF kGreen = RGB(0x20, 0xB0, 0x40);
constexpr COLORREF kBlue = RGB(0x30, 0x50, 0xE0);

// Drains this thread's queue without blocking, so that wine can deliver the paints and size
// changes of the windows this thread made.
void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

template <typename Predicate>
bool PollWhilePumping(Predicate&& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  return WaitUntil(
      [&] {
        PumpMessages();
        return done();
      },
      deadline);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, which Y4mFrames takes as no frames.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whole frames in a Y4M file as far as it is written, each its planes.
std::vector<std::string> Y4mFrames(const fs::path& path, int& width, int& height) {
  std::vector<std::string> frames;
  const std::string bytes = ReadFile(path);
  const std::size_t headerEnd = bytes.find('\n');
  // Without the magic or a complete header line, this returns no frames and leaves width and
  // height as they were.
  if (bytes.rfind("YUV4MPEG2 ", 0) != 0 || headerEnd == std::string::npos) return frames;
  const std::string header = bytes.substr(0, headerEnd);
  width = std::stoi(header.substr(header.find(" W") + 2));
  height = std::stoi(header.substr(header.find(" H") + 2));
  // The 4:2:0 payload is full luma plus two chroma planes of half size, rounded up: at 240x160 it
  // is 38400 + 2 * 120 * 80 = 57600 bytes.
  const std::size_t planes = static_cast<std::size_t>(width) * height +
                             2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  // Each frame is taken as a 6-byte marker line, then its planes; a frame not yet fully written is
  // left out.
  for (std::size_t at = headerEnd + 1; at + 6 + planes <= bytes.size(); at += 6 + planes)
    frames.push_back(bytes.substr(at + 6, planes));
  return frames;
}

HWND MakeWindow(const wchar_t* className, COLORREF fill, HWND parent, int x, int y, int width,
                int height) {
  WNDCLASSW windowClass{};
  // The class is registered only once per name, so a second window of the same class keeps the
  // first registration's fill.
  if (!GetClassInfoW(GetModuleHandleW(nullptr), className, &windowClass)) {
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = CreateSolidBrush(fill);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
  }
  // A popup: without a window manager wine draws no frame around it.
  const HWND window =
      CreateWindowExW(parent == nullptr ? WS_EX_TOPMOST : 0, className, L"host",
                      (parent == nullptr ? WS_POPUP : WS_CHILD) | WS_VISIBLE, x, y, width, height,
                      parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  UpdateWindow(window);
  return window;
}

// vantrell-host.exe beside this program, its output in a file.
class HostProcess {
 public:
  // The host's standard output and error both go to out.txt. The handle is inheritable and is
  // passed on through CreateProcessW, and sharing lets Output read while the host writes.
  HostProcess(const fs::path& folder, const std::wstring& arguments) : m_out(folder / "out.txt") {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path host = fs::path(self).parent_path() / "vantrell-host.exe";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    m_file = CreateFileW(m_out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = m_file;
    startup.hStdError = m_file;
    // The path is quoted against spaces; CreateProcessW needs a writable command line, hence
    // data() of a local string.
    std::wstring line = L"\"" + host.wstring() + L"\" " + arguments;
    m_started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &m_process) != 0;
  }
  // A host still running is terminated, so that a failed test leaves no recording running.
  ~HostProcess() {
    if (m_started) {
      if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(m_process.hProcess, 1);
      CloseHandle(m_process.hProcess);
      CloseHandle(m_process.hThread);
    }
    CloseHandle(m_file);
  }
  bool Started() const { return m_started; }
  // The exit code, or -1 past the deadline; pumps messages meanwhile.
  int Wait() {
    // Starting at STILL_ACTIVE makes a timeout read as -1; an exit code of 259 would read the
    // same.
    DWORD code = STILL_ACTIVE;
    PollWhilePumping([&] {
      return WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0 &&
             GetExitCodeProcess(m_process.hProcess, &code);
    });
    return code == STILL_ACTIVE ? -1 : static_cast<int>(code);
  }
  std::string Output() const { return ReadFile(m_out); }

 private:
  fs::path m_out;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION m_process{};
  bool m_started = false;
};

class HostGdiTest : public ::testing::Test {
 protected:
  // One folder per test, emptied first so that an earlier run's frames do not count.
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("vantrell-host-gdi-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing in TearDown.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // 120 s at 10 fps allows at most 1200 frames, the bound the closing test checks.
  std::wstring Share(HWND window, const fs::path& out) const {
    // Room for "0x" and up to 16 hex digits.
    wchar_t id[32];
    std::swprintf(id, 32, L"0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return std::wstring(L"--capture gdi share window --id ") + id +
           L" --seconds 120 --fps 10 --format y4m --out \"" + out.wstring() + L"\"";
  }
  fs::path folder;
};

TEST_F(HostGdiTest, AWindowThatClosesEndsTheRecording) {
  const HWND window = MakeWindow(L"VantrellHostGdiGreen", kGreen, nullptr, 100, 100, 240, 160);
  ASSERT_NE(window, nullptr);
  const fs::path out = folder / "closed";
  HostProcess host(folder, Share(window, out));
  ASSERT_TRUE(host.Started());
  int width = 0, height = 0;
  // Two complete frames show that the recording runs before the window changes.
  ASSERT_TRUE(PollWhilePumping([&] {
    return Y4mFrames(out / "video.y4m", width, height).size() >= 2;
  })) << host.Output();
  DestroyWindow(window);
  EXPECT_EQ(host.Wait(), 3) << host.Output();
  EXPECT_NE(host.Output().find("the share ended after"), std::string::npos) << host.Output();
  // Fewer than the 1200 frames of a full share shows it ended early; the width comes from the
  // header.
  EXPECT_LT(Y4mFrames(out / "video.y4m", width, height).size(), 1200u);
  EXPECT_EQ(width, 240);
}

TEST_F(HostGdiTest, AWindowThatGrowsIsScaledIntoTheRecording) {
  const HWND window = MakeWindow(L"VantrellHostGdiGreen", kGreen, nullptr, 100, 100, 240, 160);
  ASSERT_NE(window, nullptr);
  const fs::path out = folder / "grown";
  HostProcess host(folder, Share(window, out));
  ASSERT_TRUE(host.Started());
  int width = 0, height = 0;
  ASSERT_TRUE(PollWhilePumping([&] {
    return Y4mFrames(out / "video.y4m", width, height).size() >= 2;
  })) << host.Output();
  // Grows to 480x320 in place.
  SetWindowPos(window, nullptr, 0, 0, 480, 320, SWP_NOMOVE | SWP_NOZORDER);
  // The blue child covers the grown window's right half, x 240 to 480.
  MakeWindow(L"VantrellHostGdiBlue", kBlue, window, 240, 0, 240, 320);
  // Blue has a high U: the right half of the newest frame turns blue.
  const bool blue = PollWhilePumping([&] {
    const auto frames = Y4mFrames(out / "video.y4m", width, height);
    // A frame of another width must not be sampled with this layout.
    if (frames.empty() || width != 240) return false;
    const std::string& frame = frames.back();
    // The U plane follows the luma plane. At 240x160: u = 38400, chromaWidth = 120, and row = 40
    // is the middle chroma row. The samples are at 38400 + 4800 + 30 and + 90, luma x 60 and 180.
    const std::size_t u = static_cast<std::size_t>(width) * height;
    const int chromaWidth = width / 2, row = height / 4;
    const auto left = static_cast<uint8_t>(frame[u + row * chromaWidth + chromaWidth / 4]);
    const auto right = static_cast<uint8_t>(frame[u + row * chromaWidth + chromaWidth * 3 / 4]);
    // Green's U is below 128: the left quarter stays green while the right quarter turns blue.
    return right > 160 && left < 128;
  });
  EXPECT_TRUE(blue) << "the video froze at the old size";
  DestroyWindow(window);
  EXPECT_EQ(host.Wait(), 3) << host.Output();
  EXPECT_NE(host.Output().find("240x160, "), std::string::npos) << host.Output();
  // A count of zero scaled frames would mean no frame of the new size was scaled.
  EXPECT_EQ(host.Output().find(", 0 scaled to fit"), std::string::npos) << host.Output();
}

}  // namespace
}  // namespace VANTRELL_TEST
