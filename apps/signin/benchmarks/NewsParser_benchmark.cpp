// The news list parser over lists of growing size: a title of many references (each one a piece
// of its own) and a list of many records. Both grow linearly with the list (Complexity: oN).
#include <benchmark/benchmark.h>

#include <string>

#include "signin/News.h"

namespace {

std::string referenceTitle(std::int64_t references) {
  std::string list = "<plist><array><dict><key>title</key><string>";
  for (std::int64_t i = 0; i < references; ++i) list += "&amp;x";
  return list + "</string></dict></array></plist>";
}

std::string manyRecords(std::int64_t records) {
  std::string list = "<plist><array>\n";
  for (std::int64_t i = 0; i < records; ++i)
    list += "  <dict>\n    <key>id</key>\n    <string>n" + std::to_string(i) +
            "</string>\n    <key>title</key>\n    <string>Hello &amp; World</string>\n    <key>readed</key>\n"
            "    <false/>\n  </dict>\n";
  return list + "</array></plist>\n";
}

void BM_TitleOfManyReferences(benchmark::State& state) {
  const std::string list = referenceTitle(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(signin::NewsParser::parse(list));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.SetComplexityN(static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_TitleOfManyReferences)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

void BM_ManyRecords(benchmark::State& state) {
  const std::string list = manyRecords(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(signin::NewsParser::parse(list));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.SetComplexityN(static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_ManyRecords)->RangeMultiplier(4)->Range(1 << 6, 1 << 14)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
