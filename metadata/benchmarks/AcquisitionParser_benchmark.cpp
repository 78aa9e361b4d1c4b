// Parsing one frame's acquisition metadata packet with a new parser per frame: as the clip readers
// do (a new parser's state without an error handler), and through a parser object of its own;
// beside a lean walk of the same packet's sets and items. The
// counters give the heap allocations per packet and per set object made (every allocation of the
// program goes through the counting operator new below).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "AcquisitionPackets.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Heap allocations per iteration and per set object made.
void countAllocations(benchmark::State& state, std::uint64_t before, std::size_t setsPerPacket) {
  const double perPacket = static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["allocs_per_packet"] = perPacket;
  state.counters["allocs_per_set"] = perPacket / static_cast<double>(setsPerPacket);
}

// Lens (all 14 items), camera unit (all 38 items) and user-defined sets: 570 bytes.
void BM_ParseTypicalFrameWithNewParser(benchmark::State& state) {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  const std::size_t sets = MXFAcquisitionMetadataModelParser::create()->parse(packet).size();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    auto objects = MXFAcquisitionMetadataModelParser::create()->parse(packet);
    benchmark::DoNotOptimize(objects.data());
  }
  countAllocations(state, before, sets);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_ParseTypicalFrameWithNewParser);

// The same packet as the clip readers parse a frame.
void BM_ParseTypicalFrameAsTheReaders(benchmark::State& state) {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  const std::size_t sets = MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size()).size();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    auto objects = MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size());
    benchmark::DoNotOptimize(objects.data());
  }
  countAllocations(state, before, sets);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_ParseTypicalFrameAsTheReaders);

// Frames whose camera unit sets alternate between two layouts of the same size (two texts'
// lengths swapped): each frame's set differs from the one before it at the same place, so no
// frame reuses the layout of the last.
void BM_ParseFramesOfAlternatingLayouts(benchmark::State& state) {
  const acqtest::Bytes first = acqtest::typicalFrame();
  acqtest::Bytes second = first;
  // cameraSettingFileURI "file:a" and cameraAttributes "X1" become "file:" and "aX1".
  const acqtest::Bytes from = acqtest::hex("8113 0006 66696C653A61 8114 0002 5831");
  const acqtest::Bytes to = acqtest::hex("8113 0005 66696C653A 8114 0003 615831");
  const auto at = std::search(second.begin(), second.end(), from.begin(), from.end());
  if (at == second.end()) {
    state.SkipWithError("the typical frame has no camera texts");
    return;
  }
  std::copy(to.begin(), to.end(), at);
  const acqtest::Bytes* frames[2] = {&first, &second};
  std::size_t n = 0;
  for (auto _ : state) {
    const acqtest::Bytes& packet = *frames[n++ & 1];
    auto objects = MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size());
    benchmark::DoNotOptimize(objects.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * first.size()));
}
BENCHMARK(BM_ParseFramesOfAlternatingLayouts);

// The same packet through one parser kept across frames, for comparison.
void BM_ParseTypicalFrameReusedParser(benchmark::State& state) {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  const auto parser = MXFAcquisitionMetadataModelParser::create();
  const std::size_t sets = parser->parse(packet).size();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    auto objects = parser->parse(packet);
    benchmark::DoNotOptimize(objects.data());
  }
  countAllocations(state, before, sets);
}
BENCHMARK(BM_ParseTypicalFrameReusedParser);

// A lean walk of the same packet for comparison: each local set's 16-byte key and BER length, then
// its 2-byte tags and lengths, every value's bytes summed; nothing allocated, nothing decoded.
std::uint64_t leanWalk(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint64_t sum = 0;
  while (end - p >= 17) {
    sum += p[12];
    p += 16;
    std::uint64_t length = *p++;
    if (length & 0x80) {
      const unsigned bytes = length & 0x7F;
      if (bytes > 8 || static_cast<std::size_t>(end - p) < bytes) return sum;
      length = 0;
      for (unsigned i = 0; i < bytes; ++i) length = length << 8 | *p++;
    }
    if (length > static_cast<std::uint64_t>(end - p)) return sum;
    const std::uint8_t* setEnd = p + length;
    while (setEnd - p >= 4) {
      const unsigned tag = static_cast<unsigned>(p[0]) << 8 | p[1];
      const std::size_t size = static_cast<std::size_t>(p[2]) << 8 | p[3];
      p += 4;
      if (size > static_cast<std::size_t>(setEnd - p)) return sum;
      sum += tag;
      for (std::size_t i = 0; i < size; ++i) sum += p[i];
      p += size;
    }
    p = setEnd;
  }
  return sum;
}

void BM_LeanWalkOfTheTypicalFrame(benchmark::State& state) {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.data());
    benchmark::DoNotOptimize(leanWalk(packet.data(), packet.data() + packet.size()));
  }
  countAllocations(state, before, 3);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_LeanWalkOfTheTypicalFrame);

// The parser's construction alone.
void BM_CreateParser(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MXFAcquisitionMetadataModelParser::create());
}
BENCHMARK(BM_CreateParser);

}  // namespace

BENCHMARK_MAIN();
