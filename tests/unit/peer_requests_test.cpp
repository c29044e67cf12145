// The peer requests as a peer sees them: every id, each block's bytes at its
// 32-bit offsets with their presets, results read back, the text copies and
// their lifetime, the callback entry points and their slots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "peers/peers.h"
#include "tests/support/log_recorder.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using VANTRELL_PEERS::LiveResourcesForTesting;
using Bytes = std::vector<uint8_t>;
using Ids = std::vector<uint64_t>;

namespace AC = VANTRELL_AUDIOCAPTURER;
namespace AU = VANTRELL_AUDIO;
namespace CC = VANTRELL_CAPTURECARD;

// The PeerBlockTest cases assume 4-byte pointers at the offsets they read, and this flag decides
// whether they run.
constexpr bool kIs32Bit = sizeof(void*) == 4;

// Reading through memcpy keeps unaligned offsets and reinterpretation of raw block bytes well
// defined.
template <typename T>
T Read(const void* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(bytes) + offset, sizeof(value));
  return value;
}
// A read past the snapshot fails the test and returns a zero value instead of reading out of
// bounds.
template <typename T>
T Read(const Bytes& bytes, std::size_t offset) {
  EXPECT_LE(offset + sizeof(T), bytes.size());
  return offset + sizeof(T) <= bytes.size() ? Read<T>(bytes.data(), offset) : T{};
}
// Write mirrors Read, so peer.act can place results at raw offsets the way a peer writes into the
// block.
template <typename T>
void Write(void* bytes, std::size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(bytes) + offset, &value, sizeof(value));
}

// One request as the peer received it.
struct Sent {
  // A null caller is recorded as "(null)" so that the comparison still works.
  std::string caller;
  uint64_t id = 0;
  bool blockGiven = false;
  Bytes bytes;             // the first snapshotBytes bytes of the block
  std::string text0;       // the text at offset 0, when asked for
  Bytes text0Bytes;        // text0Length bytes of that text's buffer
  long liveResources = 0;  // the request's copies alive during the call
};

// The host's callFunction with a scriptable peer behind it.
struct RecordingPeer {
  // With 0 nothing of the block is kept; each test sets this to the size of the block it inspects.
  std::size_t snapshotBytes = 0;
  // When set, the first pointer-sized word of the block is followed as a NUL-terminated text, so
  // every block sent while this is true must hold a valid text pointer there.
  bool textAt0 = false;
  // These bytes are copied raw and may run past the first NUL, e.g. 6 for "ab\0cd" and its
  // terminator.
  std::size_t text0Length = 0;
  int32_t value = 0;               // what callFunction returns
  std::function<void(void*)> act;  // writes results as a peer would
  // Requests in the order callFunction received them.
  std::vector<Sent> sent;

  Ids SentIds() const {
    Ids ids;
    for (const auto& s : sent) ids.push_back(s.id);
    return ids;
  }
  // Last needs at least one request; on an empty list back() is undefined.
  const Sent& Last() const { return sent.back(); }
};

// The hook is a global because callFunction is a plain function pointer with no context argument;
// SetUp points it at the fixture's peer and TearDown clears it.
RecordingPeer* g_peer = nullptr;

// The snapshot is taken before act runs, so bytes show only what the plug-in wrote (inputs and
// presets), while the request's return value reflects whatever act writes afterwards.
int32_t VANTRELL_CALL RecordingCallFunction(const char* caller, uint64_t id, void* block) {
  RecordingPeer& peer = *g_peer;
  Sent sent;
  sent.caller = caller != nullptr ? caller : "(null)";
  sent.id = id;
  sent.blockGiven = block != nullptr;
  // Counting here, while the request is still in progress, measures exactly the copies the request
  // keeps alive for the peer.
  sent.liveResources = LiveResourcesForTesting();
  if (block != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    sent.bytes.assign(bytes, bytes + peer.snapshotBytes);
    if (peer.textAt0) {
      const char* text = Read<const char*>(block, 0);
      sent.text0 = text;
      sent.text0Bytes.assign(text, text + peer.text0Length);
    }
  }
  if (peer.act) peer.act(block);
  peer.sent.push_back(std::move(sent));
  // Only some request shapes return this value; the others read their result from the block and
  // ignore it.
  return peer.value;
}

// Widens each enumerator of a fixed-size array to its 64-bit id, keeping array order.
template <typename E, std::size_t N>
Ids IdsOf(const E (&list)[N]) {
  Ids ids;
  for (E id : list) ids.push_back(static_cast<uint64_t>(id));
  return ids;
}

// Shorthands for the three requester singletons that StartUpPeers creates.
AC::VantrellAudiocapturerRequester* AudioCapturer() {
  return AC::VantrellAudiocapturerRequester::GetInstance();
}
AU::VantrellAudioRequester* Audio() { return AU::VantrellAudioRequester::GetInstance(); }
CC::VantrellCapturecardRequester* CaptureCard() {
  return CC::VantrellCapturecardRequester::GetInstance();
}

class PeerRequestTest : public ::testing::Test {
 protected:
  // g_peer has to be set before StartUpPeers hands RecordingCallFunction to the requesters,
  // because every request calls into it.
  void SetUp() override {
    g_peer = &peer;
    VANTRELL_PEERS::StartUpPeers(RecordingCallFunction);
  }
  // The peers are shut down before the hook is cleared, and afterwards no copy made for a request
  // may remain alive.
  void TearDown() override {
    VANTRELL_PEERS::ShutDownPeers();
    g_peer = nullptr;
    EXPECT_EQ(LiveResourcesForTesting(), 0);
  }
  RecordingPeer peer;
  LogRecorder log;
};

// Tests of bytes at offsets: skipped on the 64-bit build, whose blocks only
// keep the field order.
class PeerBlockTest : public PeerRequestTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so on 64-bit builds no peers start and no request is
    // sent.
    if (!kIs32Bit) GTEST_SKIP() << "block offsets are those of the 32-bit builds";
    PeerRequestTest::SetUp();
  }
};

// Every enumerated request list is sent in declaration order, then the eight named requests, and
// the peer has to see exactly that sequence.
TEST_F(PeerRequestTest, EveryIdOfEveryShapeReachesItsPeerUnderThePluginsName) {
  // The ids the peers answer to, shape by shape.
  const Ids i3{33834533};
  const Ids e0{33890366, 33890977, 33890754, 33890158, 33890903, 33890833};
  const Ids e1{33890394, 33890379};
  const Ids e2{33890464, 33890425, 33890956, 33890004, 33890404, 33890261, 33890267};
  const Ids i1{33890683};
  const Ids i2{33890381, 33890949, 33890403, 33890276, 33890724, 33890693};
  const Ids s1{33890377, 33890880, 33890897, 33890599, 33890476, 33890362};
  const Ids s2{33890917, 33890428, 33890346, 33890138, 33890817, 33890441,
               33890879, 33890990, 33890736, 33890186, 33890066};
  const Ids s3{33890921, 33890260}, s4{33890811, 33890611}, s5{33890143, 33890474};
  const Ids s6{33890499, 33890910}, c1{33890056}, t1{33890455};
  const Ids r1{33890344, 33890298, 33890355, 33890057}, l1{33890368, 33890280};
  const Ids l2{33867836, 33867955};

  // The inputs are arbitrary; only the ids and their order are checked.
  for (auto id : AC::kI3Requests) AudioCapturer()->RequestI3(id, 1, 2, 3);
  for (auto id : AU::kE0Requests) Audio()->RequestE0(id);
  for (auto id : AU::kE1Requests) Audio()->RequestE1(id);
  for (auto id : AU::kE2Requests) Audio()->RequestE2(id);
  for (auto id : AU::kI1Requests) Audio()->RequestI1(id, 1);
  for (auto id : AU::kI2Requests) Audio()->RequestI2(id, 1);
  for (auto id : AU::kS1Requests) Audio()->RequestS1(id, "a");
  for (auto id : AU::kS2Requests) Audio()->RequestS2(id, "a", true);
  for (auto id : AU::kS3Requests) Audio()->RequestS3(id, "a");
  for (auto id : AU::kS4Requests) Audio()->RequestS4(id, "a");
  for (auto id : AU::kS5Requests) Audio()->RequestS5(id, "a");
  for (auto id : AU::kS6Requests) Audio()->RequestS6(id, "a", 1);
  for (auto id : AU::kC1Requests) Audio()->RequestC1(id, "a", nullptr, 1);
  for (auto id : AU::kT1Requests) Audio()->RequestT1(id, "a");
  for (auto id : AU::kR1Requests) Audio()->RequestR1(id);
  for (auto id : AU::kL1Requests) Audio()->RequestL1(id);
  for (auto id : CC::kL2Requests) CaptureCard()->RequestL2(id);
  AudioCapturer()->StartCapture("a", nullptr);
  AudioCapturer()->StopCapture();
  CaptureCard()->SetVideoProfile(1, 2, 3);
  CaptureCard()->SetAudioProfile(1, 2, 3);
  CaptureCard()->StartCapture("a", nullptr, nullptr);
  CaptureCard()->StopCapture();
  Audio()->AttachAudioSource("a", {}, nullptr, 1);
  Audio()->DetachAudioSource(1);

  Ids expected;
  for (const Ids* shape :
       {&i3, &e0, &e1, &e2, &i1, &i2, &s1, &s2, &s3, &s4, &s5, &s6, &c1, &t1, &r1, &l1, &l2}) {
    expected.insert(expected.end(), shape->begin(), shape->end());
  }
  // One id for each named call above, in the order those calls are made.
  for (uint64_t id :
       {33834248, 33834768, 33867253, 33867493, 33867248, 33867768, 33890180, 33890144}) {
    expected.push_back(id);
  }
  EXPECT_THAT(peer.SentIds(), ElementsAreArray(expected));
  for (const auto& sent : peer.sent) {
    EXPECT_EQ(sent.caller, "VANTRELL_SCREENSHARE_uuid") << sent.id;
    // Requests without inputs pass a block as well.
    EXPECT_TRUE(sent.blockGiven) << sent.id;
  }
}

// Block layout here: text pointer at 0, callback entry at 4, and a 64-bit result at 8 that is
// preset to 0.
TEST_F(PeerBlockTest, AudioCapturerStartCaptureBlock) {
  peer.snapshotBytes = 16;
  peer.textAt0 = true;
  peer.value = -9;  // not the result: the block's slot is

  AC::SoundCallback callback = [](const char*, int64_t, int64_t, int64_t, int64_t) {};
  EXPECT_EQ(AudioCapturer()->StartCapture("share-audio", callback), 0);
  const Sent& sent = peer.Last();
  EXPECT_EQ(sent.id, 33834248u);
  EXPECT_EQ(sent.text0, "share-audio");
  // The block carries the shared SoundEntry function, not the callback object; the callback waits
  // in a slot that SoundEntry reads.
  EXPECT_EQ(Read<uintptr_t>(sent.bytes, 4), reinterpret_cast<uintptr_t>(&AC::SoundEntry));
  EXPECT_EQ(Read<int64_t>(sent.bytes, 8), 0);

  // All 64 bits of the result come back; an empty callback is a null pointer.
  peer.act = [](void* block) { Write<int64_t>(block, 8, 0x100000005LL); };
  // The peer writes 0x100000005 and all of it comes back, so this result is not cut to 32 bits.
  EXPECT_EQ(AudioCapturer()->StartCapture("", nullptr), 0x100000005LL);
  EXPECT_EQ(Read<uint32_t>(peer.Last().bytes, 4), 0u);
  EXPECT_EQ(peer.Last().text0, "");
}

TEST_F(PeerBlockTest, RequestsWithoutInputsPassOneByteAndIgnoreTheValue) {
  peer.value = -1;
  AudioCapturer()->StopCapture();
  CaptureCard()->StopCapture();
  Audio()->RequestE0(AU::E0Request::k33890366);
  // StopCapture on both requesters and E0 send their ids in call order.
  EXPECT_THAT(peer.SentIds(), ElementsAre(33834768u, 33867768u, 33890366u));
  for (const auto& sent : peer.sent) EXPECT_TRUE(sent.blockGiven);
}

TEST_F(PeerBlockTest, ThreeInt64BlocksAndTheValueOfCallFunction) {
  peer.snapshotBytes = 24;
  struct Case {
    std::function<int32_t()> send;
    uint64_t id;
    int64_t first, second, third;
  };
  const Case cases[] = {
      {[] { return CaptureCard()->SetVideoProfile(1920, 1080, 5); }, 33867253, 1920, 1080, 5},
      {[] { return CaptureCard()->SetAudioProfile(48000, 16, 2); }, 33867493, 48000, 16, 2},
      {[] { return CaptureCard()->SetVideoProfile(0xFFFFFFFFLL, -1, 1LL << 40); }, 33867253,
       0xFFFFFFFFLL, -1, 1LL << 40},
      // int32 inputs are sign-extended
      {[] { return AudioCapturer()->RequestI3(AC::I3Request::k33834533, -1, INT32_MIN, 7); },
       33834533, -1, INT32_MIN, 7},
  };
  // The value starts at 40 and rises by one per case (41, 42, ...), so each return can only be
  // callFunction's value and not a block slot.
  int32_t value = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    peer.value = ++value;
    EXPECT_EQ(c.send(), value);
    const Sent& sent = peer.Last();
    EXPECT_EQ(sent.id, c.id);
    EXPECT_EQ(Read<int64_t>(sent.bytes, 0), c.first);
    EXPECT_EQ(Read<int64_t>(sent.bytes, 8), c.second);
    EXPECT_EQ(Read<int64_t>(sent.bytes, 16), c.third);
  }
}

TEST_F(PeerBlockTest, CaptureCardStartCaptureBlock) {
  peer.snapshotBytes = 12;
  peer.textAt0 = true;
  const CC::FrameCallback set = [](const char*, int64_t, int64_t, int64_t) { return true; };
  struct Case {
    CC::FrameCallback one, two;
    uintptr_t atFour, atEight;
  };
  // Each callback slot has its own entry point, and a null callback puts 0 in its word instead of
  // the entry.
  const auto entry1 = reinterpret_cast<uintptr_t>(&CC::FrameEntry1);
  const auto entry2 = reinterpret_cast<uintptr_t>(&CC::FrameEntry2);
  // All four combinations of a set and a null callback.
  const Case cases[] = {{set, set, entry1, entry2},
                        {set, nullptr, entry1, 0},
                        {nullptr, set, 0, entry2},
                        {nullptr, nullptr, 0, 0}};
  for (const Case& c : cases) {
    CaptureCard()->StartCapture("card-7", c.one, c.two);
    const Sent& sent = peer.Last();
    EXPECT_EQ(sent.id, 33867248u);
    EXPECT_EQ(sent.text0, "card-7");
    EXPECT_EQ(Read<uintptr_t>(sent.bytes, 4), c.atFour);
    EXPECT_EQ(Read<uintptr_t>(sent.bytes, 8), c.atEight);
  }
}

// Block layout: text at 0, the three format values at 8, 16 and 24, pull entry at 32, handle at
// 40, and a result byte at 48 preset to 1.
TEST_F(PeerBlockTest, AttachAudioSourceBlock) {
  peer.snapshotBytes = 56;
  peer.textAt0 = true;
  peer.value = -1;  // ignored: the result is the byte at 48
  const AU::PullCallback pull = [](void*, int64_t) -> int64_t { return 480; };
  const int64_t handle = static_cast<int32_t>(0x80001000u);  // a pointer above 2 GiB

  // This succeeds although the peer writes nothing, because the result byte is preset to 1.
  EXPECT_TRUE(Audio()->AttachAudioSource("", {-5, 48000, 2}, pull, handle));
  const Sent& sent = peer.Last();
  EXPECT_EQ(sent.id, 33890180u);
  EXPECT_EQ(sent.text0, "");
  EXPECT_EQ(Read<int64_t>(sent.bytes, 8), -5);
  EXPECT_EQ(Read<int64_t>(sent.bytes, 16), 48000);
  EXPECT_EQ(Read<int64_t>(sent.bytes, 24), 2);
  EXPECT_EQ(Read<uintptr_t>(sent.bytes, 32), reinterpret_cast<uintptr_t>(&AU::PullEntry));
  // 0x80001000 taken as int32 is -2147479552; it is sign-extended once and then passed unchanged.
  EXPECT_EQ(Read<int64_t>(sent.bytes, 40), -2147479552LL);
  EXPECT_EQ(Read<uint8_t>(sent.bytes, 48), 1);

  peer.act = [](void* block) { Write<uint8_t>(block, 48, 0); };
  // A null pull puts 0 at offset 32.
  EXPECT_FALSE(Audio()->AttachAudioSource("mic", {0, 44100, 1}, nullptr, 0));
  EXPECT_EQ(Read<uint32_t>(peer.Last().bytes, 32), 0u);
  peer.act = [](void* block) { Write<uint8_t>(block, 48, 2); };  // any non-zero byte is true
  EXPECT_TRUE(Audio()->AttachAudioSource("mic", {0, 44100, 1}, nullptr, 0));
}

// The single int64 goes to offset 0 uncut; 1 << 33 would lose its only set bit under a 32-bit cut.
TEST_F(PeerBlockTest, SingleInt64RequestsPassTheValueItself) {
  peer.snapshotBytes = 8;
  Audio()->DetachAudioSource(-2147479552LL);
  Audio()->RequestI1(AU::I1Request::k33890683, 1LL << 33);
  EXPECT_THAT(peer.SentIds(), ElementsAre(33890144u, 33890683u));
  EXPECT_EQ(Read<int64_t>(peer.sent[0].bytes, 0), -2147479552LL);
  EXPECT_EQ(Read<int64_t>(peer.sent[1].bytes, 0), 1LL << 33);
}

// What each result shape returns when the peer leaves its preset and when it
// writes a value: whole 64 bits, or the low 32 bits sign-extended.
TEST_F(PeerBlockTest, ScalarResultsPresetsAndReadBack) {
  struct Case {
    const char* shape;
    std::size_t size;
    std::function<int64_t()> send;
    std::size_t slot;   // offset of the result slot
    std::size_t width;  // 1 for a bool byte, 8 for a 64-bit slot
    int64_t preset;     // what the peer sees and what is returned when it writes nothing
    int64_t written;    // what the peer writes
    int64_t returned;   // what the request then returns
  };
  // Worked cuts: I2's 0x180000000 keeps 0x80000000 and reads as INT32_MIN, S3's 0x100000007 gives
  // 7, and S6's 0xFFFFFFFF gives -1. E2 and S4 return all 64 bits, and the bool slots are preset
  // to 1, so writing 0 yields false.
  const Case cases[] = {
      {"E1", 1, [] { return int64_t{Audio()->RequestE1(AU::E1Request::k33890394)}; }, 0, 1, 1, 0,
       0},
      {"E2", 8, [] { return Audio()->RequestE2(AU::E2Request::k33890464); }, 0, 8, 0, 0x123456789LL,
       0x123456789LL},
      {"I2", 16, [] { return Audio()->RequestI2(AU::I2Request::k33890381, -3); }, 8, 8, -1,
       0x180000000LL, INT32_MIN},
      {"S1", 8, [] { return int64_t{Audio()->RequestS1(AU::S1Request::k33890377, "x")}; }, 4, 1, 1,
       0, 0},
      {"S2", 8, [] { return int64_t{Audio()->RequestS2(AU::S2Request::k33890917, "x", false)}; }, 5,
       1, 1, 0, 0},
      {"S3", 16, [] { return Audio()->RequestS3(AU::S3Request::k33890921, "x"); }, 8, 8, 0,
       0x100000007LL, 7},
      {"S4", 16, [] { return Audio()->RequestS4(AU::S4Request::k33890811, "x"); }, 8, 8, 0,
       0x100000007LL, 0x100000007LL},
      {"S6", 24, [] { return Audio()->RequestS6(AU::S6Request::k33890499, "x", 9); }, 16, 8, -1,
       0xFFFFFFFFLL, -1},
      {"C1", 24,
       [] { return int64_t{Audio()->RequestC1(AU::C1Request::k33890056, "x", nullptr, 9)}; }, 16, 1,
       1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    peer.snapshotBytes = c.size;
    peer.act = nullptr;
    peer.value = -1;
    // With no act, the request returns its preset, and the snapshot shows that same preset in the
    // block.
    EXPECT_EQ(c.send(), c.preset);
    const int64_t seen = c.width == 1 ? Read<uint8_t>(peer.Last().bytes, c.slot)
                                      : Read<int64_t>(peer.Last().bytes, c.slot);
    EXPECT_EQ(seen, c.preset);

    // c refers to an element of the const array, which lives through the whole loop, so the
    // captured reference stays valid while act is used.
    peer.act = [&c](void* block) {
      if (c.width == 1) {
        Write<uint8_t>(block, c.slot, static_cast<uint8_t>(c.written));
      } else {
        Write<int64_t>(block, c.slot, c.written);
      }
    };
    EXPECT_EQ(c.send(), c.returned);
  }
}

// Inputs come before the result slots. I2's input is at 0, S2's flag byte at 4 after its text
// pointer, S6's number at 8, and C1's callback entry at 4 with its number at 8.
TEST_F(PeerBlockTest, InputsBesideTheResultSlots) {
  peer.snapshotBytes = 16;
  Audio()->RequestI2(AU::I2Request::k33890949, INT64_MIN);
  EXPECT_EQ(Read<int64_t>(peer.Last().bytes, 0), INT64_MIN);
  peer.snapshotBytes = 8;
  peer.textAt0 = true;
  Audio()->RequestS2(AU::S2Request::k33890428, "flagged", true);
  EXPECT_EQ(peer.Last().text0, "flagged");
  EXPECT_EQ(Read<uint8_t>(peer.Last().bytes, 4), 1);
  Audio()->RequestS2(AU::S2Request::k33890428, "plain", false);
  EXPECT_EQ(Read<uint8_t>(peer.Last().bytes, 4), 0);
  peer.snapshotBytes = 24;
  Audio()->RequestS6(AU::S6Request::k33890910, "six", -77);
  EXPECT_EQ(Read<int64_t>(peer.Last().bytes, 8), -77);
  Audio()->RequestC1(
      AU::C1Request::k33890056, "c", [](void*, int64_t) -> int64_t { return 0; }, 1LL << 40);
  EXPECT_EQ(Read<uintptr_t>(peer.Last().bytes, 4),
            reinterpret_cast<uintptr_t>(&AU::CallbackAEntry));
  EXPECT_EQ(Read<int64_t>(peer.Last().bytes, 8), 1LL << 40);
  Audio()->RequestC1(AU::C1Request::k33890056, "c", nullptr, 0);
  EXPECT_EQ(Read<uint32_t>(peer.Last().bytes, 4), 0u);
}

// The three slots at 8, 16 and 24 are each preset to -1. Written 0x80000000 reads as INT32_MIN and
// 0x100000000 reads as 0.
TEST_F(PeerBlockTest, S5ThreeSlotsPresetMinusOneEachCutTo32Bits) {
  peer.snapshotBytes = 32;
  EXPECT_EQ(Audio()->RequestS5(AU::S5Request::k33890143, "x"), (AU::Int64Triple{-1, -1, -1}));
  for (std::size_t offset : {8u, 16u, 24u}) EXPECT_EQ(Read<int64_t>(peer.Last().bytes, offset), -1);

  peer.act = [](void* block) {
    Write<int64_t>(block, 8, 5);
    Write<int64_t>(block, 16, 0x80000000LL);
    Write<int64_t>(block, 24, 0x100000000LL);
  };
  EXPECT_EQ(Audio()->RequestS5(AU::S5Request::k33890474, "x"), (AU::Int64Triple{5, INT32_MIN, 0}));
}

// The result pointer at offset 4 is preset to a non-null empty text copy. Whatever pointer the
// peer leaves is copied back, and a null pointer reads as empty.
TEST_F(PeerBlockTest, T1TextResultPresetToAnEmptyCopy) {
  peer.snapshotBytes = 8;
  std::string presetSeen = "unread";
  peer.act = [&](void* block) {
    const char* preset = Read<const char*>(block, 4);
    // A failed ASSERT inside the lambda returns only from the lambda, leaving presetSeen
    // unchanged.
    ASSERT_NE(preset, nullptr);
    presetSeen = preset;
  };
  EXPECT_EQ(Audio()->RequestT1(AU::T1Request::k33890455, "query"), "");
  EXPECT_EQ(presetSeen, "");

  static const char kAnswer[] = "answer";
  peer.act = [](void* block) { Write<const char*>(block, 4, kAnswer); };
  EXPECT_EQ(Audio()->RequestT1(AU::T1Request::k33890455, "query"), "answer");
  peer.act = [](void* block) { Write<const char*>(block, 4, nullptr); };
  EXPECT_EQ(Audio()->RequestT1(AU::T1Request::k33890455, "query"), "");
}

// The block is one 80-byte record: texts at 0, 4 and 8, values 1 to 3 at 16, 24 and 32, flags at
// 40 to 42, and values 4 to 7 at 48 to 72.
TEST_F(PeerBlockTest, R1RecordPresetToTheDefaultAudioDevice) {
  peer.snapshotBytes = 80;
  std::vector<std::string> textsSeen;
  peer.act = [&](void* block) {
    // Each text pointer is preset to an empty text, so the peer can read it without a null check.
    for (std::size_t offset : {0u, 4u, 8u}) textsSeen.push_back(Read<const char*>(block, offset));
  };
  EXPECT_EQ(Audio()->RequestR1(AU::R1Request::k33890344), AU::AudioDevice{});
  EXPECT_THAT(textsSeen, ElementsAre("", "", ""));
  const Bytes& b = peer.Last().bytes;
  EXPECT_EQ(Read<int64_t>(b, 16), 0);
  EXPECT_EQ(Read<int64_t>(b, 24), 0);
  EXPECT_EQ(Read<int64_t>(b, 32), 0);
  // The flags are preset to 1, values 1 to 4 to 0 and values 5 to 7 to -1, matching a
  // default-constructed AudioDevice.
  EXPECT_THAT(Bytes(b.begin() + 40, b.begin() + 43), ElementsAre(1, 1, 1));
  EXPECT_EQ(Read<int64_t>(b, 48), 0);
  EXPECT_EQ(Read<int64_t>(b, 56), -1);
  EXPECT_EQ(Read<int64_t>(b, 64), -1);
  EXPECT_EQ(Read<int64_t>(b, 72), -1);

  // What the peer writes comes back, values 3 to 7 cut to 32 bits.
  static const char kName[] = "Speakers";
  static const char kEmpty[] = "";
  peer.act = [](void* block) {
    Write<const char*>(block, 0, kName);
    Write<const char*>(block, 4, kEmpty);
    Write<const char*>(block, 8, nullptr);
    Write<int64_t>(block, 16, 1LL << 40);
    Write<int64_t>(block, 24, -(1LL << 40));
    // 0x100000000 in value 3 keeps no low bits and reads back as 0.
    Write<int64_t>(block, 32, 0x100000000LL);
    Write<uint8_t>(block, 40, 0);
    // 7 reads as true; only a zero byte is false.
    Write<uint8_t>(block, 41, 7);
    Write<uint8_t>(block, 42, 0);
    Write<int64_t>(block, 48, 0x80000000LL);
    Write<int64_t>(block, 56, 3);
    Write<int64_t>(block, 64, 0x1FFFFFFFFLL);
    Write<int64_t>(block, 72, 0);
  };
  AU::AudioDevice expected;
  expected.text1 = "Speakers";
  expected.value1 = 1LL << 40;
  expected.value2 = -(1LL << 40);
  expected.value3 = 0;
  expected.flag1 = false;
  expected.flag2 = true;
  expected.flag3 = false;
  expected.value4 = INT32_MIN;
  expected.value5 = 3;
  expected.value6 = -1;
  expected.value7 = 0;
  EXPECT_EQ(Audio()->RequestR1(AU::R1Request::k33890057), expected);
}

// Block layout: pointer to a record array at 0 and its count at 4, preset to one default record.
TEST_F(PeerBlockTest, L1ListPresetToOneDefaultRecord) {
  peer.snapshotBytes = 8;
  Bytes recordSeen;
  peer.act = [&](void* block) {
    const auto* records = Read<const uint8_t*>(block, 0);
    recordSeen.assign(records, records + 80);
  };
  EXPECT_THAT(Audio()->RequestL1(AU::L1Request::k33890368), ElementsAre(AU::AudioDevice{}));
  EXPECT_EQ(Read<uint32_t>(peer.Last().bytes, 4), 1u);
  ASSERT_EQ(recordSeen.size(), 80u);
  EXPECT_EQ(Read<int64_t>(recordSeen, 48), 0);
  EXPECT_EQ(Read<int64_t>(recordSeen, 56), -1);
  EXPECT_EQ(recordSeen[40], 1);

  // The peer's own array and count replace ours; null or 0 gives no element.
  static AU::AudioDeviceFFI own[2] = {};
  own[0].text1 = "first";
  // 0x100000001 cut to its low 32 bits comes back as 1.
  own[0].value5 = 0x100000001LL;
  own[1].text2 = "second";
  own[1].flag3 = 1;
  struct Case {
    AU::AudioDeviceFFI* records;
    uint32_t count;
    std::size_t expected;
  };
  // A null array with count 3 and a real array with count 0 both yield no element.
  for (const Case c : {Case{own, 2, 2}, Case{nullptr, 3, 0}, Case{own, 0, 0}}) {
    peer.act = [&c](void* block) {
      Write(block, 0, c.records);
      Write(block, 4, c.count);
    };
    const auto devices = Audio()->RequestL1(AU::L1Request::k33890280);
    ASSERT_EQ(devices.size(), c.expected);
    if (c.expected == 2) {
      EXPECT_EQ(devices[0].text1, "first");
      EXPECT_EQ(devices[0].value5, 1);
      EXPECT_EQ(devices[1].text2, "second");
      EXPECT_TRUE(devices[1].flag3);
      EXPECT_FALSE(devices[1].flag1);
    }
  }
}

TEST_F(PeerBlockTest, L2ListPresetToOneEntryOfTwoEmptyTexts) {
  peer.snapshotBytes = 8;
  std::vector<std::string> seen;
  peer.act = [&](void* block) {
    // The preset array holds one entry made of two text pointers, read here as records[0] and
    // records[1].
    const auto* records = Read<const char* const*>(block, 0);
    seen = {records[0], records[1]};
  };
  EXPECT_THAT(CaptureCard()->RequestL2(CC::L2Request::k33867836),
              ElementsAre(CC::CaptureCardDevice{"", ""}));
  EXPECT_EQ(Read<uint32_t>(peer.Last().bytes, 4), 1u);
  EXPECT_THAT(seen, ElementsAre("", ""));

  // The null second text comes back as empty.
  static CC::CaptureCardDeviceFFI own[] = {{"card-0", "USB card"}, {"", nullptr}};
  peer.act = [](void* block) {
    Write(block, 0, own);
    Write<uint32_t>(block, 4, 2);
  };
  EXPECT_THAT(
      CaptureCard()->RequestL2(CC::L2Request::k33867955),
      ElementsAre(CC::CaptureCardDevice{"card-0", "USB card"}, CC::CaptureCardDevice{"", ""}));
}

// The peer reads up to the embedded NUL; the copy still holds every byte.
TEST_F(PeerBlockTest, TextWithAnEmbeddedNulIsCutForThePeerButCopiedWhole) {
  peer.textAt0 = true;
  const std::string text("ab\0cd", 5);
  // Six bytes cover the five characters and the copy's terminator, so the copy is seen to end with
  // 0 after 'd'.
  peer.text0Length = text.size() + 1;
  AudioCapturer()->StartCapture(text, nullptr);
  CaptureCard()->StartCapture(text, nullptr, nullptr);
  Audio()->AttachAudioSource(text, {}, nullptr, 0);
  // These four requests are the ones whose block starts with a text pointer.
  Audio()->RequestS1(AU::S1Request::k33890880, text);
  ASSERT_EQ(peer.sent.size(), 4u);
  for (const auto& sent : peer.sent) {
    SCOPED_TRACE(sent.id);
    EXPECT_EQ(sent.text0, "ab");
    EXPECT_THAT(sent.text0Bytes, ElementsAre('a', 'b', 0, 'c', 'd', 0));
  }
}

// Every copy lives exactly as long as its request.
TEST_F(PeerRequestTest, KeepAliveCopiesLiveDuringTheRequestOnly) {
  // T1 keeps its input text and its empty result preset, R1 three preset texts, L1 the array plus
  // three texts, and L2 the array plus two texts.
  struct Case {
    const char* request;
    std::function<void()> send;
    long copies;  // texts and arrays
  };
  const Case cases[] = {
      {"audio capturer startCapture", [] { AudioCapturer()->StartCapture("t", nullptr); }, 1},
      {"capture card startCapture", [] { CaptureCard()->StartCapture("t", nullptr, nullptr); }, 1},
      {"attachAudioSource", [] { Audio()->AttachAudioSource("t", {}, nullptr, 0); }, 1},
      {"E1", [] { Audio()->RequestE1(AU::E1Request::k33890379); }, 0},
      {"T1", [] { Audio()->RequestT1(AU::T1Request::k33890455, "t"); }, 2},
      {"R1", [] { Audio()->RequestR1(AU::R1Request::k33890298); }, 3},
      {"L1", [] { Audio()->RequestL1(AU::L1Request::k33890368); }, 4},
      {"L2", [] { CaptureCard()->RequestL2(CC::L2Request::k33867836); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    c.send();
    // The copies exist during the call and are all freed once the request returns.
    EXPECT_EQ(peer.Last().liveResources, c.copies);
    EXPECT_EQ(LiveResourcesForTesting(), 0);
  }
}

// ---------------------------------------------------------------------------
// Entry points, as a peer calls them later from its own thread.

TEST_F(PeerRequestTest, SoundEntryReachesTheLatestCallbackAndSurvivesAnEmptySlot) {
  AC::StartCaptureBlock seen{};
  // The whole block is copied during the call, which keeps the entry point for later use.
  peer.act = [&](void* block) { seen = *static_cast<AC::StartCaptureBlock*>(block); };
  std::vector<int64_t> delivered;
  const char* dataSeen = nullptr;
  AudioCapturer()->StartCapture("t",
                                [&](const char* data, int64_t a, int64_t b, int64_t c, int64_t d) {
                                  dataSeen = data;
                                  delivered = {a, b, c, d};
                                });
  ASSERT_NE(seen.callback, nullptr);
  const AC::SoundEntryPoint entry = seen.callback;
  const char pcm[4] = {};
  // The entry forwards the data pointer unchanged and the four numbers in order.
  entry(pcm, -1, 480, 2, 2);
  EXPECT_EQ(dataSeen, pcm);
  EXPECT_THAT(delivered, ElementsAre(-1, 480, 2, 2));

  // A later request empties the slot; a peer still holding the entry point
  // gets a logged failure, not an exception.
  AudioCapturer()->StartCapture("t", nullptr);
  log.Clear();
  entry(pcm, 0, 480, 2, 2);
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 1u);
  // Calls into an empty slot log at level 5, while unsent requests log at level 4.
  EXPECT_EQ(events[0].level, 5);
  EXPECT_EQ(events[0].text, "audio capturer sound callback called with an empty slot");
}

TEST_F(PeerRequestTest, SecondCaptureCardStartReplacesBothSlots) {
  CC::StartCaptureBlock seen{};
  peer.act = [&](void* block) { seen = *static_cast<CC::StartCaptureBlock*>(block); };
  std::vector<std::string> calls;
  auto callback = [&calls](std::string name, bool result) {
    return [&calls, name, result](const char*, int64_t a, int64_t b, int64_t c) {
      calls.push_back(name + ":" + std::to_string(a) + "," + std::to_string(b) + "," +
                      std::to_string(c));
      return result;
    };
  };
  CaptureCard()->StartCapture("first", callback("video1", true), callback("audio1", true));
  const CC::FrameEntryPoint video = seen.callback1;
  const CC::FrameEntryPoint audio = seen.callback2;
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_TRUE(video(nullptr, 1920, 1080, 3));
  EXPECT_TRUE(audio(nullptr, 480, 1920, -1));

  // The second start puts video2 in the first slot and empties the second.
  CaptureCard()->StartCapture("second", callback("video2", false), nullptr);
  log.Clear();
  // video now reaches video2 and returns its false; audio finds an empty slot, logs and returns
  // false.
  EXPECT_FALSE(video(nullptr, 1, 2, 3));
  EXPECT_FALSE(audio(nullptr, 4, 5, 6));
  EXPECT_THAT(calls, ElementsAre("video1:1920,1080,3", "audio1:480,1920,-1", "video2:1,2,3"));
  EXPECT_THAT(log.Messages(), ElementsAre("capture card callback 2 called with an empty slot"));
}

TEST_F(PeerRequestTest, PullEntriesReturnTheCallbackResultOrZero) {
  AU::AttachAudioSourceBlock attach{};
  AU::TextCallbackBlock c1{};
  peer.act = [&](void* block) { attach = *static_cast<AU::AttachAudioSourceBlock*>(block); };
  void* destinationSeen = nullptr;
  Audio()->AttachAudioSource(
      "", {0, 48000, 2},
      [&](void* destination, int64_t requested) {
        destinationSeen = destination;
        return requested + 1;
      },
      1);
  peer.act = [&](void* block) { c1 = *static_cast<AU::TextCallbackBlock*>(block); };
  Audio()->RequestC1(
      AU::C1Request::k33890056, "a",
      [](void*, int64_t) -> int64_t { throw std::runtime_error("no sound"); }, 0);
  ASSERT_NE(attach.pull, nullptr);
  ASSERT_NE(c1.callback, nullptr);

  char buffer[8];
  // The callback adds 1 to the requested 479 and returns 480.
  EXPECT_EQ(attach.pull(buffer, 479), 480);
  EXPECT_EQ(destinationSeen, buffer);
  log.Clear();
  // The entry catches the callback's exception, logs its message and returns 0.
  EXPECT_EQ(c1.callback(buffer, 1), 0);  // the exception stops at the entry point
  EXPECT_THAT(log.Messages(), ElementsAre("audio callback A failed: no sound"));

  peer.act = nullptr;
  // Null callbacks empty both slots, so both entries then return 0 with a log line each.
  Audio()->AttachAudioSource("", {}, nullptr, 1);
  Audio()->RequestC1(AU::C1Request::k33890056, "a", nullptr, 0);
  log.Clear();
  EXPECT_EQ(attach.pull(buffer, 1), 0);
  EXPECT_EQ(c1.callback(buffer, 1), 0);
  EXPECT_THAT(log.Messages(), ElementsAre("audio pull callback called with an empty slot",
                                          "audio callback A called with an empty slot"));
  for (const auto& event : log.Events()) EXPECT_EQ(event.level, 5);
}

// The slots outlive the requesters (ExportedUninit destroys those): a peer
// that still delivers reaches the callback it was given, never a freed object.
TEST_F(PeerRequestTest, EntryPointsOutliveTheirRequesters) {
  AC::StartCaptureBlock seen{};
  peer.act = [&](void* block) { seen = *static_cast<AC::StartCaptureBlock*>(block); };
  int delivered = 0;
  AudioCapturer()->StartCapture(
      "t", [&](const char*, int64_t, int64_t, int64_t, int64_t) { ++delivered; });
  // Shutting down destroys the requesters but not the slot, so the entry still reaches the
  // callback.
  VANTRELL_PEERS::ShutDownPeers();
  seen.callback(nullptr, 0, 0, 0, 0);
  EXPECT_EQ(delivered, 1);
  // An empty callback from a later request empties the slot.
  VANTRELL_PEERS::StartUpPeers(RecordingCallFunction);
  peer.act = nullptr;  // keeps the entry point the first request handed over
  // The empty callback from this later request empties the same slot the old entry point reads.
  AudioCapturer()->StartCapture("t", nullptr);
  log.Clear();
  seen.callback(nullptr, 0, 0, 0, 0);
  EXPECT_EQ(delivered, 1);
  EXPECT_THAT(log.Messages(),
              ElementsAre("audio capturer sound callback called with an empty slot"));
}

// Before ExportedInit (or after ExportedUninit) there is no callFunction: the
// request is not sent, results keep their presets, the three that return
// callFunction's value return -1, and the two whose preset would read as
// success (start sound capture, attach a sound source) report failure.
TEST_F(PeerRequestTest, WithoutCallFunctionNothingIsSent) {
  // Restarting with no callFunction leaves the requesters with nothing to send through.
  VANTRELL_PEERS::ShutDownPeers();
  VANTRELL_PEERS::StartUpPeers(nullptr);
  log.Clear();
  // Its preset 0 would read as success, so this request returns -1 instead.
  EXPECT_EQ(AudioCapturer()->StartCapture("t", nullptr), -1);
  // SetVideoProfile and RequestI3 return callFunction's value, and with no function that value is
  // -1.
  EXPECT_EQ(CaptureCard()->SetVideoProfile(1, 2, 3), -1);
  EXPECT_EQ(AudioCapturer()->RequestI3(AC::I3Request::k33834533, 1, 2, 3), -1);
  // Its result byte is preset to 1, so without a peer it reports false instead.
  EXPECT_FALSE(Audio()->AttachAudioSource("", {}, nullptr, 0));
  // I2 simply keeps its preset of -1.
  EXPECT_EQ(Audio()->RequestI2(AU::I2Request::k33890693, 5), -1);
  // L1 keeps its preset list of one default record.
  EXPECT_THAT(Audio()->RequestL1(AU::L1Request::k33890368), ElementsAre(AU::AudioDevice{}));
  EXPECT_TRUE(peer.sent.empty());
  EXPECT_THAT(log.Messages(), ElementsAre("peer request 33834248 not sent: no callFunction",
                                          "peer request 33867253 not sent: no callFunction",
                                          "peer request 33834533 not sent: no callFunction",
                                          "peer request 33890180 not sent: no callFunction",
                                          "peer request 33890693 not sent: no callFunction",
                                          "peer request 33890368 not sent: no callFunction"));
  // Every unsent request logs exactly one line at level 4.
  for (const auto& event : log.Events()) EXPECT_EQ(event.level, 4);

  // A second start-up gives all three Requesters the new function.
  VANTRELL_PEERS::StartUpPeers(RecordingCallFunction);
  AudioCapturer()->StopCapture();
  Audio()->RequestE0(AU::E0Request::k33890833);
  CaptureCard()->StopCapture();
  // The new function receives the requests in call order.
  EXPECT_THAT(peer.SentIds(), ElementsAre(33834768u, 33890833u, 33867768u));
}

}  // namespace
}  // namespace VANTRELL_TEST
