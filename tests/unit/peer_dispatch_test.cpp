// The peer message dispatchers behind ExportedOnReceive and ExportedOnDelegate,
// with subscribers set as a caller of the Responser would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers/peers.h"
#include "tests/support/log_recorder.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerResponser;
using VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerSlot;

class PeerDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { VANTRELL_PEERS::ShutDownPeers(); }
  void TearDown() override { VANTRELL_PEERS::ShutDownPeers(); }

  // Subscribes to all twelve rows; each call is recorded as "id" or "id:text".
  void SubscribeAll() {
    auto* responser = VantrellAudiocapturerResponser::GetInstance();
    auto signal = [this](const char* id) { return [this, id] { calls.push_back(id); }; };
    auto text = [this](const char* id) {
      return [this, id](std::string value) { calls.push_back(std::string(id) + ":" + value); };
    };
    responser->SetOn13400917(signal("13400917"));
    responser->SetOn13400037(signal("13400037"));
    responser->SetOn13400602(text("13400602"));
    responser->SetOn13400099(text("13400099"));
    responser->SetOn13400584(signal("13400584"));
    responser->SetOn13400901(signal("13400901"));
    responser->SetOn13400941(signal("13400941"));
    responser->SetOn13400331(signal("13400331"));
    responser->SetOn13400347(signal("13400347"));
    responser->SetOn13400235(signal("13400235"));
    responser->SetOn13400632(signal("13400632"));
    responser->SetOn13400606(signal("13400606"));
  }

  std::vector<std::string> calls;
  LogRecorder log;
};

// Each row reaches its own subscriber only; text rows get a copy of the text.
TEST_F(PeerDispatchTest, EveryRowCallsItsOwnSubscriber) {
  SubscribeAll();
  const char* pointer = "device changed";
  const void* block = &pointer;  // a block whose first word points at the text
  for (uint64_t id : {13400917, 13400037, 13400602, 13400099, 13400584, 13400901, 13400941,
                      13400331, 13400347, 13400235, 13400632, 13400606}) {
    SCOPED_TRACE(id);
    calls.clear();
    VANTRELL_PEERS::OfferReceivedMessage(id, block);
    const std::string expected = std::to_string(id);
    if (id == 13400602 || id == 13400099) {
      EXPECT_THAT(calls, ElementsAre(expected + ":device changed"));
    } else {
      EXPECT_THAT(calls, ElementsAre(expected));
    }
  }
  EXPECT_TRUE(log.Events().empty());  // nothing is logged
}

TEST_F(PeerDispatchTest, TextRowHandsOverACopyCutAtTheNul) {
  std::string received = "unset";
  const char* seenData = nullptr;
  VantrellAudiocapturerResponser::GetInstance()->SetOn13400602([&](std::string value) {
    received = std::move(value);
    seenData = received.data();
  });
  const char text[] = "ab\0cd";
  const char* pointer = text;
  EXPECT_TRUE(VantrellAudiocapturerResponser::GetInstance()->OnMessage(13400602, &pointer));
  EXPECT_EQ(received, "ab");
  EXPECT_NE(seenData, text);

  // A block whose text pointer is null delivers an empty text instead of crashing.
  const char* null = nullptr;
  EXPECT_TRUE(VantrellAudiocapturerResponser::GetInstance()->OnMessage(13400602, &null));
  EXPECT_EQ(received, "");
}

TEST_F(PeerDispatchTest, DroppedMessages) {
  SubscribeAll();
  auto* responser = VantrellAudiocapturerResponser::GetInstance();
  const char* pointer = "text";
  // A null block: nothing is looked up, nothing runs.
  EXPECT_FALSE(responser->OnMessage(13400602, nullptr));
  EXPECT_FALSE(responser->OnMessage(13400917, nullptr));
  // Unknown ids, including a known id with a high word set.
  for (uint64_t id :
       {uint64_t{0}, uint64_t{13400000}, uint64_t{13400918}, (uint64_t{1} << 32) | 13400917}) {
    EXPECT_FALSE(responser->OnMessage(id, &pointer)) << id;
  }
  // The other five dispatchers have no rows.
  EXPECT_FALSE(
      VANTRELL_AUDIO::VantrellAudioResponser::GetInstance()->OnMessage(13400917, &pointer));
  EXPECT_FALSE(VANTRELL_CAPTURECARD::VantrellCapturecardResponser::GetInstance()->OnMessage(
      13400917, &pointer));
  EXPECT_FALSE(VantrellAudiocapturerSlot::GetInstance()->OnMessage(13400917, &pointer));
  EXPECT_FALSE(VANTRELL_AUDIO::VantrellAudioSlot::GetInstance()->OnMessage(13400602, &pointer));
  EXPECT_FALSE(
      VANTRELL_CAPTURECARD::VantrellCapturecardSlot::GetInstance()->OnMessage(13400602, &pointer));
  // Delegated messages never reach the Responser's subscribers.
  VANTRELL_PEERS::OfferDelegatedMessage(13400917, &pointer);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log.Events().empty());
}

TEST_F(PeerDispatchTest, RowWithoutSubscriberRunsAndDoesNothing) {
  const char* pointer = "text";
  EXPECT_TRUE(VantrellAudiocapturerResponser::GetInstance()->OnMessage(13400602, &pointer));
  EXPECT_TRUE(VantrellAudiocapturerResponser::GetInstance()->OnMessage(13400917, &pointer));
}

// Each export offers its message to all three dispatchers of its kind, which
// it creates on first use; an audio capturer id also reaches the other two.
TEST_F(PeerDispatchTest, OffersCreateTheDispatchersOfTheirKind) {
  ASSERT_FALSE(VantrellAudiocapturerResponser::Exists());
  const char* pointer = "text";
  VANTRELL_PEERS::OfferReceivedMessage(13400602, &pointer);
  EXPECT_TRUE(VantrellAudiocapturerResponser::Exists());
  EXPECT_TRUE(VANTRELL_AUDIO::VantrellAudioResponser::Exists());
  EXPECT_TRUE(VANTRELL_CAPTURECARD::VantrellCapturecardResponser::Exists());
  EXPECT_FALSE(VantrellAudiocapturerSlot::Exists());

  VANTRELL_PEERS::OfferDelegatedMessage(13400602, nullptr);
  EXPECT_TRUE(VantrellAudiocapturerSlot::Exists());
  EXPECT_TRUE(VANTRELL_AUDIO::VantrellAudioSlot::Exists());
  EXPECT_TRUE(VANTRELL_CAPTURECARD::VantrellCapturecardSlot::Exists());
}

int s_requestsSent = 0;
int32_t VANTRELL_CALL CountingCallFunction(const char*, uint64_t, void*) {
  return ++s_requestsSent;
}

TEST_F(PeerDispatchTest, StartUpCreatesAndShutDownDestroysAllNine) {
  // Whether each of the nine exists, in start-up order.
  const auto existing = [] {
    return std::vector<bool>{VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerRequester::Exists(),
                             VantrellAudiocapturerResponser::Exists(),
                             VantrellAudiocapturerSlot::Exists(),
                             VANTRELL_AUDIO::VantrellAudioRequester::Exists(),
                             VANTRELL_AUDIO::VantrellAudioResponser::Exists(),
                             VANTRELL_AUDIO::VantrellAudioSlot::Exists(),
                             VANTRELL_CAPTURECARD::VantrellCapturecardRequester::Exists(),
                             VANTRELL_CAPTURECARD::VantrellCapturecardResponser::Exists(),
                             VANTRELL_CAPTURECARD::VantrellCapturecardSlot::Exists()};
  };
  VANTRELL_PEERS::StartUpPeers(nullptr);
  for (bool exists : existing()) EXPECT_TRUE(exists);

  // A second start-up keeps the objects and what was subscribed.
  VantrellAudiocapturerResponser::GetInstance()->SetOn13400917([this] { calls.push_back("kept"); });
  auto* before = VantrellAudiocapturerResponser::GetInstance();
  VANTRELL_PEERS::StartUpPeers(nullptr);
  EXPECT_EQ(VantrellAudiocapturerResponser::GetInstance(), before);
  const char* pointer = "";
  VANTRELL_PEERS::OfferReceivedMessage(13400917, &pointer);
  EXPECT_THAT(calls, ElementsAre("kept"));

  // ExportedUninit keeps the requesters (a capture thread may still send a
  // stop) without the host's function, and drops the dispatchers.
  VANTRELL_PEERS::StartUpPeers(&CountingCallFunction);
  VANTRELL_PEERS::ForgetHost();
  EXPECT_EQ(existing(),
            (std::vector<bool>{true, false, false, true, false, false, true, false, false}));
  VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerRequester::GetInstance()->StopCapture();
  EXPECT_EQ(s_requestsSent, 0);

  VANTRELL_PEERS::ShutDownPeers();
  for (bool exists : existing()) EXPECT_FALSE(exists);
}

}  // namespace
}  // namespace VANTRELL_TEST
