// Collecting a clip's metadata for the engine (tamsa_ofx::DataManager, full read) beside the clip
// readers' own read of every frame, over the same clips in one run. The counters give the reads
// through a counting byte source; the goal is a collection within 1.2x of the readers' own read.
// KeepEveryFrame is the readers' read that also keeps every frame's bytes, as the collection must.
//
//   analysis_metadata_benchmark --clip=mxf-large.mxf --clip=mp4-large.mp4 [benchmark options]
//
// The 10,000-frame clips: metadata/fixtures/make_clip.py set DIR --only mxf-large,mp4-large
#include "ClipBenchmark.h"
#include "tamsa_ofx/DataManager.h"

namespace {

using namespace clip_benchmark;

// The readers' read keeping every frame's bytes (what the collection must keep for the engine).
void keepEveryFrame(benchmark::State& state, const std::string& path) {
  Counted last;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    last = open(path);
    frames = last.reader->getFrameCount();
    std::vector<std::vector<std::uint8_t>> kept;
    kept.reserve(frames);
    for (std::uint64_t f = 0; f < frames; ++f) kept.push_back(last.reader->getRT(f));
    benchmark::DoNotOptimize(kept.data());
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
  return runWithClips(argc, argv, [](const std::string& clip, const std::string& name) {
    benchmark::RegisterBenchmark(("ReadEveryFrame/" + name).c_str(), readEveryFrame, clip)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("KeepEveryFrame/" + name).c_str(), keepEveryFrame, clip)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CollectMetadata/" + name).c_str(), collectMetadata, clip)
        ->Unit(benchmark::kMillisecond);
  });
}
