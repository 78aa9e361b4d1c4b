// Reading every frame of an MXF clip through its index table: 30,000 edit units in one body
// partition beside the same edit units with a body partition each (frame location searches the
// partitions by offset, so the two should stay within a small factor of each other).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "ClipBuilders.h"
#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"

namespace {

using namespace arvo::metadata;

constexpr std::uint32_t kFrames = 30000;

const cliptest::Bytes& clip(bool partitionEach) {
  static const auto build = [](bool each) {
    cliptest::Mxf mxf;
    mxf.partitionPerEditUnit = each;
    mxf.anc.reserve(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      mxf.anc.push_back(cliptest::ancElement(cliptest::cameraPacket(std::nullopt, i + 1)));
    }
    return mxf.build();
  };
  static const cliptest::Bytes one = build(false), each = build(true);
  return partitionEach ? each : one;
}

void readEveryFrame(benchmark::State& state) {
  const cliptest::Bytes& bytes = clip(state.range(0) != 0);
  for (auto _ : state) {
    auto reader = createReader(std::make_shared<MemoryByteSource>(bytes), 0, Format::MXF);
    const std::uint64_t frames = reader->getFrameCount();
    std::uint64_t total = 0;
    for (std::uint64_t f = 0; f < frames; ++f) total += reader->getRT(f).size();
    if (frames != kFrames) state.SkipWithError("frame count");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

}  // namespace

// Argument 0: one body partition; 1: a body partition for every edit unit (30,000).
BENCHMARK(readEveryFrame)->ArgName("partition_per_frame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
