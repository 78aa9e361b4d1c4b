// Throughput of the hash calculators over a 256 MiB buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kv/KvHash.h"

namespace {

// 268,435,456 bytes: a multiple of 8, so the fill below ends exactly at the buffer's end, and
// small enough for the 32-bit length that ProcessBytes is given.
constexpr std::size_t kSize = std::size_t{256} << 20;

// Filled on the first call and then shared; the benchmarks fetch it before their timed loop, so
// the filling is not measured. The fixed seed gives the same bytes on every run.
const std::vector<std::uint8_t>& buffer() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kSize);
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i < kSize; i += 8) {
      const std::uint64_t r = gen();
      // Lowest byte first whatever the machine's byte order: 0x0102 gives 02, 01 and six zeros.
      for (int k = 0; k < 8; ++k) v[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    return v;
  }();
  return data;
}

void BM_Calculator(benchmark::State& state, KvHashType kind) {
  const auto& data = buffer();
  auto h = createHashCalculator(kind);
  for (auto _ : state) {
    // One calculator serves every pass, so each must start it afresh.
    h->Initialize();
    h->ProcessBytes(data.data(), static_cast<std::uint32_t>(data.size()));
    h->Finalize();
    KvHashValueType v;
    h->GetValue(v);
    benchmark::DoNotOptimize(v.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Crc32cTable(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(KvCrc32cUpdateTable(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Crc32cHardware(benchmark::State& state) {
  // Checked before the buffer is built, as the hardware path needs instructions this processor may
  // lack.
  if (!KvCrc32cHasHardware()) {
    state.SkipWithError("the processor has no SSE4.2");
    return;
  }
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(KvCrc32cUpdateHardware(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

// The second argument only names the run, as BM_Calculator/MD5; the third is passed as kind.
BENCHMARK_CAPTURE(BM_Calculator, MD5, KV_HASH_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculator, SHA1, KV_HASH_SHA1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculator, CRC32C, KV_HASH_CRC32C)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculator, XXH64, KV_HASH_XXH64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32cHardware)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32cTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
