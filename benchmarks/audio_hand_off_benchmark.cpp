// The capture card's sound path between two threads. Ring throughput with
// 1920-byte elements next to boost's single-producer single-consumer queue of
// the same element and a bare memcpy as the floor; then the share's hand-off as
// the audio plug-in sees it: pulls per second at full speed, and the time from
// a write to the pull that returns it at one element per millisecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "capturecard/audio_buffer.h"
#include "capturecard/capture_card_share.h"
#include "peers/peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using VANTRELL_SCREENSHARE::AudioBuffer;
using VANTRELL_SCREENSHARE::CaptureCardShare;

constexpr std::size_t kElement = 1920;
constexpr int64_t kBatch = 100000;  // elements per iteration of the ring benchmarks
using Element = std::array<char, kElement>;

// One element stamped with its sequence number, as a writer would fill it.
void Stamp(Element& element, int64_t sequence) {
  std::memcpy(element.data(), &sequence, sizeof(sequence));
}

void Account(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(kElement));
}

// Writer on its own thread, reader on the benchmark's thread; both spin with a
// yield when the ring is full or empty.
void RingAudioBuffer(benchmark::State& state) {
  for (auto _ : state) {
    AudioBuffer ring;
    ring.Init(static_cast<int32_t>(kElement));
    std::thread writer([&] {
      Element element{};
      for (int64_t i = 0; i < kBatch;) {
        Stamp(element, i);
        if (ring.WriteElement(element.data()) == 1) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
    Element out;
    for (int64_t i = 0; i < kBatch;) {
      if (ring.ReadElement(out.data()) == 1) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
    writer.join();
    benchmark::DoNotOptimize(out);
  }
  Account(state);
}

void RingBoostSpscQueue(benchmark::State& state) {
  for (auto _ : state) {
    auto queue =
        std::make_unique<boost::lockfree::spsc_queue<Element, boost::lockfree::capacity<128>>>();
    std::thread writer([&] {
      Element element{};
      for (int64_t i = 0; i < kBatch;) {
        Stamp(element, i);
        if (queue->push(element)) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
    Element out;
    for (int64_t i = 0; i < kBatch;) {
      if (queue->pop(out)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
    writer.join();
    benchmark::DoNotOptimize(out);
  }
  Account(state);
}

// The floor: one thread copying each element once, as each side does.
void RingMemcpyFloor(benchmark::State& state) {
  std::vector<Element> slots(128);
  Element element{};
  for (auto _ : state) {
    for (int64_t i = 0; i < kBatch; ++i) {
      Stamp(element, i);
      std::memcpy(slots[static_cast<std::size_t>(i & 127)].data(), element.data(), kElement);
      benchmark::ClobberMemory();
    }
  }
  Account(state);
}

int32_t VANTRELL_CALL IgnoreRequest(const char*, uint64_t, void*) { return 0; }

// A share with sound whose requests go nowhere; frames and pulls are driven here.
struct HandOff {
  HandOff() {
    VANTRELL_PEERS::StartUpPeers(IgnoreRequest);
    share.Start("card", true, {}, {});
  }
  ~HandOff() { VANTRELL_PEERS::ShutDownPeers(); }
  CaptureCardShare share;
};

// The writer queues as fast as it can (frames finding the ring full are
// dropped, as from a card); each iteration is one pull that returned sound.
void HandOffPullsAtFullSpeed(benchmark::State& state) {
  HandOff handOff;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Element element{};
    for (int64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      Stamp(element, i);
      handOff.share.onAudioFrame(element.data(), 480, 1920, i);
    }
  });
  Element out;
  int64_t empty = 0;
  for (auto _ : state) {
    while (handOff.share.pullAudio(out.data(), 480) == 0) ++empty;
  }
  stop = true;
  writer.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["empty_pulls"] = static_cast<double>(empty);
}

// One element per millisecond, stamped with the time it is written; the pull
// that returns it notes how long it took to arrive.
void HandOffWakeUpLatency(benchmark::State& state) {
  constexpr int kElements = 2000;
  std::vector<double> latencies;
  latencies.reserve(kElements);
  for (auto _ : state) {
    HandOff handOff;
    std::thread writer([&] {
      Element element{};
      auto next = Clock::now();
      for (int i = 0; i < kElements; ++i) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        const int64_t written = Clock::now().time_since_epoch().count();
        Stamp(element, written);
        handOff.share.onAudioFrame(element.data(), 480, 1920, i);
      }
    });
    Element out;
    for (int received = 0; received < kElements;) {
      if (handOff.share.pullAudio(out.data(), 480) == 0) continue;
      const int64_t now = Clock::now().time_since_epoch().count();
      int64_t written = 0;
      std::memcpy(&written, out.data(), sizeof(written));
      latencies.push_back(
          std::chrono::duration<double, std::micro>(Clock::duration(now - written)).count());
      ++received;
    }
    writer.join();
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
}

BENCHMARK(RingAudioBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RingBoostSpscQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RingMemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HandOffPullsAtFullSpeed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(HandOffWakeUpLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
