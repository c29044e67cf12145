// The frame path against what it is made of and what could replace it, side by
// side in one run: the plug-in's OnFrame to callback A, bare libyuv, FFmpeg's
// swscale, the black check, and a memcpy of the frame as the floor. Each runs on
// one frame again and again (in cache) and on frames rotating through more
// memory than the cache holds (from memory).
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/clock.h"
#include "frame/event_loop.h"
#include "screenshare/local_screen_share.h"

#if defined(VANTRELL_HAVE_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr std::size_t kFromMemoryBytes = 96u << 20;  // well beyond any last-level cache

struct Size {
  int width, height;
};

// BGRA frames with a gradient, so no stage can shortcut on uniform input.
std::vector<std::vector<uint8_t>> MakeFrames(Size size, bool fromMemory) {
  const std::size_t bytes = static_cast<std::size_t>(size.width) * size.height * 4;
  const std::size_t count = fromMemory ? (kFromMemoryBytes + bytes - 1) / bytes : 1;
  std::vector<std::vector<uint8_t>> frames(count, std::vector<uint8_t>(bytes));
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t i = 0; i < bytes; ++i) frames[f][i] = static_cast<uint8_t>(i * 7 + f * 13);
  }
  return frames;
}

struct I420Planes {
  explicit I420Planes(Size size)
      : strideY((size.width + 3) & ~3),
        strideUV((size.width / 2 + 3) & ~3),
        y(static_cast<std::size_t>(strideY) * size.height),
        u(static_cast<std::size_t>(strideUV) * (size.height / 2)),
        v(u.size()) {}
  int strideY, strideUV;
  std::vector<uint8_t> y, u, v;
};

void Account(benchmark::State& state, Size size) {
  state.SetItemsProcessed(state.iterations());  // frames
  state.SetBytesProcessed(state.iterations() * int64_t{size.width} * size.height * 4);
}

void VANTRELL_CALL SinkA(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const char* y,
                         const char*, const char*) {
  benchmark::DoNotOptimize(y);
}

int64_t FrozenNow() { return 1'765'000'000'000; }

void PluginOnFrame(benchmark::State& state, Size size, bool fromMemory) {
  const auto frames = MakeFrames(size, fromMemory);
  VANTRELL_SCREENSHARE::LocalScreenShare share;
  share.SetCallbacks(0, SinkA, nullptr, nullptr, nullptr);
  // The gate passes once on a frozen clock, then never again: no black checks.
  VANTRELL_COMMON::SetClockSourceForTesting(FrozenNow);
  share.OnFrame(0, size.width, size.height, frames[0].data());
  std::size_t next = 0;
  for (auto _ : state) {
    share.OnFrame(1, size.width, size.height, frames[next].data());
    if (++next == frames.size()) next = 0;
  }
  VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  Account(state, size);
}

void LibyuvARGBToI420(benchmark::State& state, Size size, bool fromMemory) {
  const auto frames = MakeFrames(size, fromMemory);
  I420Planes out(size);
  std::size_t next = 0;
  for (auto _ : state) {
    libyuv::ARGBToI420(frames[next].data(), size.width * 4, out.y.data(), out.strideY, out.u.data(),
                       out.strideUV, out.v.data(), out.strideUV, size.width, size.height);
    benchmark::ClobberMemory();
    if (++next == frames.size()) next = 0;
  }
  Account(state, size);
}

#if defined(VANTRELL_HAVE_SWSCALE)
void SwscaleBgraToYuv420p(benchmark::State& state, Size size, bool fromMemory) {
  const auto frames = MakeFrames(size, fromMemory);
  I420Planes out(size);
  SwsContext* context =
      sws_getContext(size.width, size.height, AV_PIX_FMT_BGRA, size.width, size.height,
                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (context == nullptr) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  uint8_t* destination[4] = {out.y.data(), out.u.data(), out.v.data(), nullptr};
  const int destinationStrides[4] = {out.strideY, out.strideUV, out.strideUV, 0};
  const int sourceStrides[4] = {size.width * 4, 0, 0, 0};
  std::size_t next = 0;
  for (auto _ : state) {
    const uint8_t* source[4] = {frames[next].data(), nullptr, nullptr, nullptr};
    sws_scale(context, source, sourceStrides, 0, size.height, destination, destinationStrides);
    benchmark::ClobberMemory();
    if (++next == frames.size()) next = 0;
  }
  sws_freeContext(context);
  Account(state, size);
}
#endif

void CheckBlackFrame(benchmark::State& state, Size size, bool) {
  // A black frame is the worst case: every sampling pass runs to the end.
  I420Planes black(size);
  std::memset(black.y.data(), 16, black.y.size());
  std::memset(black.u.data(), 128, black.u.size());
  std::memset(black.v.data(), 128, black.v.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(VANTRELL_SCREENSHARE::IsBlackFrame(
        size.width, size.height, black.y.data(), black.strideY, black.u.data(), black.strideUV,
        black.v.data(), black.strideUV));
  }
  Account(state, size);
}

void Memcpy(benchmark::State& state, Size size, bool fromMemory) {
  const auto frames = MakeFrames(size, fromMemory);
  std::vector<uint8_t> destination(frames[0].size());
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(destination.data(), frames[next].data(), destination.size());
    benchmark::ClobberMemory();
    if (++next == frames.size()) next = 0;
  }
  Account(state, size);
}

// Prints the usual table, then each case's time as a multiple of libyuv's on
// the same size and memory mode.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %14s\n", "case", "x libyuv");
    for (const auto& [name, time] : m_times) {
      const auto slash = name.find('/');
      const auto reference = m_times.find("LibyuvARGBToI420" + name.substr(slash));
      if (reference == m_times.end() || reference->second <= 0) continue;
      std::printf("%-44s %14.2f\n", name.c_str(), time / reference->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using Case = void (*)(benchmark::State&, Size, bool);
  const std::pair<const char*, Case> cases[] = {
    {"PluginOnFrame", PluginOnFrame},
    {"LibyuvARGBToI420", LibyuvARGBToI420},
#if defined(VANTRELL_HAVE_SWSCALE)
    {"SwscaleBgraToYuv420p", SwscaleBgraToYuv420p},
#endif
    {"CheckBlackFrame", CheckBlackFrame},
    {"Memcpy", Memcpy},
  };
  for (const Size size : {Size{1920, 1080}, Size{1366, 768}}) {
    for (const bool fromMemory : {false, true}) {
      for (const auto& [name, run] : cases) {
        if (run == CheckBlackFrame && fromMemory) continue;  // samples one frame
        const std::string label = std::string(name) + "/" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height) + (fromMemory ? "/memory" : "/cache");
        benchmark::RegisterBenchmark(label.c_str(), run, size, fromMemory)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
