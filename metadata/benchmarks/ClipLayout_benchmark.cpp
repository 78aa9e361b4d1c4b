// Clips laid out in memory:
//  - reading every frame of an MXF clip through its index table: 30,000 edit units in one body
//    partition beside the same edit units with a body partition each (frame location searches the
//    partitions by offset, and the walk of the partitions at open reads each pack once: goal,
//    within 2x of each other);
//  - opening a clip and reading frame 0, for 1,000 and 30,000 frames (MXF and MP4): the time to
//    open should not grow with the clip's length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    auto reader = createReader(std::make_shared<MemoryByteSource>(bytes.data(), bytes.size()), 0, Format::MXF);
    const std::uint64_t frames = reader->getFrameCount();
    std::uint64_t total = 0;
    for (std::uint64_t f = 0; f < frames; ++f) total += reader->getRT(f).size();
    if (frames != kFrames) state.SkipWithError("frame count");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

// Clips of n frames, each made once.
const cliptest::Bytes& sizedClip(Format format, std::uint32_t frames) {
  static std::map<std::pair<int, std::uint32_t>, cliptest::Bytes> made;
  auto& bytes = made[{static_cast<int>(format), frames}];
  if (bytes.empty()) {
    std::vector<cliptest::Bytes> packets;
    packets.reserve(frames);
    for (std::uint32_t i = 0; i < frames; ++i) packets.push_back(cliptest::cameraPacket(std::nullopt, i + 1));
    if (format == Format::MXF) {
      cliptest::Mxf mxf;
      for (auto& p : packets) mxf.anc.push_back(cliptest::ancElement(p));
      bytes = mxf.build();
    } else {
      cliptest::Mp4 mp4;
      mp4.payloads = std::move(packets);
      bytes = mp4.build();
    }
  }
  return bytes;
}

void openAndReadFrameZero(benchmark::State& state, Format format) {
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  const cliptest::Bytes& bytes = sizedClip(format, frames);
  for (auto _ : state) {
    auto reader = createReader(std::make_shared<MemoryByteSource>(bytes.data(), bytes.size()), 0, format);
    benchmark::DoNotOptimize(reader->getRT(0));
  }
  state.counters["frames"] = frames;
}

}  // namespace

BENCHMARK_CAPTURE(openAndReadFrameZero, mxf, Format::MXF)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openAndReadFrameZero, mp4, Format::MP4)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// Argument 0: one body partition; 1: a body partition for every edit unit (30,000).
BENCHMARK(readEveryFrame)->ArgName("partition_per_frame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
