// The X11 backend's grabs against an Xvfb of the test's own: what a share's
// grab says changed (Damage), and that the picture it keeps up to date that way
// is the one a whole read gives.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture/stand_in/backends/x11/xcb_library.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"
#include "tests/display/region_probe.h"
#include "tests/display/x_test_client.h"
#include "tests/display/xvfb.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

using VANTRELL_TEST::XTestClient;
using VANTRELL_TEST::Xvfb;

using VANTRELL_TEST::RegionCovers;
using VANTRELL_TEST::ShowRegion;

class X11BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Xvfb>("800x600x24");
    ASSERT_TRUE(server->Start()) << server->Error();
    setenv("DISPLAY", server->Display().c_str(), 1);
    client = std::make_unique<XTestClient>(server->Display());
    ASSERT_TRUE(client->Connected());
    BackendContext context;
    context.log = [](int, const std::string&) {};
    std::string reason;
    backend = OpenX11Backend(context, reason);
    ASSERT_NE(backend, nullptr) << reason;
    request.ignored = &none;
    request.tracked = true;
  }
  void TearDown() override {
    backend.reset();
    client.reset();
    server.reset();
  }

  // A share's grab, as the engine makes it: into the picture it keeps.
  GrabResult Grab(const ShareTarget& target, GrabReport& report) {
    report = GrabReport{};
    return backend->Grab(target, request, kept, report);
  }
  // A whole read, as a thumbnail makes it, for comparison.
  Picture Fresh(const ShareTarget& target) {
    GrabRequest whole = request;
    whole.tracked = false;
    Picture picture;
    GrabReport report;
    EXPECT_EQ(backend->Grab(target, whole, picture, report), GrabResult::kFrame);
    return picture;
  }
  // Waits until the server has drawn what the client asked for, then grabs.
  GrabResult GrabAfterChange(const ShareTarget& target, GrabReport& report) {
    client->Sync();
    return Grab(target, report);
  }

  std::unique_ptr<Xvfb> server;
  std::unique_ptr<XTestClient> client;
  std::shared_ptr<SourceBackend> backend;
  std::vector<IgnoredWindow> none;
  GrabRequest request;
  Picture kept;
};

// Whether any client has window redirected (Composite): a pixmap can be
// named for it then. Asked on a connection of its own.
bool Redirected(const std::string& display, uint32_t window) {
  static XcbLibrary x;
  static std::string failure;
  static const bool loaded = x.Load(failure);
  EXPECT_TRUE(loaded && x.hasComposite) << failure;
  if (!loaded || !x.hasComposite) return false;
  xcb_connection_t* connection = x.xcb_connect(display.c_str(), nullptr);
  const xcb_pixmap_t pixmap = x.xcb_generate_id(connection);
  xcb_generic_error_t* error = x.xcb_request_check(
      connection, x.xcb_composite_name_window_pixmap_checked(connection, window, pixmap));
  const bool redirected = error == nullptr;
  std::free(error);
  if (redirected) x.xcb_free_pixmap(connection, pixmap);
  x.xcb_disconnect(connection);
  return redirected;
}

TEST_F(X11BackendTest, ThumbnailsAndAnEndedShareLeaveTheWindowUnredirected) {
  const uint32_t id = client->CreateWindow(100, 100, 300, 200, 0x20B040, "redirected");
  const ShareTarget window{SourceKind::kWindow, static_cast<int>(id)};
  client->Sync();
  ASSERT_FALSE(Redirected(server->Display(), id));
  Fresh(window);
  EXPECT_FALSE(Redirected(server->Display(), id)) << "a thumbnail left its window redirected";
  GrabReport report;
  ASSERT_EQ(Grab(window, report), GrabResult::kFrame);
  EXPECT_TRUE(Redirected(server->Display(), id));
  Fresh(window);  // a thumbnail of the shared window leaves the share's redirection
  EXPECT_TRUE(Redirected(server->Display(), id));
  backend->ShareEnded();
  EXPECT_FALSE(Redirected(server->Display(), id)) << "the ended share left its window redirected";
  // A new share of it starts afresh.
  kept = Picture{};
  ASSERT_EQ(Grab(window, report), GrabResult::kFrame);
  EXPECT_EQ(kept.pixels, Fresh(window).pixels);
}

// The shared window's client leaves and a new client's window gets the same
// id (the server gives a freed client slot's ids again): the share ends, as
// the window it showed is gone; the new window is not taken for it.
TEST_F(X11BackendTest, AReusedWindowIdIsNeverTakenForTheSharedWindow) {
  const uint32_t id = client->CreateWindow(100, 100, 300, 200, 0x20B040, "first");
  const ShareTarget window{SourceKind::kWindow, static_cast<int>(id)};
  client->Sync();
  GrabReport report;
  ASSERT_EQ(Grab(window, report), GrabResult::kFrame);
  client.reset();
  client = std::make_unique<XTestClient>(server->Display());
  const uint32_t again = client->CreateWindow(100, 100, 300, 200, 0xD03020, "second");
  client->Sync();
  ASSERT_EQ(again, id) << "the server gave the new window another id: nothing to show here";
  EXPECT_EQ(Grab(window, report), GrabResult::kSourceGone);
  EXPECT_EQ(report.why, fmt::format("window 0x{:x} is gone", id));
  // Shared anew, it is the new window.
  backend->ShareEnded();
  kept = Picture{};
  ASSERT_EQ(Grab(window, report), GrabResult::kFrame);
  EXPECT_EQ(kept.pixels, Fresh(window).pixels);
}

TEST_F(X11BackendTest, AStillDesktopIsUnchangedAndAChangeIsReportedWhereItIs) {
  const ShareTarget desktop{SourceKind::kDesktop, 1};
  client->CreateWindow(100, 100, 200, 150, 0x3050E0, "still");
  client->Sync();
  GrabReport report;
  ASSERT_EQ(Grab(desktop, report), GrabResult::kFrame);
  EXPECT_EQ(ShowRegion(report.updated), "(0,0 800x600)") << "the first grab is whole";
  EXPECT_EQ(Grab(desktop, report), GrabResult::kUnchanged);
  EXPECT_EQ(Grab(desktop, report), GrabResult::kUnchanged);

  struct Case {
    const char* name;
    PixelRect rect;
  } cases[] = {
      {"bottom-right corner", {780, 580, 20, 20}},
      {"top-left corner", {0, 0, 16, 8}},
      {"a sliver along the right edge", {799, 0, 1, 600}},
  };
  for (const Case& c : cases) {
    client->CreateWindow(c.rect.left, c.rect.top, c.rect.width, c.rect.height, 0xD03020, "");
    ASSERT_EQ(GrabAfterChange(desktop, report), GrabResult::kFrame) << c.name;
    EXPECT_TRUE(RegionCovers(report.updated, c.rect))
        << c.name << ": " << ShowRegion(report.updated);
    EXPECT_LT(RegionArea(report.updated), 800 * 600 / 4)
        << c.name << ": " << ShowRegion(report.updated);
    EXPECT_EQ(kept.pixels, Fresh(desktop).pixels) << c.name << ": the kept picture is the screen";
    EXPECT_EQ(Grab(desktop, report), GrabResult::kUnchanged) << c.name;
  }
}

TEST_F(X11BackendTest, AWindowShareSeesChangesInsideItsWindowOnly) {
  const uint32_t shared = client->CreateWindow(100, 100, 300, 200, 0x20B040, "shared");
  const ShareTarget window{SourceKind::kWindow, static_cast<int>(shared)};
  client->Sync();
  GrabReport report;
  ASSERT_EQ(Grab(window, report), GrabResult::kFrame);
  EXPECT_EQ(ShowRegion(report.updated), "(0,0 300x200)");
  // Elsewhere on the screen: nothing for this share.
  client->CreateWindow(500, 400, 50, 50, 0xD03020, "elsewhere");
  EXPECT_EQ(GrabAfterChange(window, report), GrabResult::kUnchanged);
  // Inside it: that part.
  client->CreateChild(shared, 250, 10, 40, 30, 0x3050E0);
  ASSERT_EQ(GrabAfterChange(window, report), GrabResult::kFrame);
  EXPECT_TRUE(RegionCovers(report.updated, {250, 10, 40, 30})) << ShowRegion(report.updated);
  EXPECT_LT(RegionArea(report.updated), 300 * 200 / 4) << ShowRegion(report.updated);
  EXPECT_EQ(kept.pixels, Fresh(window).pixels);
  // Resized: the whole of it again, at the new size.
  client->Resize(shared, 320, 240);
  ASSERT_EQ(GrabAfterChange(window, report), GrabResult::kFrame);
  EXPECT_EQ(ShowRegion(report.updated), "(0,0 320x240)");
}

TEST_F(X11BackendTest, ThumbnailsInBetweenDoNotEatTheSharesChanges) {
  const ShareTarget desktop{SourceKind::kDesktop, 1};
  GrabReport report;
  ASSERT_EQ(Grab(desktop, report), GrabResult::kFrame);
  client->CreateWindow(10, 500, 60, 60, 0xD03020, "");
  client->Sync();
  Fresh(desktop);  // a thumbnail of the same desktop
  ASSERT_EQ(Grab(desktop, report), GrabResult::kFrame);
  EXPECT_TRUE(RegionCovers(report.updated, {10, 500, 60, 60})) << ShowRegion(report.updated);
  EXPECT_EQ(kept.pixels, Fresh(desktop).pixels);
}

}  // namespace
}  // namespace VANTRELL_SCREEN_CAPTURE
