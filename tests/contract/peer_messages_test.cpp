// Peer messages through ExportedOnReceive and ExportedOnDelegate, as a host
// delivers them: always accepted, never logged, whatever the lifecycle state.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/log_recorder.h"
#include "tests/support/plugin_under_test.h"

namespace VANTRELL_TEST {
namespace {

std::vector<uint64_t> g_requests;

int32_t VANTRELL_CALL RecordingCallFunction(const char*, uint64_t id, void*) {
  g_requests.push_back(id);
  return 0;
}

struct Message {
  uint32_t low, high;
  bool nullBlock;
};

// Every audio capturer message, unknown ids, a high word, null blocks, and a
// block whose text pointer is null.
const Message kMessages[] = {
    {13400917, 0, false}, {13400037, 0, false},
    {13400602, 0, false}, {13400099, 0, false},
    {13400584, 0, false}, {13400901, 0, false},
    {13400941, 0, false}, {13400331, 0, false},
    {13400347, 0, false}, {13400235, 0, false},
    {13400632, 0, false}, {13400606, 0, false},
    {13400602, 0, true},  {13400917, 1, false},
    {0, 0, false},        {0xFFFFFFFFu, 0xFFFFFFFFu, true},
    {33834248, 0, false},
};

void OfferEverything() {
  const char* nullText = nullptr;
  for (const Message& m : kMessages) {
    const void* block = m.nullBlock ? nullptr : &nullText;
    EXPECT_TRUE(Plugin().onReceive(m.low, m.high, block)) << m.low << ":" << m.high;
    EXPECT_TRUE(Plugin().onDelegate(m.low, m.high, block)) << m.low << ":" << m.high;
  }
}

TEST(PeerMessagesTest, AcceptedBeforeInitWhileRunningAndAfterUninit) {
  ASSERT_TRUE(Plugin().uninit());
  LogRecorder log;
  g_requests.clear();
  OfferEverything();
  ASSERT_TRUE(Plugin().init(RecordingCallFunction, nullptr, nullptr, nullptr, "", "peers", 3));
  log.Clear();
  OfferEverything();
  EXPECT_TRUE(log.Messages().empty());
  ASSERT_TRUE(Plugin().uninit());
  log.Clear();
  OfferEverything();
  EXPECT_TRUE(log.Messages().empty());
  // Neither the messages nor the lifecycle send a request to a peer.
  EXPECT_TRUE(g_requests.empty());
}

TEST(PeerMessagesTest, SecondInitAndUninitCycleStillAcceptsMessages) {
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_TRUE(Plugin().init(RecordingCallFunction, nullptr, nullptr, nullptr, "", "peers", 3));
    ASSERT_TRUE(Plugin().init(RecordingCallFunction, nullptr, nullptr, nullptr, "", "peers", 3));
    const char* text = "x";
    EXPECT_TRUE(Plugin().onReceive(13400602, 0, &text));
    ASSERT_TRUE(Plugin().uninit());
  }
}

}  // namespace
}  // namespace VANTRELL_TEST
