// Reading every frame's metadata of a clip, as the stabilisation analysis does: a new reader over
// the clip file, then each frame's real-time bytes in order (and, in the second benchmark, the
// acquisition sets parsed from them). The counters give the reads through a counting byte source.
//
//   metadata_clip_reader_benchmark --clip=A.mxf --clip=B.mp4 [benchmark options]
//
// compare_ffprobe.py makes the 10,000-frame clips, runs this and ffprobe -show_packets on them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"

namespace {

using namespace arvo::metadata;

struct Counted {
  std::shared_ptr<CountingByteSource> source;
  std::shared_ptr<Mediafile> reader;
};

Counted open(const std::string& path) {
  std::error_code ec;
  auto file = FileByteSource::open(path, ec);
  if (!file) throw std::runtime_error("cannot open " + path + ": " + ec.message());
  auto counting = std::make_shared<CountingByteSource>(file);
  return {counting, std::dynamic_pointer_cast<Mediafile>(createReader(counting, 0, *getFormat(path)))};
}

void report(benchmark::State& state, const Counted& last, std::uint64_t frames) {
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["reads"] = static_cast<double>(last.source->reads());
  state.counters["read_over_size"] = static_cast<double>(last.source->bytesRead()) / static_cast<double>(last.source->size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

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

void parseEveryFrame(benchmark::State& state, const std::string& path) {
  Counted last;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    last = open(path);
    frames = last.reader->getFrameCount();
    std::uint64_t sets = 0;
    for (std::uint64_t f = 0; f < frames; ++f) sets += last.reader->getAcquisitions(f).size();
    benchmark::DoNotOptimize(sets);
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
    benchmark::RegisterBenchmark(("ParseEveryFrame/" + name).c_str(), parseEveryFrame, clip)->Unit(benchmark::kMillisecond);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
