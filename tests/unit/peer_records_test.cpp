// The peer records: conversions both ways, the 32-bit cut of values 3 to 7,
// and the ownership of what the plug-in builds.
#include "peers/peer_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using VANTRELL_PEERS::LiveResourcesForTesting;

namespace AU = VANTRELL_AUDIO;
namespace CC = VANTRELL_CAPTURECARD;

// Values 1 and 2 keep all 64 bits, while values 3 to 7 keep only their low 32 bits, sign-extended,
// in both directions. For example, 2147483648 (0x80000000) becomes INT32_MIN, 0x1FFFFFFFF keeps
// 0xFFFFFFFF and reads as -1, and INT64_MIN has all low bits zero, so it gives 0.
TEST(PeerRecordsTest, ValuesThreeToSevenAreCutTo32BitsBothWays) {
  struct Case {
    int64_t value, cut;
  };
  const Case cases[] = {{0, 0},
                        {-1, -1},
                        {4294967296LL, 0},
                        {2147483648LL, INT32_MIN},
                        {2147483647LL, INT32_MAX},
                        {0x1FFFFFFFFLL, -1},
                        {INT64_MIN, 0}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.value);
    AU::AudioDevice device;
    device.value1 = c.value;
    device.value2 = c.value;
    device.value3 = device.value4 = device.value5 = device.value6 = device.value7 = c.value;

    // keepAlive owns every copy ToRecord makes, and the record only points into them, so keepAlive
    // has to outlive every use of record.
    AU::KeepAliveList keepAlive;
    AU::AudioDeviceFFI record{};
    AU::ToRecord(device, record, keepAlive);
    EXPECT_EQ(record.value1, c.value);  // all 64 bits significant
    EXPECT_EQ(record.value2, c.value);
    for (int64_t v : {record.value3, record.value4, record.value5, record.value6, record.value7}) {
      EXPECT_EQ(v, c.cut);
    }

    // The peer's record, read back: the same cut.
    record.value3 = record.value4 = record.value5 = record.value6 = record.value7 = c.value;
    const AU::AudioDevice back = AU::FromRecord(record);
    EXPECT_EQ(back.value1, c.value);
    EXPECT_EQ(back.value2, c.value);
    for (int64_t v : {back.value3, back.value4, back.value5, back.value6, back.value7}) {
      EXPECT_EQ(v, c.cut);
    }
  }
}

TEST(PeerRecordsTest, ListToArrayKeepsOrderAndCopiesUntilTheListDies) {
  std::vector<AU::AudioDevice> devices(2);
  devices[0].text1 = "Speakers";
  devices[1].text3 = std::string("a\0b", 3);
  devices[1].flag2 = false;
  {
    AU::KeepAliveList keepAlive;
    const AU::AudioDeviceFFI* records = AU::ToRecords(devices, keepAlive);
    // Seven: one array plus three texts for each of the two devices, so the empty texts get their
    // own copies too.
    EXPECT_EQ(LiveResourcesForTesting(), 7);  // the array and six texts
    EXPECT_STREQ(records[0].text1, "Speakers");
    EXPECT_STREQ(records[1].text3, "a");  // cut at the NUL for the peer
    // Index 2 lies past the NUL the peer stops at; it holds 'b' only because the whole three-byte
    // string was copied.
    EXPECT_EQ(records[1].text3[2], 'b');  // but copied whole
    EXPECT_EQ(records[0].flag2, 1);
    EXPECT_EQ(records[1].flag2, 0);
    // A default-constructed device carries -1 in value5, the same preset the R1 block shows at
    // offset 56.
    EXPECT_EQ(records[0].value5, -1);

    std::vector<AU::AudioDevice> back{AU::AudioDevice{}, AU::AudioDevice{}, AU::AudioDevice{}};
    // FromRecords clears the output before filling it, so the three defaults give way to exactly
    // two entries.
    AU::FromRecords(records, 2, back);  // replaces what was there
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], devices[0]);
    EXPECT_EQ(back[1].text3, "a");
  }
  // Leaving the scope destroys keepAlive and, with it, the array and every text copy.
  EXPECT_EQ(LiveResourcesForTesting(), 0);
}

// An empty list is still a distinct array, owned and freed like any other.
TEST(PeerRecordsTest, EmptyListGivesAnOwnedArray) {
  {
    AU::KeepAliveList audio;
    CC::KeepAliveList cards;
    // Zero elements still yield a non-null array stored in keepAlive, so the peer never receives a
    // null array for an empty list.
    EXPECT_NE(AU::ToRecords({}, audio), nullptr);
    EXPECT_NE(CC::ToRecords({}, cards), nullptr);
    EXPECT_EQ(audio.size(), 1u);
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(LiveResourcesForTesting(), 2);
  }
  EXPECT_EQ(LiveResourcesForTesting(), 0);
}

TEST(PeerRecordsTest, PeerTextsAndFlagsAsThePeerMayLeaveThem) {
  const char onlyNul[] = "";
  AU::AudioDeviceFFI record{};
  record.text1 = onlyNul;
  record.text2 = nullptr;  // read as empty, not dereferenced
  record.text3 = "x";
  record.flag1 = 2;  // any non-zero byte is true
  const AU::AudioDevice device = AU::FromRecord(record);
  EXPECT_EQ(device.text1, "");
  EXPECT_EQ(device.text2, "");
  EXPECT_EQ(device.text3, "x");
  EXPECT_TRUE(device.flag1);
  // Value-initialization left flag2 at 0, so it reads back as false.
  EXPECT_FALSE(device.flag2);

  std::vector<AU::AudioDevice> devices(3);
  // A null array yields no elements whatever the count, and the three entries already there are
  // still cleared.
  AU::FromRecords(nullptr, 5, devices);
  EXPECT_TRUE(devices.empty());

  // Null texts in a capture card record read back as empty, as they do in audio records.
  const CC::CaptureCardDeviceFFI cards[] = {{"", "USB"}, {nullptr, nullptr}};
  std::vector<CC::CaptureCardDevice> entries;
  CC::FromRecords(cards, 2, entries);
  EXPECT_THAT(entries,
              ElementsAre(CC::CaptureCardDevice{"", "USB"}, CC::CaptureCardDevice{"", ""}));
}

TEST(PeerRecordsTest, CaptureCardEntriesRoundTrip) {
  const std::vector<CC::CaptureCardDevice> entries{{"card-0", "USB card"}, {"", ""}};
  CC::KeepAliveList keepAlive;
  const CC::CaptureCardDeviceFFI* records = CC::ToRecords(entries, keepAlive);
  // Five: the array plus a copy of each of the four texts, the two empty ones included.
  EXPECT_EQ(keepAlive.size(), 5u);  // the array and four texts
  std::vector<CC::CaptureCardDevice> back;
  CC::FromRecords(records, 2, back);
  EXPECT_EQ(back, entries);
}

}  // namespace
}  // namespace VANTRELL_TEST
