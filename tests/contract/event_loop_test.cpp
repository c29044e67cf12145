// The host's event loop table as the plug-in uses it through the lifecycle
// exports: which entries it calls, with which handles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/plugin_under_test.h"
#include "tests/support/recording_host.h"

namespace VANTRELL_TEST {
namespace {

class EventLoopContractTest : public ::testing::Test {
 protected:
  void SetUp() override { host.Reset(); }
  void TearDown() override { Plugin().uninit(); }

  bool Init(const VANTRELL_COMMON::HostEventLoopTable* table) {
    return Plugin().init(nullptr, RecordingHost::Notify, nullptr, table, "", "event-loop", 3);
  }
  static std::vector<int> Entries(const std::vector<EntryCall>& calls) {
    std::vector<int> entries;
    for (const auto& call : calls) entries.push_back(call.entry);
    return entries;
  }

  RecordingHost& host = RecordingHost::Instance();
};

TEST_F(EventLoopContractTest, InitRegistersTheTickAndUninitGivesTheHandleBack) {
  const auto table = host.Table();
  ASSERT_TRUE(Init(&table));
  auto calls = host.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, 1);
  EXPECT_NE(calls[0].callback, nullptr);
  EXPECT_EQ(calls[0].context, nullptr);

  host.Tick();  // an empty tick list: nothing happens, nothing breaks
  ASSERT_TRUE(Plugin().uninit());
  calls = host.Calls();
  ASSERT_EQ(Entries(calls), (std::vector<int>{1, 2}));
  EXPECT_EQ(calls[1].value, RecordingHost::kTickHandle);  // both words of the 64-bit handle
}

TEST_F(EventLoopContractTest, WithoutATableNoEntryIsEverCalled) {
  const auto table = host.Table();
  ASSERT_TRUE(Init(&table));
  ASSERT_TRUE(Plugin().uninit());
  host.Reset();
  // The loop of the earlier Init is gone: nothing of its table may be called.
  ASSERT_TRUE(Init(nullptr));
  host.Tick();
  ASSERT_TRUE(Plugin().uninit());
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(EventLoopContractTest, NullEntriesAreNeverCalled) {
  VANTRELL_COMMON::HostEventLoopTable table{};  // every entry null
  ASSERT_TRUE(Init(&table));
  ASSERT_TRUE(Plugin().uninit());

  table = host.Table();
  table.registerTick = nullptr;
  ASSERT_TRUE(Init(&table));
  EXPECT_TRUE(host.Calls().empty());
  ASSERT_TRUE(Plugin().uninit());
  // Nothing was registered, so the unregistration carries handle 0.
  const auto calls = host.Calls();
  ASSERT_EQ(Entries(calls), (std::vector<int>{2}));
  EXPECT_EQ(calls[0].value, 0u);
}

// A second ExportedInit withdraws the first registration before it registers
// again, so exactly one tick stays with the host.
TEST_F(EventLoopContractTest, SecondInitReplacesTheRegistration) {
  const auto table = host.Table();
  ASSERT_TRUE(Init(&table));
  ASSERT_TRUE(Init(&table));
  ASSERT_TRUE(Plugin().uninit());
  EXPECT_EQ(Entries(host.Calls()), (std::vector<int>{1, 2, 1, 2}));
}

// With another table the first registration goes back through the first
// table: a loop the plug-in no longer knows of never calls into it again.
TEST_F(EventLoopContractTest, SecondInitWithdrawsThroughTheEarlierTable) {
  static std::vector<uint64_t> firstTableUnregistered;
  firstTableUnregistered.clear();
  auto first = host.Table();
  first.registerTick = [](VantrellHostCallback, void*) -> uint64_t {
    return 0x1234567800000077ull;
  };
  first.unregisterTick = [](uint64_t registration) {
    firstTableUnregistered.push_back(registration);
  };
  ASSERT_TRUE(Init(&first));
  const auto second = host.Table();
  ASSERT_TRUE(Init(&second));
  EXPECT_THAT(firstTableUnregistered, ::testing::ElementsAre(0x1234567800000077ull));
  EXPECT_EQ(Entries(host.Calls()), (std::vector<int>{1}));
  ASSERT_TRUE(Plugin().uninit());
  EXPECT_EQ(Entries(host.Calls()), (std::vector<int>{1, 2}));
  EXPECT_EQ(firstTableUnregistered.size(), 1u);
}

TEST_F(EventLoopContractTest, DropOfAnIdWithoutResultsReturnsTrue) {
  EXPECT_TRUE(Plugin().callDrop(23800411, 0));
  EXPECT_TRUE(Plugin().callDrop(23800411, 0));
  EXPECT_TRUE(Plugin().callDrop(0xFFFFFFFFu, 0xFFFFFFFFu));
}

}  // namespace
}  // namespace VANTRELL_TEST
