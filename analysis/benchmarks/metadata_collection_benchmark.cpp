// Collecting a clip's metadata for the engine (tamsa_ofx::DataManager, full read) beside the clip
// readers' own read of every frame, over the same clips in one run. The counters give the reads
// through a counting byte source; the goal is a collection within 1.2x of the readers' own read.
//
//   analysis_metadata_benchmark --clip=mxf-large.mxf --clip=mp4-large.mp4 [benchmark options]
//
// The 10,000-frame clips: metadata/fixtures/make_clip.py set DIR --only mxf-large,mp4-large
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "tamsa_ofx/DataManager.h"

namespace {

using namespace arvo::metadata;

struct Counted {
  std::shared_ptr<CountingByteSource> source;
  std::shared_ptr<IReader> reader;
};

Counted open(const std::string& path) {
  std::error_code ec;
  auto file = FileByteSource::open(path, ec);
  if (!file) throw std::runtime_error("cannot open " + path + ": " + ec.message());
  auto counting = std::make_shared<CountingByteSource>(file);
  return {counting, createReader(counting, 0, *getFormat(path))};
}

void report(benchmark::State& state, const Counted& last, std::uint64_t frames) {
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["reads"] = static_cast<double>(last.source->reads());
  state.counters["read_over_size"] =
      static_cast<double>(last.source->bytesRead()) / static_cast<double>(last.source->size());
}

// The readers' own full read: every frame's real-time bytes in order.
void readEveryFrame(benchmark::State& state, const std::string& path) {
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

// The collection for the engine: XML, lens profile item and every frame, kept as engine records.
void collectMetadata(benchmark::State& state, const std::string& path) {
  Counted last;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    last = open(path);
    tamsa_ofx::DataManager manager;
    if (manager.read(last.reader, false) != 0) {
      state.SkipWithError(manager.getError().c_str());
      return;
    }
    frames = manager.getMetadata().rtMeta.count;
    benchmark::DoNotOptimize(manager.getMetadata());
  }
  report(state, last, frames);
}

}  // namespace

int main(int argc, char** argv) {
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
  for (const auto& clip : clips) {
    const std::string name = std::filesystem::path(clip).filename().string();
    benchmark::RegisterBenchmark(("ReadEveryFrame/" + name).c_str(), readEveryFrame, clip)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CollectMetadata/" + name).c_str(), collectMetadata, clip)->Unit(benchmark::kMillisecond);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
