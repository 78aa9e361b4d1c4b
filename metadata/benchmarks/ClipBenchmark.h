// Shared by the benchmarks that read clips: a reader over a clip file through a counting byte
// source, the counters they report, the readers' own read of every frame, and a main that takes
// the clips as --clip=PATH arguments.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"

namespace clip_benchmark {

using namespace arvo::metadata;

struct Counted {
  std::shared_ptr<CountingByteSource> source;
  std::shared_ptr<Mediafile> reader;
};

inline Counted open(const std::string& path) {
  std::error_code ec;
  auto file = FileByteSource::open(path, ec);
  if (!file) throw std::runtime_error("cannot open " + path + ": " + ec.message());
  auto counting = std::make_shared<CountingByteSource>(file);
  return {counting, std::dynamic_pointer_cast<Mediafile>(createReader(counting, 0, *getFormat(path)))};
}

inline void report(benchmark::State& state, const Counted& last, std::uint64_t frames) {
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["reads"] = static_cast<double>(last.source->reads());
  state.counters["read_over_size"] =
      static_cast<double>(last.source->bytesRead()) / static_cast<double>(last.source->size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

// The readers' own read: a new reader over the clip, then each frame's real-time bytes in order.
inline void readEveryFrame(benchmark::State& state, const std::string& path) {
  Counted last;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    last = open(path);
    frames = last.reader->getFrameCount();
    std::uint64_t bytes = 0;
    for (std::uint64_t f = 0; f < frames; ++f) bytes += last.reader->getRT(f).size();
    benchmark::DoNotOptimize(bytes);
  }
  report(state, last, frames);
}

// Takes the --clip=PATH arguments, calls registerFor(path, file name) for each, runs the benchmarks.
inline int runWithClips(int argc, char** argv,
                        const std::function<void(const std::string&, const std::string&)>& registerFor) {
  std::vector<char*> rest;
  std::vector<std::string> clips;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--clip=", 7) == 0) {
      clips.emplace_back(argv[i] + 7);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (clips.empty()) {
    std::fprintf(stderr, "usage: %s --clip=CLIP [--clip=CLIP ...] [benchmark options]\n", argv[0]);
    return 2;
  }
  for (const auto& clip : clips) registerFor(clip, std::filesystem::path(clip).filename().string());
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace clip_benchmark
