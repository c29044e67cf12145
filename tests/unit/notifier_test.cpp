// Notifier payloads as the host reads them, and what happens without a host.
#include "frame/notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/log_recorder.h"
#include "tests/support/recording_host.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using VANTRELL_SCREENSHARE::ThumbnailEntry;

// Builds the expected payload: each value as 8 bytes, low byte first, with negatives in two's
// complement, e.g. -7 gives F9 then seven FF bytes.
std::vector<uint8_t> Le64(std::initializer_list<int64_t> values) {
  std::vector<uint8_t> bytes;
  for (int64_t value : values) {
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
  }
  return bytes;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recording host is shared by every test, so it is cleared before the notifier is pointed
    // at it.
    host.Reset();
    Notifier::GetInstance()->SetNotifyFunction(RecordingHost::Notify);
  }
  // Destroying the singleton lets the next test start with a fresh notifier and no notify function
  // left over.
  void TearDown() override { Notifier::DestroyInstance(); }

  RecordingHost& host = RecordingHost::Instance();
  LogRecorder log;
};

TEST_F(NotifierTest, ValuePayloadsAreLittleEndianAndSignExtended) {
  Notifier& notifier = *Notifier::GetInstance();
  notifier.NotifyShareStatus(1, 1);
  notifier.NotifyShareStatus(2, -7);
  // A second value above 32 bits checks that the full 64-bit width reaches the payload.
  notifier.NotifyShareWindowChanged(-1, 0x1'0000'0002);
  notifier.NotifyShareDesktopChanged(-2);
  notifier.NotifyCaptureCardStatus(3, 4);

  const auto sent = host.Notifications();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& notification : sent) EXPECT_EQ(notification.caller, "VANTRELL_SCREENSHARE_uuid");
  // Each notify method sends its own event id, checked here as fixed numbers. Every call names the
  // same caller.
  EXPECT_EQ(sent[0].eventId, 13800834u);
  EXPECT_EQ(sent[0].payload, Le64({1, 1}));
  EXPECT_EQ(sent[1].payload, Le64({2, -7}));
  EXPECT_EQ(sent[2].eventId, 13800048u);
  EXPECT_EQ(sent[2].payload, Le64({-1, 0x1'0000'0002}));
  EXPECT_EQ(sent[3].eventId, 13800549u);
  EXPECT_EQ(sent[3].payload, Le64({-2}));
  EXPECT_EQ(sent[4].eventId, 13800373u);
  EXPECT_EQ(sent[4].payload, Le64({3, 4}));
}

TEST_F(NotifierTest, ThumbnailListsCarryRecordsThatDieWithTheCall) {
  Notifier& notifier = *Notifier::GetInstance();
  notifier.NotifyDesktopThumbnails({{3.0, "desk-3"}, {-1.0, ""}});
  notifier.NotifyWindowThumbnails({});

  const auto sent = host.Notifications();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].eventId, 13800625u);
  // The recording host hands back the thumbnails as pairs, so it read the records while the call
  // ran; an empty text stays empty.
  EXPECT_THAT(sent[0].thumbnails, ElementsAre(Pair(3.0, "desk-3"), Pair(-1.0, "")));
  EXPECT_EQ(sent[1].eventId, 13800676u);
  // An empty list still points at an (empty) array.
  uint32_t pointer = 0;
  int32_t count = -1;
  std::memcpy(&pointer, sent[1].payload.data(), 4);
  // The count sits right after the pointer, at offset sizeof(void*), so the layout holds on both
  // 32- and 64-bit builds.
  std::memcpy(&count, sent[1].payload.data() + sizeof(void*), 4);
  EXPECT_NE(pointer, 0u);
  EXPECT_EQ(count, 0);
}

// Throws from inside the host call, so the notifier's buffers are released only if it cleans up
// while the exception unwinds.
int32_t VANTRELL_CALL ThrowingNotify(const char*, uint64_t, void*) {
  throw std::runtime_error("host");
}

TEST_F(NotifierTest, BuffersAreReleasedEvenWhenTheNotifyFunctionThrows) {
  Notifier::GetInstance()->SetNotifyFunction(ThrowingNotify);
  // The sanitizer run reports the array and its texts if they leak.
  EXPECT_THROW(Notifier::GetInstance()->NotifyWindowThumbnails({{1.0, "a"}, {2.0, "b"}}),
               std::runtime_error);
}

TEST_F(NotifierTest, WithoutANotifyFunctionNotificationsAreDroppedWithALine) {
  // A null function makes each later notification get dropped.
  Notifier::GetInstance()->SetNotifyFunction(nullptr);
  Notifier::GetInstance()->NotifyShareStatus(1, 1);
  Notifier::GetInstance()->NotifyDesktopThumbnails({{1.0, "x"}});
  EXPECT_TRUE(host.Notifications().empty());
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 2u);
  // Each dropped notification writes one level-4 line naming its event id, in call order.
  EXPECT_EQ(events[0].level, 4);
  EXPECT_EQ(events[0].text, "notification 13800834 dropped: no notify function");
  EXPECT_EQ(events[1].text, "notification 13800625 dropped: no notify function");
}

}  // namespace
}  // namespace VANTRELL_TEST
