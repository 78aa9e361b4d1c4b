// Parsing one frame's acquisition metadata packet as the clip readers do: a new parser per frame.
#include <benchmark/benchmark.h>

#include "AcquisitionPackets.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"

namespace {

// Lens (all 14 items), camera unit (all 38 items) and user-defined sets: 570 bytes.
void BM_ParseTypicalFrameWithNewParser(benchmark::State& state) {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  for (auto _ : state) {
    auto objects = MXFAcquisitionMetadataModelParser::create()->parse(packet);
    benchmark::DoNotOptimize(objects.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_ParseTypicalFrameWithNewParser);

// The same packet through one parser kept across frames, for comparison.
void BM_ParseTypicalFrameReusedParser(benchmark::State& state) {
  const acqtest::Bytes packet = acqtest::typicalFrame();
  const auto parser = MXFAcquisitionMetadataModelParser::create();
  for (auto _ : state) {
    auto objects = parser->parse(packet);
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_ParseTypicalFrameReusedParser);

// The parser's construction alone.
void BM_CreateParser(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MXFAcquisitionMetadataModelParser::create());
}
BENCHMARK(BM_CreateParser);

}  // namespace

BENCHMARK_MAIN();
