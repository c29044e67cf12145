// Desktops, windows, thumbnails and icons through the exports: the records'
// bytes as a host reads them, and how long they live.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/heap_probe.h"
#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

using namespace VANTRELL_SCREENSHARE;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Pair;
using ::testing::StartsWith;
using VANTRELL_SCREEN_CAPTURE::DesktopInfo;
using VANTRELL_SCREEN_CAPTURE::WindowInfo;

// The fixture adds a helper that lists windows through the method and hands back the filled block.
class SourceListTest : public ScreenShareFixture {
 protected:
  WindowListBlock WindowList() {
    // The count starts at -1 so a 0 proves the call wrote it. EXPECT rather than ASSERT is used
    // because ASSERT cannot appear in a function that returns a value.
    WindowListBlock block{nullptr, -1};
    EXPECT_TRUE(Call(23800333, block));
    return block;
  }
};

TEST_F(SourceListTest, DesktopsAreWidenedWithTheirSigns) {
  // The first desktop lies left of and above the origin. Its negative values must keep their sign
  // in the wider fields.
  const DesktopInfo desktops[] = {{7, -1366, -20, 1366, 768, 0, 125},
                                  {1, 0, 0, 1920, 1080, 1, 100}};
  ASSERT_EQ(VtCaptureSetDesktops(desktops, 2), kVtCaptureDone);
  DesktopListBlock block{nullptr, -1};
  ASSERT_TRUE(Call(23800797, block));
  ASSERT_EQ(block.count, 2);
  EXPECT_THAT(block.desktops[0].values, ElementsAre(7, -1366, -20, 1366, 768, 0, 125));
  EXPECT_THAT(block.desktops[1].values, ElementsAre(1, 0, 0, 1920, 1080, 1, 100));
  EXPECT_THAT(log.Messages(), ::testing::Contains("OnGetDesktopList count 2"));
}

TEST_F(SourceListTest, WindowTitlesArriveAsRealUtf8) {
  const WindowInfo windows[] = {
      {101, -4, 2, u"A\U0001F600B", u"notes.exe", -8, 10, 800, 600},
      {102, 5, 1, u"x\xD800y\xDC01", u"", 0, 0, 300, 200},
      {103, 6, 1, u"", nullptr, 1, 2, 3, 4},
  };
  ASSERT_EQ(VtCaptureSetWindows(windows, 3), kVtCaptureDone);
  // Calls are cleared so only the calls made by the listing below are compared.
  VtCaptureClearCalls();
  const WindowListBlock block = WindowList();
  ASSERT_EQ(block.count, 3);
  const WindowInfoFFI& first = block.windows[0];
  EXPECT_EQ(first.windowId, 101);
  EXPECT_EQ(first.second, -4);
  EXPECT_EQ(first.third, 2);
  EXPECT_STREQ(first.firstText,
               "A\xF0\x9F\x98\x80"
               "B");  // one four-byte sequence
  EXPECT_STREQ(first.secondText, "notes.exe");
  EXPECT_EQ(first.sixth, -8);
  EXPECT_EQ(first.ninth, 600);
  EXPECT_THAT(std::string(first.iconText), StartsWith("iVBOR"));           // base64 of a PNG
  // Each lone surrogate turns into the three bytes of U+FFFD, and the letters around it are kept.
  EXPECT_STREQ(block.windows[1].firstText, "x\xEF\xBF\xBDy\xEF\xBF\xBD");  // U+FFFD each
  EXPECT_STREQ(block.windows[2].firstText, "");
  // Both an empty and a null second text come out as an empty string, never as null.
  EXPECT_STREQ(block.windows[2].secondText, "");
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(block.windows[i].emptyText, "");
  // Listing makes one list call, then one icon call per window, which fills each iconText.
  EXPECT_THAT(Calls(), ElementsAre("GetWindowList(set, set)", "GetWindowIcon(101)",
                                   "GetWindowIcon(102)", "GetWindowIcon(103)"));
}

TEST_F(SourceListTest, ASecondCallFreesTheFirstCallsResults) {
  const WindowListBlock first = WindowList();
  ASSERT_GT(first.count, 0);
  const void* firstArray = first.windows;
  const void* firstTitle = first.windows[0].firstText;
  const WindowListBlock second = WindowList();
  ASSERT_GT(second.count, 0);
  // The freed checks run only where the heap probe can observe frees; otherwise only the counts
  // are checked.
  if (CanSeeFrees()) {
    EXPECT_TRUE(IsFreed(firstArray));
    EXPECT_TRUE(IsFreed(firstTitle));
    EXPECT_FALSE(IsFreed(second.windows));
  }
  const void* icon = second.windows[0].iconText;
  // Dropping the method's results frees the second call's texts too.
  ASSERT_TRUE(Plugin().callDrop(23800333, 0));
  if (CanSeeFrees()) {
    EXPECT_TRUE(IsFreed(icon));
  }
}

TEST_F(SourceListTest, EmptyListsStillPointAtAnArray) {
  ASSERT_EQ(VtCaptureSetWindows(nullptr, 0), kVtCaptureDone);
  ASSERT_EQ(VtCaptureSetDesktops(nullptr, 0), kVtCaptureDone);
  const WindowListBlock windows = WindowList();
  EXPECT_EQ(windows.count, 0);
  // Even with no entries, both lists point at an array, so a host may read them without a null
  // check.
  EXPECT_NE(windows.windows, nullptr);
  DesktopListBlock desktops{nullptr, -1};
  ASSERT_TRUE(Call(23800797, desktops));
  EXPECT_EQ(desktops.count, 0);
  EXPECT_NE(desktops.desktops, nullptr);
}

TEST_F(SourceListTest, SingleThumbnailsAndIconsArePooledTexts) {
  ThumbnailBlock desktop{1, 160, 90, nullptr};
  ASSERT_TRUE(Call(23800644, desktop));
  EXPECT_THAT(std::string(desktop.text), StartsWith("iVBOR"));
  ThumbnailBlock window{0x1'0000'0065, 120, 120, nullptr};  // low word 101
  ASSERT_TRUE(Call(23800893, window));
  EXPECT_THAT(std::string(window.text), StartsWith("iVBOR"));
  WindowIconBlock icon{101, nullptr};
  ASSERT_TRUE(Call(23800964, icon));
  EXPECT_THAT(std::string(icon.text), StartsWith("iVBOR"));
  ThumbnailBlock unknown{999, 160, 90, nullptr};
  ASSERT_TRUE(Call(23800644, unknown));
  // An unknown desktop gives an empty text, not a null pointer.
  EXPECT_STREQ(unknown.text, "");
  EXPECT_THAT(Calls(),
              ElementsAre("GetDesktopThumbnail(1, 160, 90)", "GetWindowThumbnail(101, 120, 120)",
                          "GetWindowIcon(101)", "GetDesktopThumbnail(999, 160, 90)"));
  const void* text = icon.text;
  // callDrop for the icon method frees the pooled text that method returned.
  ASSERT_TRUE(Plugin().callDrop(23800964, 0));
  if (CanSeeFrees()) {
    EXPECT_TRUE(IsFreed(text));
  }
}

TEST_F(SourceListTest, AsynchronousThumbnailsArriveAsNotifications) {
  ThumbnailAllAsyncBlock desktops{160, 90, -1};
  ASSERT_TRUE(Call(23800361, desktops));
  EXPECT_EQ(desktops.result, 0);
  // The wait is given 20000 and is expected to return 1 before the next request is made.
  ASSERT_EQ(VtCaptureWaitAsyncIdle(20000), 1);
  // With no windows set, the window request produces a notification with zero records.
  ASSERT_EQ(VtCaptureSetWindows(nullptr, 0), kVtCaptureDone);
  ThumbnailAllAsyncBlock windows{160, 90, -1};
  ASSERT_TRUE(Call(23800251, windows));
  ASSERT_EQ(VtCaptureWaitAsyncIdle(20000), 1);

  const auto sent = host.Notifications();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].eventId, 13800625u);
  ASSERT_EQ(sent[0].thumbnails.size(), 2u);
  // The desktop ids 1 and 2 arrive as the doubles 1.0 and 2.0.
  EXPECT_EQ(sent[0].thumbnails[0].first, 1.0);
  EXPECT_EQ(sent[0].thumbnails[1].first, 2.0);
  EXPECT_THAT(sent[0].thumbnails[0].second, StartsWith("iVBOR"));
  // The first eight bytes of a record hold the id as a double.
  EXPECT_EQ(sent[1].eventId, 13800676u);
  EXPECT_TRUE(sent[1].thumbnails.empty());
  int32_t count = -1;
  // The count sits right after a pointer-sized field at the payload start (offset 8 on a 64-bit
  // build). It is read with memcpy because that offset may not be aligned for a direct read.
  std::memcpy(&count, sent[1].payload.data() + sizeof(void*), sizeof(count));
  EXPECT_EQ(count, 0);
}

// Answers that come after ExportedUninit find no notify function: dropped with
// a level-4 line, the host's function never called.
TEST_F(SourceListTest, AnswersAfterUninitAreDroppedWithALine) {
  // Answers are held so they can only come back after uninit has removed the notify function.
  VtCaptureHoldAsync(1);
  ThumbnailAllAsyncBlock desktops{32, 18, -1};
  ASSERT_TRUE(Call(23800361, desktops));
  ASSERT_TRUE(Plugin().uninit());
  VtCaptureHoldAsync(0);
  ASSERT_EQ(VtCaptureWaitAsyncIdle(20000), 1);
  // With the notify function gone, the host receives nothing; the only trace is the level-4 log
  // line.
  EXPECT_TRUE(host.Notifications().empty());
  EXPECT_THAT(
      log.Events(),
      Contains(AllOf(Field(&LogEvent::level, 4),
                     Field(&LogEvent::text, "notification 13800625 dropped: no notify function"))));
}

}  // namespace
}  // namespace VANTRELL_TEST
